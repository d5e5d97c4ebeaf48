// The table of upmix modes.
#include "nodes/spatial/upmix_modes.h"

namespace talvo {
namespace {

// clang-format off

// The five speakers of 5.1.
constexpr ngsq_sector kFiveSectors[] = {
    { 256, kLeft,          kCentre,        {  4096,      0,  -4096,   5793}},
    { 512, kCentre,        kRight,         {  5793,  -4096,      0,   4096}},
    { 679, kRight,         kRightSurround, {  7247,  -8324,   4096,      0}},
    { 856, kRightSurround, kLeftSurround,  {  3908,   6914,   6914,   3908}},
    {1024, kLeftSurround,  kLeft,          {     0,   4096,  -8324,   7247}},
};
constexpr ngsq_output kFiveOutputs[] = {
    {kLeft,           0, { 0.692244,         0}, { 0.549643,         0, -0.252718, -0.300889,  0.085611}},
    {kCentre,         0, { 0.203954,  0.203954}, { 0.256050,  0.256050,         0,         0,         0}},
    {kRight,          0, {        0,  0.692244}, {        0,  0.549644, -0.252718,  0.300889,  0.085611}},
    {kLeftSurround,   1, { 0.681228, -0.123005}, { 0.540897, -0.097666,  0.188881,  0.258990, -0.256400}},
    {kRightSurround, -1, {-0.123005,  0.681228}, {-0.097666,  0.540897,  0.188881, -0.258990, -0.256400}},
};

// The seven of 7.1.
constexpr ngsq_sector kSevenSectors[] = {
    { 256, kLeft,          kCentre,        {  4096,      0,  -4096,   5793}},
    { 512, kCentre,        kRight,         {  5793,  -4096,      0,   4096}},
    { 679, kRight,         kRightSurround, {  7247,  -8324,   4096,      0}},
    { 727, kRightSurround, kRightBack,     { 22327, -24602,  17324, -13905}},
    { 808, kRightBack,     kLeftBack,      { 10110,  13029,  13029,  10110}},
    { 856, kLeftBack,      kLeftSurround,  {-13905,  17324, -24602,  22327}},
    {1024, kLeftSurround,  kLeft,          {     0,   4096,  -8324,   7247}},
};
constexpr ngsq_output kSevenOutputs[] = {
    {kLeft,           0, { 0.574293,         0}, { 0.452280,         0, -0.260035, -0.334901, -0.017824}},
    {kCentre,         0, { 0.169203,  0.169203}, { 0.210694,  0.210694,         0,         0,         0}},
    {kRight,          0, {        0,  0.574293}, {        0,  0.452280, -0.260035,  0.334901, -0.017825}},
    {kLeftSurround,   1, { 0.565154, -0.102046}, { 0.445083, -0.080366,  0.108696,  0.185267,  0.029571}},
    {kRightSurround, -1, {-0.102046,  0.565154}, {-0.080366,  0.445083,  0.108696, -0.185267,  0.029570}},
    {kLeftBack,       1, { 0.505858, -0.236330}, { 0.398385, -0.186120,  0.214232,  0.092593, -0.267519}},
    {kRightBack,     -1, {-0.236330,  0.505858}, {-0.186120,  0.398385,  0.214232, -0.092593, -0.267519}},
};

// The four surrounds of 7.1, fed from the two of 5.1. The last decorrelated signal goes to left and right
// unequally; that is no slip.
constexpr ngsq_sector kSurroundSectors[] = {
    { 170, kLeftSurround,  kLeftBack,      {  4096,      0,  -7094,   8192}},
    { 341, kLeftBack,      kRightBack,     {  7094,  -4096,  -4096,   7094}},
    { 512, kRightBack,     kRightSurround, {  8192,  -7094,      0,   4096}},
    {1024, kRightSurround, kLeftSurround,  {     0,   4096,   4096,      0}},
};
// The front speakers have no row, so `ngsq_ambience_mix` leaves them as they are. The uneven last
// column still carries as much power as the two before it: its squares, 0.0090 + 0.2233 + 0.0456 +
// 0.0078, add up to 0.2857, as theirs do. A change to one of its gains has to be balanced by the
// others.
constexpr ngsq_output kSurroundOutputs[] = {
    {kLeftSurround,   0, { 0.963518,         0}, { 0.728351,         0, -0.116910, -0.081308, -0.094998}},
    {kRightSurround,  0, {        0,  0.963518}, {        0,  0.728351, -0.116910,  0.081308,  0.472515}},
    {kLeftBack,       0, { 0.262821,  0.050580}, { 0.198674,  0.038235,  0.359429,  0.369115, -0.213512}},
    {kRightBack,      0, { 0.050580,  0.262821}, { 0.038235,  0.198674,  0.359429, -0.369115, -0.088502}},
};

// 5.1 without its centre; here too the last column is lopsided.
constexpr ngsq_sector kFourSectors[] = {
    { 512, kLeft,          kRight,         {  4096,      0,      0,   4096}},
    { 679, kRight,         kRightSurround, {  7247,  -8324,   4096,      0}},
    { 856, kRightSurround, kLeftSurround,  {  3908,   6914,   6914,   3908}},
    {1024, kLeftSurround,  kLeft,          {     0,   4096,  -8324,   7247}},
};
// With no row for the centre, the mix adds no ambience to that channel. The squares of each plain
// signal's decorrelated gains sum to 4/7 and those of each further signal to 2/7, which makes 2 in
// all.
constexpr ngsq_output kFourOutputs[] = {
    {kLeft,           0, { 0.707107,         0}, { 0.534522,         0, -0.237258, -0.286461,  0.206805}},
    {kRight,          0, {        0,  0.707107}, {        0,  0.534522, -0.237258,  0.286461,  0.043680}},
    {kLeftSurround,   1, { 0.695854, -0.125646}, { 0.526016, -0.094979,  0.294220,  0.246571,  0.428734}},
    {kRightSurround, -1, {-0.125646,  0.695854}, {-0.094979,  0.526016,  0.294220, -0.246571,  0.239218}},
};

// 7.1 without its centre.
constexpr ngsq_sector kSixSectors[] = {
    { 512, kLeft,          kRight,         {  4096,      0,      0,   4096}},
    { 679, kRight,         kRightSurround, {  7247,  -8324,   4096,      0}},
    { 727, kRightSurround, kRightBack,     { 22327, -24602,  17324, -13905}},
    { 808, kRightBack,     kLeftBack,      { 10110,  13029,  13029,  10110}},
    { 856, kLeftBack,      kLeftSurround,  {-13905,  17324, -24602,  22327}},
    {1024, kLeftSurround,  kLeft,          {     0,   4096,  -8324,   7247}},
};
// The columns keep the same 4/7 and 2/7 split as in the table for four speakers, here over six.
constexpr ngsq_output kSixOutputs[] = {
    {kLeft,           0, { 0.582695,         0}, { 0.440476,         0, -0.239269, -0.321457, -0.096099}},
    {kRight,          0, {        0,  0.582695}, {        0,  0.440476, -0.239269,  0.321457, -0.096099}},
    {kLeftSurround,   1, { 0.573422, -0.103539}, { 0.433467, -0.078268,  0.150783,  0.177830,  0.265441}},
    {kRightSurround, -1, {-0.103539,  0.573422}, {-0.078268,  0.433467,  0.150783, -0.177830,  0.265440}},
    {kLeftBack,       1, { 0.513259, -0.239788}, { 0.387987, -0.181262,  0.250743,  0.088876, -0.251323}},
    {kRightBack,     -1, {-0.239788,  0.513259}, {-0.181262,  0.387987,  0.250743, -0.088876, -0.251323}},
};

using enum ngsq_mode::centre_rule;

// For any pair of layouts and either centre choice at most one row matches, so the order of the
// rows does not matter; a second match would never be reached. The sectors and the outputs of a
// row name the same speakers and have to be exchanged together. The spans only refer to the tables
// above, which last as long as the program.
constexpr ngsq_mode kModes[] = {
    {kStereo,  k5Point1, kEitherCentre, kLeft,         kRight,         kFiveSectors,     kFiveOutputs},
    {kStereo,  k7Point1, kEitherCentre, kLeft,         kRight,         kSevenSectors,    kSevenOutputs},
    {k5Point1, k7Point1, kEitherCentre, kLeftSurround, kRightSurround, kSurroundSectors, kSurroundOutputs},
    {k5Point1, k5Point1, kSharedCentre, kLeft,         kRight,         kFiveSectors,     kFiveOutputs},
    {k5Point1, k5Point1, kCleanCentre,  kLeft,         kRight,         kFourSectors,     kFourOutputs},
    {k7Point1, k7Point1, kSharedCentre, kLeft,         kRight,         kSevenSectors,    kSevenOutputs},
    {k7Point1, k7Point1, kCleanCentre,  kLeft,         kRight,         kSixSectors,      kSixOutputs},
};
// clang-format on

}  // namespace

// The result points into `kModes`, so it stays valid and the caller frees nothing. It has to be
// tested before use, since 7.1 to 5.1, for one, gives null and `ngsq_ambience_mix` takes the mode
// by reference.
const ngsq_mode* ngsq_select_mode(uint32_t input_channels, uint32_t output_channels, bool clean_centre) {
  // Naming the rule to reject, not the one to require, lets the `kEitherCentre` rows pass with
  // both values of `clean_centre`.
  const auto ruled_out = clean_centre ? kSharedCentre : kCleanCentre;
  for (const ngsq_mode& mode : kModes) {
    const bool fits = mode.input_channels == input_channels && mode.output_channels == output_channels;
    // For 5.1 to 5.1 with a clean centre, the `kSharedCentre` row fits but is passed over, and the
    // next one, with four speakers, is returned.
    if (fits && mode.centre != ruled_out) return &mode;
  }
  return nullptr;
}

}  // namespace talvo
