#include "tools/render/header.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>

namespace talvo {
namespace {

// No header promises centuries of sound: a count this large means that it did not say.
constexpr uint64_t kMostFrames = uint64_t{1} << 48;
// The format tag of a WAV file whose format chunk goes on with a mask and the samples' GUID.
constexpr uint64_t kExtensible = 0xFFFE;

// The unsigned number in `bytes` bytes at `at`, once the head reaches it.
std::optional<uint64_t> number(std::string_view head, size_t at, size_t bytes, bool big_endian) {
  if (at > head.size() || bytes > head.size() - at) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    value = value << 8 | static_cast<uint8_t>(head[at + (big_endian ? i : bytes - 1 - i)]);
  }
  return value;
}

// How a container lays out its chunks, each a name and then the size of what follows.
struct container_layout {
  size_t first;       // where the first chunk starts
  size_t name_bytes;  // Wave64 names a chunk by a GUID, which starts with the four letters of the others
  size_t size_bytes;
  bool big_endian;
  size_t sized_header;  // how much of the chunk's own header its size counts
  size_t alignment;
};
constexpr container_layout kRiff = {12, 4, 4, false, 0, 2};  // WAV and RF64
constexpr container_layout kAiff = {12, 4, 4, true, 0, 2};
constexpr container_layout kWave64 = {40, 16, 8, false, 24, 8};
constexpr container_layout kCaf = {8, 4, 8, true, 0, 1};

// The layout of a WAV, RF64 or Wave64 file; null for others.
const container_layout* wave_layout(std::string_view head) {
  if (head.starts_with("riff")) return &kWave64;
  for (const std::string_view magic : {"RIFF", "RF64", "BW64"}) {
    if (head.starts_with(magic)) return &kRiff;
  }
  return nullptr;
}

struct chunk {
  size_t at;       // where what it holds starts
  uint64_t bytes;  // what its size says it holds
};

// The chunk named `name`, once the head reaches its header. A size that runs past the head ends the search.
std::optional<chunk> find(std::string_view head, const container_layout& layout, std::string_view name) {
  const size_t header = layout.name_bytes + layout.size_bytes;
  for (size_t at = layout.first; header <= head.size() - std::min(head.size(), at);) {
    const uint64_t size = *number(head, at + layout.name_bytes, layout.size_bytes, layout.big_endian);
    const uint64_t bytes = size - std::min<uint64_t>(size, layout.sized_header);
    if (head.substr(at, 4) == name) return chunk{at + header, bytes};
    if (bytes >= head.size()) break;
    at = (at + header + bytes + layout.alignment - 1) / layout.alignment * layout.alignment;
  }
  return std::nullopt;
}

told_length counted(uint64_t frames) {
  return frames < kMostFrames ? told_length{told_length::kFrames, static_cast<int64_t>(frames)}
                              : told_length{told_length::kStreamed};
}

// The bytes of a frame of integers, floats, A-law or µ-law, as a WAV or Wave64 format chunk gives them; 0
// for other samples, whose blocks hold many frames.
uint64_t pcm_block(std::string_view head, const container_layout& layout) {
  constexpr uint64_t kSampleTags[] = {1, 3, 6, 7};  // integers, floats, A-law, µ-law
  const std::optional<chunk> format = find(head, layout, "fmt ");
  if (!format) return 0;
  uint64_t tag = number(head, format->at, 2, false).value_or(0);
  if (tag == kExtensible) tag = number(head, format->at + 24, 2, false).value_or(0);  // the samples' GUID
  return std::ranges::find(kSampleTags, tag) != std::end(kSampleTags)
             ? number(head, format->at + 12, 2, false).value_or(0)
             : 0;
}

told_length frames_of(uint64_t bytes, uint64_t block) {
  return block == 0 ? told_length{told_length::kLibrary} : counted(bytes / block);
}

// A program that writes a WAV file into a pipe leaves a size that stands for none: all that 32 bits hold,
// for sox the whole frames within 2 GiB less 4 KiB, or nothing, with nothing for the file's size either. A
// data chunk of nothing in a file whose size counts more chunks is empty.
told_length wav_length(std::string_view head) {
  constexpr uint64_t kSoxStreamBytes = 0x7FFFF000;
  const std::optional<chunk> data = find(head, kRiff, "data");
  if (!data) return {told_length::kLibrary};
  const uint64_t block = pcm_block(head, kRiff);
  const uint64_t riff_bytes = number(head, 4, 4, false).value_or(0);
  const bool sox = block != 0 && data->bytes == kSoxStreamBytes - kSoxStreamBytes % block;
  if (data->bytes == UINT32_MAX || sox || (data->bytes == 0 && (riff_bytes == 0 || riff_bytes == UINT32_MAX)))
    return {told_length::kStreamed};
  return frames_of(data->bytes, block);
}

// RF64 keeps its sizes in a chunk of their own: the whole file's, then the data's, which ffmpeg leaves at 0
// in a pipe.
told_length rf64_length(std::string_view head) {
  const std::optional<chunk> sizes = find(head, kRiff, "ds64");
  const std::optional<uint64_t> data_bytes = sizes ? number(head, sizes->at + 8, 8, false) : std::nullopt;
  if (!data_bytes) return {told_length::kLibrary};
  if (*data_bytes == 0) return {told_length::kStreamed};
  return frames_of(*data_bytes, pcm_block(head, kRiff));
}

told_length wave64_length(std::string_view head) {
  const std::optional<chunk> data = find(head, kWave64, "data");
  if (!data) return {told_length::kLibrary};
  return frames_of(data->bytes, pcm_block(head, kWave64));
}

// sox leaves as many whole frames as fit in 0x7F000000 bytes; ffmpeg leaves none, which the demuxer takes
// for a stream as it is.
told_length aiff_length(std::string_view head) {
  const std::optional<chunk> common = find(head, kAiff, "COMM");
  if (!common) return {told_length::kLibrary};
  const uint64_t channels = number(head, common->at, 2, true).value_or(0);
  const std::optional<uint64_t> frames = number(head, common->at + 2, 4, true);
  const uint64_t block = channels * ((number(head, common->at + 6, 2, true).value_or(0) + 7) / 8);
  const bool sox = block != 0 && frames == 0x7F000000 / block;
  return {sox || number(head, 4, 4, true) == 0u ? told_length::kStreamed : told_length::kLibrary};
}

// A data chunk of -1 bytes runs to the end of the file.
told_length caf_length(std::string_view head) {
  const std::optional<chunk> description = find(head, kCaf, "desc");
  const std::optional<chunk> data = find(head, kCaf, "data");
  if (!description || !data) return {told_length::kLibrary};
  if (data->bytes == UINT64_MAX) return {told_length::kStreamed};
  // Compressed packets vary in size, and their table counts them all as whole, though the last may not be:
  // ffmpeg counts as many frames in an ALAC file's last packet as in the others, whatever it holds.
  if (head.substr(std::min(description->at + 8, head.size()), 4) != "lpcm") {
    return {told_length::kBytes, -1, data->at + data->bytes};
  }
  const uint64_t packet_bytes = number(head, description->at + 16, 4, true).value_or(0);
  const uint64_t packet_frames = number(head, description->at + 20, 4, true).value_or(0);
  if (packet_bytes == 0 || data->bytes < 4) return {told_length::kLibrary};
  return counted((data->bytes - 4) / packet_bytes * packet_frames);  // after a count of edits
}

// An 8SVX or 16SV file's VHDR chunk counts the frames played once and those repeated, all of which the
// demuxer reads; a count of none gives no length.
told_length svx_length(std::string_view head) {
  const std::optional<chunk> voice = find(head, kAiff, "VHDR");
  if (!voice) return {told_length::kLibrary};
  const uint64_t frames =
      number(head, voice->at, 4, true).value_or(0) + number(head, voice->at + 4, 4, true).value_or(0);
  return frames == 0 ? told_length{told_length::kStreamed} : counted(frames);
}

// A count of the samples of all channels, of which none stands for none.
told_length of_samples(uint64_t samples, uint64_t channels) {
  return samples == 0 || channels == 0 ? told_length{told_length::kStreamed} : counted(samples / channels);
}

// A MAUD file's MHDR chunk counts the samples, and then gives the channels.
told_length maud_length(std::string_view head) {
  const std::optional<chunk> header = find(head, kAiff, "MHDR");
  if (!header) return {told_length::kLibrary};
  return of_samples(number(head, header->at, 4, true).value_or(0),
                    number(head, header->at + 16, 2, true).value_or(0));
}

// A .sox file counts its samples after the size of its header, and leaves none in a pipe, as ffmpeg writes
// it.
told_length sox_length(std::string_view head, bool big_endian) {
  return of_samples(number(head, 8, 8, big_endian).value_or(0), number(head, 24, 4, big_endian).value_or(0));
}

// A Westwood file's header gives the bytes of the samples decoded, which are of 16 bits if its flags say
// so, and of two channels if they say that.
told_length westwood_length(std::string_view head) {
  constexpr uint64_t kStereo = 1, kSixteenBits = 2;
  const uint64_t decoded_bytes = number(head, 6, 4, false).value_or(0);
  const uint64_t flags = number(head, 10, 1, false).value_or(0);
  const uint64_t block = ((flags & kStereo) != 0 ? 2 : 1) * ((flags & kSixteenBits) != 0 ? 2 : 1);
  return decoded_bytes == 0 ? told_length{told_length::kLibrary} : counted(decoded_bytes / block);
}

// An EBML element's ID, with the bits that mark its length, or its size, without them; a size of all ones
// stands for none.
struct ebml_number {
  uint64_t value;
  size_t bytes;
  bool unknown;
};
std::optional<ebml_number> ebml(std::string_view head, size_t at, bool marked) {
  const std::optional<uint64_t> first = number(head, at, 1, false);
  if (!first || *first == 0) return std::nullopt;
  const size_t bytes = static_cast<size_t>(std::countl_zero(static_cast<uint8_t>(*first))) + 1;
  const std::optional<uint64_t> value = number(head, at, bytes, true);
  if (!value) return std::nullopt;
  const uint64_t unmarked = *value & (~uint64_t{0} >> (64 - 7 * bytes));
  return ebml_number{marked ? *value : unmarked, bytes, unmarked == ~uint64_t{0} >> (64 - 7 * bytes)};
}

// Matroska and WebM give their length in seconds, which counts whole packets, and their segment's size, if
// they know it, which counts the bytes to its end.
told_length matroska_length(std::string_view head) {
  constexpr uint64_t kSegment = 0x18538067;
  for (size_t at = 0;;) {
    const std::optional<ebml_number> id = ebml(head, at, true);
    const std::optional<ebml_number> size = id ? ebml(head, at + id->bytes, false) : std::nullopt;
    if (!size) return {told_length::kLibrary};
    const size_t data = at + id->bytes + size->bytes;
    if (id->value == kSegment) {
      return size->unknown ? told_length{told_length::kStreamed}
                           : told_length{told_length::kBytes, -1, data + size->value};
    }
    if (size->unknown || size->value >= head.size()) return {told_length::kLibrary};
    at = data + size->value;
  }
}

// An ASF file's header gives its length in milliseconds, which whole packets overshoot, so that it promises
// nothing. The sound's data follows the header, with its size, which is no more than its own header's in
// a broadcast.
told_length asf_length(std::string_view head) {
  constexpr std::string_view kData("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  constexpr uint64_t kDataHeader = 50;  // a GUID, the size, the file's GUID and the count of packets
  const uint64_t header_bytes = number(head, 16, 8, false).value_or(0);
  const uint64_t data_bytes = number(head, header_bytes + 16, 8, false).value_or(0);
  if (head.substr(std::min<uint64_t>(header_bytes, head.size()), 16) != kData || data_bytes <= kDataHeader) {
    return {told_length::kStreamed};
  }
  return {told_length::kBytes, -1, header_bytes + data_bytes};
}

// Apple's names for the speakers, which it numbers from 1; those up to the top back right are a WAV file's,
// in the order of their bits. A layout's surround pair is the back pair, unless it has a rear pair too, which
// is then the back pair, and the surround pair the side pair.
enum apple_label : uint32_t {
  L = 1,
  R,
  C,
  LFE,
  Ls,
  Rs,
  Lc,
  Rc,
  Cs,
  Lsd,
  Rsd,
  Ts,
  Vhl,
  Vhc,
  Vhr,
  Tbl,
  Tbc,
  Tbr,
  Rls = 33,
  Rrs,
  Lw,
  Rw,
  LFE2,
  Lt,  // a matrix's
  Rt,
  HI,  // for the hearing impaired, and the visually
  VI,
  Csd = 44,
  Haptic,
  Ltm = 49,  // top middle
  Rtm = 51,
  Ltr,  // top rear
  Ctr,
  Rtr,
};

int bit_of_label(uint32_t label, bool rear_pair) {
  if (rear_pair && (label == Ls || label == Rs)) return label == Ls ? 9 : 10;
  if (label == Rls || label == Rrs) return label == Rls ? 4 : 5;
  if (label >= Ltr && label <= Rtr) return static_cast<int>(label - Ltr + Tbl - 1);
  return label >= L && label <= Tbr ? static_cast<int>(label - 1) : -1;
}

// Layouts by their tag, whose number of channels is in its low 16 bits, where the library reads them
// otherwise: in the order of the speakers' bits, which is not theirs, or with the surround pair for the side
// pair, or not at all, as it does not know them.
struct apple_layout {
  uint32_t tag;
  std::vector<uint32_t> labels;
};
const apple_layout kAppleLayouts[] = {
    {109 << 16 | 5, {L, R, Rls, Rrs, C}},              // pentagonal
    {110 << 16 | 6, {L, R, Rls, Rrs, C, Cs}},          // hexagonal
    {111 << 16 | 8, {L, R, Rls, Rrs, C, Cs, Ls, Rs}},  // octagonal
    {114 << 16 | 3, {C, L, R}},                        // MPEG 3.0 B
    {116 << 16 | 4, {C, L, R, Cs}},                    // MPEG 4.0 B
    {117 << 16 | 5, {L, R, C, Ls, Rs}},                // MPEG 5.0 A
    {118 << 16 | 5, {L, R, Ls, Rs, C}},                // MPEG 5.0 B
    {119 << 16 | 5, {L, C, R, Ls, Rs}},                // MPEG 5.0 C
    {120 << 16 | 5, {C, L, R, Ls, Rs}},                // MPEG 5.0 D
    {121 << 16 | 6, {L, R, C, LFE, Ls, Rs}},           // MPEG 5.1 A
    {122 << 16 | 6, {L, R, Ls, Rs, C, LFE}},           // MPEG 5.1 B
    {123 << 16 | 6, {L, C, R, Ls, Rs, LFE}},           // MPEG 5.1 C
    {124 << 16 | 6, {C, L, R, Ls, Rs, LFE}},           // MPEG 5.1 D
    {125 << 16 | 7, {L, R, C, LFE, Ls, Rs, Cs}},       // MPEG 6.1 A
    {127 << 16 | 8, {C, Lc, Rc, L, R, Ls, Rs, LFE}},   // MPEG 7.1 B
    // Not MPEG 7.1 A (126) nor C (128), under which ffmpeg writes its 7.1 with the wide and the side pair,
    // and a WAV file's 7.1, in the order of their bits, as it reads them.
    {129 << 16 | 8, {L, R, Ls, Rs, C, LFE, Lc, Rc}},   // Emagic's 7.1
    {130 << 16 | 8, {L, R, C, LFE, Ls, Rs, Lt, Rt}},   // SMPTE DTV
    {132 << 16 | 4, {L, R, Ls, Rs}},                   // ITU 2.2
    {135 << 16 | 5, {L, R, LFE, Ls, Rs}},              // DVD 6
    {138 << 16 | 5, {L, R, Ls, Rs, LFE}},              // DVD 18
    {139 << 16 | 6, {L, R, Ls, Rs, C, Cs}},            // AudioUnit 6.0
    {140 << 16 | 7, {L, R, Ls, Rs, C, Rls, Rrs}},      // AudioUnit 7.0
    {141 << 16 | 6, {C, L, R, Ls, Rs, Cs}},            // AAC 6.0
    {142 << 16 | 7, {C, L, R, Ls, Rs, Cs, LFE}},       // AAC 6.1
    {143 << 16 | 7, {C, L, R, Ls, Rs, Rls, Rrs}},      // AAC 7.0
    {144 << 16 | 8, {C, L, R, Ls, Rs, Rls, Rrs, Cs}},  // AAC octagonal
    // TMH 10.2 standard
    {145 << 16 | 16, {L, R, C, Vhc, Lsd, Rsd, Ls, Rs, Vhl, Vhr, Lw, Rw, Csd, Cs, LFE, LFE2}},
    // TMH 10.2 full
    {146 << 16 | 21,
     {L, R, C, Vhc, Lsd, Rsd, Ls, Rs, Vhl, Vhr, Lw, Rw, Csd, Cs, LFE, LFE2, Lc, Rc, HI, VI, Haptic}},
    {148 << 16 | 7, {L, R, Ls, Rs, C, Lc, Rc}},                              // AudioUnit 7.0 front
    {150 << 16 | 3, {L, C, R}},                                              // AC-3 3.0
    {151 << 16 | 4, {L, C, R, Cs}},                                          // AC-3 3.1
    {152 << 16 | 4, {L, C, R, LFE}},                                         // AC-3 3.0.1
    {153 << 16 | 4, {L, R, Cs, LFE}},                                        // AC-3 2.1.1
    {154 << 16 | 5, {L, C, R, Cs, LFE}},                                     // AC-3 3.1.1
    {155 << 16 | 6, {L, C, R, Ls, Rs, Cs}},                                  // E-AC-3 6.0 A
    {156 << 16 | 7, {L, C, R, Ls, Rs, Rls, Rrs}},                            // E-AC-3 7.0 A
    {157 << 16 | 7, {L, C, R, Ls, Rs, LFE, Cs}},                             // E-AC-3 6.1 A
    {158 << 16 | 7, {L, C, R, Ls, Rs, LFE, Ts}},                             // E-AC-3 6.1 B
    {159 << 16 | 7, {L, C, R, Ls, Rs, LFE, Vhc}},                            // E-AC-3 6.1 C
    {160 << 16 | 8, {L, C, R, Ls, Rs, LFE, Rls, Rrs}},                       // E-AC-3 7.1 A
    {161 << 16 | 8, {L, C, R, Ls, Rs, LFE, Lc, Rc}},                         // E-AC-3 7.1 B
    {162 << 16 | 8, {L, C, R, Ls, Rs, LFE, Lsd, Rsd}},                       // E-AC-3 7.1 C
    {163 << 16 | 8, {L, C, R, Ls, Rs, LFE, Lw, Rw}},                         // E-AC-3 7.1 D
    {164 << 16 | 8, {L, C, R, Ls, Rs, LFE, Vhl, Vhr}},                       // E-AC-3 7.1 E
    {165 << 16 | 8, {L, C, R, Ls, Rs, LFE, Cs, Ts}},                         // E-AC-3 7.1 F
    {166 << 16 | 8, {L, C, R, Ls, Rs, LFE, Cs, Vhc}},                        // E-AC-3 7.1 G
    {167 << 16 | 8, {L, C, R, Ls, Rs, LFE, Ts, Vhc}},                        // E-AC-3 7.1 H
    {168 << 16 | 4, {C, L, R, LFE}},                                         // DTS 3.1
    {169 << 16 | 5, {C, L, R, Cs, LFE}},                                     // DTS 4.1
    {170 << 16 | 6, {Lc, Rc, L, R, Ls, Rs}},                                 // DTS 6.0 A
    {171 << 16 | 6, {C, L, R, Rls, Rrs, Ts}},                                // DTS 6.0 B
    {172 << 16 | 6, {C, Cs, L, R, Rls, Rrs}},                                // DTS 6.0 C
    {173 << 16 | 7, {Lc, Rc, L, R, Ls, Rs, LFE}},                            // DTS 6.1 A
    {174 << 16 | 7, {C, L, R, Rls, Rrs, Ts, LFE}},                           // DTS 6.1 B
    {175 << 16 | 7, {C, Cs, L, R, Rls, Rrs, LFE}},                           // DTS 6.1 C
    {176 << 16 | 7, {Lc, C, Rc, L, R, Ls, Rs}},                              // DTS 7.0
    {177 << 16 | 8, {Lc, C, Rc, L, R, Ls, Rs, LFE}},                         // DTS 7.1
    {178 << 16 | 8, {Lc, Rc, L, R, Ls, Rs, Rls, Rrs}},                       // DTS 8.0 A
    {179 << 16 | 8, {Lc, C, Rc, L, R, Ls, Cs, Rs}},                          // DTS 8.0 B
    {180 << 16 | 9, {Lc, Rc, L, R, Ls, Rs, Rls, Rrs, LFE}},                  // DTS 8.1 A
    {181 << 16 | 9, {Lc, C, Rc, L, R, Ls, Cs, Rs, LFE}},                     // DTS 8.1 B
    {182 << 16 | 7, {C, L, R, Ls, Rs, LFE, Cs}},                             // DTS 6.1 D
    {183 << 16 | 8, {C, L, R, Ls, Rs, Rls, Rrs, LFE}},                       // AAC 7.1 B
    {184 << 16 | 8, {C, L, R, Ls, Rs, LFE, Vhl, Vhr}},                       // AAC 7.1 C
    {185 << 16 | 4, {L, R, Rls, Rrs}},                                       // WAVE 4.0 B
    {186 << 16 | 5, {L, R, C, Rls, Rrs}},                                    // WAVE 5.0 B
    {187 << 16 | 6, {L, R, C, LFE, Rls, Rrs}},                               // WAVE 5.1 B
    {188 << 16 | 7, {L, R, C, LFE, Cs, Ls, Rs}},                             // WAVE 6.1
    {189 << 16 | 8, {L, R, C, LFE, Rls, Rrs, Ls, Rs}},                       // WAVE 7.1
    {192 << 16 | 12, {L, R, C, LFE, Ls, Rs, Rls, Rrs, Vhl, Vhr, Ltr, Rtr}},  // Atmos 7.1.4
    // Atmos 9.1.6
    {193 << 16 | 16, {L, R, C, LFE, Ls, Rs, Rls, Rrs, Lw, Rw, Vhl, Vhr, Ltm, Rtm, Ltr, Rtr}},
    {194 << 16 | 8, {L, R, C, LFE, Ls, Rs, Ltm, Rtm}},             // Atmos 5.1.2
    {195 << 16 | 10, {L, R, C, LFE, Ls, Rs, Vhl, Vhr, Ltr, Rtr}},  // Atmos 5.1.4
    {196 << 16 | 10, {L, R, C, LFE, Ls, Rs, Rls, Rrs, Ltm, Rtm}},  // Atmos 7.1.2
};

// Where an Ogg page gives the position in frames at its end, in 8 bytes.
constexpr size_t kOggGranuleAt = 6;

std::vector<int> speakers_of(const std::vector<uint32_t>& labels) {
  const bool rear_pair = std::ranges::find(labels, uint32_t{Rls}) != labels.end();
  std::vector<int> speakers;
  for (const uint32_t label : labels) speakers.push_back(bit_of_label(label, rear_pair));
  return speakers;
}

}  // namespace

uint32_t extensible_mask(std::string_view head) {
  constexpr size_t kMaskAt = 20, kMaskBytes = 4;
  const container_layout* const layout = wave_layout(head);
  if (!layout) return 0;
  const std::optional<chunk> format = find(head, *layout, "fmt ");
  if (!format || format->bytes < kMaskAt + kMaskBytes || number(head, format->at, 2, false) != kExtensible) {
    return 0;
  }
  return static_cast<uint32_t>(number(head, format->at + kMaskAt, kMaskBytes, false).value_or(0));
}

std::vector<int> apple_speakers(std::string_view head) {
  constexpr uint32_t kByDescriptions = 0;
  constexpr size_t kDescriptionBytes = 20;  // a label, flags and three coordinates
  std::optional<chunk> layout;
  if (head.starts_with("caff")) layout = find(head, kCaf, "chan");
  if (head.starts_with("FORM")) layout = find(head, kAiff, "CHAN");
  const std::optional<uint64_t> tag = layout ? number(head, layout->at, 4, true) : std::nullopt;
  if (!tag) return {};
  std::vector<uint32_t> labels;
  if (*tag == kByDescriptions) {
    // A count of more than the head holds names none.
    const uint64_t count = number(head, layout->at + 8, 4, true).value_or(0);
    for (size_t at = layout->at + 12; labels.size() < count; at += kDescriptionBytes) {
      const std::optional<uint64_t> label = number(head, at, 4, true);
      if (!label) return {};
      labels.push_back(static_cast<uint32_t>(*label));
    }
  } else {
    const auto known = std::ranges::find(kAppleLayouts, *tag, &apple_layout::tag);
    if (known == std::end(kAppleLayouts)) return {};
    labels = known->labels;
  }
  return speakers_of(labels);
}

told_length length_told(std::string_view head, std::string_view demuxer) {
  const std::string_view magic = head.substr(0, 4);
  if (magic == "RIFF") return wav_length(head);
  if (magic == "RF64" || magic == "BW64") return rf64_length(head);
  if (magic == "riff") return wave64_length(head);
  if (magic == "FORM") {
    const std::string_view form = head.substr(std::min<size_t>(8, head.size()), 4);
    if (form == "MAUD") return maud_length(head);
    return form == "8SVX" || form == "16SV" ? svx_length(head) : aiff_length(head);
  }
  if (magic == "caff") return caf_length(head);
  if (magic == ".SoX" || magic == "XoS.") return sox_length(head, magic == "XoS.");
  if (magic == "\x1A\x45\xDF\xA3") return matroska_length(head);
  if (magic == "\x30\x26\xB2\x75") return asf_length(head);
  if (demuxer == "wsaud") return westwood_length(head);
  if (magic == "2BIT") {  // AVR, whose count of 0 stands for none
    const uint64_t frames = number(head, 26, 4, true).value_or(0);
    return frames == 0 ? told_length{told_length::kStreamed} : counted(frames);
  }
  return {told_length::kLibrary};
}

uint64_t voc_first_block(std::string_view head) {
  if (!head.starts_with("Creative Voice File\x1A")) return 0;
  return number(head, 20, 2, false).value_or(0);
}

std::optional<uint64_t> voc_block_bytes(std::string_view block) {
  if (block.starts_with('\0')) return 0;
  const std::optional<uint64_t> size = number(block, 1, 3, false);
  return size ? std::optional<uint64_t>(4 + *size) : std::nullopt;
}

std::vector<std::pair<size_t, std::string>> mends(std::string_view head, uint64_t file_bytes) {
  constexpr uint64_t kFar = uint64_t{1} << 60;  // beyond any stream, and within the demuxer's sums
  if (head.starts_with("RF64") || head.starts_with("BW64")) {
    const std::optional<chunk> sizes = find(head, kRiff, "ds64");
    if (sizes && number(head, sizes->at + 8, 8, false) == 0u) {
      return {{sizes->at, as_bytes(kFar, 8)}, {sizes->at + 8, as_bytes(kFar, 8)}};
    }
  }
  // ffmpeg leaves the largest size in Wave64's, which it refuses. In a file, its demuxer seeks past the data
  // chunk, and fails where that is further than the file system holds: a size past the file's end is cut to
  // it.
  if (head.starts_with("riff")) {
    const std::optional<chunk> data = find(head, kWave64, "data");
    if (data && (data->bytes >= kFar || data->bytes > file_bytes - std::min(file_bytes, data->at))) {
      const uint64_t end = std::clamp<uint64_t>(file_bytes, data->at, kFar);
      return {{data->at - 8, as_bytes(end - data->at + 24, 8)}};
    }
  }
  if (head.starts_with("FORM") && number(head, 4, 4, true) == 0u) {
    const std::optional<chunk> sound = find(head, kAiff, "SSND");
    if (sound && sound->bytes == 0) {
      // The file's end, unless it lies further than the sizes reach, as a stream's does.
      const uint64_t end = std::min<uint64_t>(file_bytes, UINT32_MAX);
      return {{4, as_bytes(end - 8, 4, true)}, {sound->at - 4, as_bytes(end - sound->at, 4, true)}};
    }
  }
  return {};
}

uint64_t mpeg_frames_at(std::string_view head) {
  if (!head.starts_with("ID3") || head.size() < 10) return 0;
  uint64_t tag_bytes = 0;  // with 7 bits in each byte of the size
  for (size_t i = 6; i < 10; ++i) tag_bytes = tag_bytes << 7 | (head[i] & 0x7F);
  return tag_bytes + 10 + ((head[5] & 0x10) != 0 ? 10 : 0);  // the tag's header, and a footer if it has one
}

int64_t mpeg_padding(std::string_view frames) {
  const std::optional<uint64_t> header = number(frames, 0, 4, true);
  if (!header || (*header >> 21 & 0x7FF) != 0x7FF) return 0;
  const bool mpeg1 = (*header >> 19 & 3) == 3;
  const bool mono = (*header >> 6 & 3) == 3;
  const size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));  // after the side information
  const std::string_view name = frames.substr(std::min(xing, frames.size()), 4);
  if (name != "Xing" && name != "Info") return 0;
  const uint64_t flags = number(frames, xing + 4, 4, true).value_or(0);
  size_t encoder = xing + 8;
  for (const auto& [flag, bytes] :
       {std::pair{1, 4}, {2, 4}, {4, 100}, {8, 4}}) {  // frames, bytes, TOC, quality
    if ((flags & flag) != 0) encoder += bytes;
  }
  const std::string_view encoder_name = frames.substr(std::min(encoder, frames.size()), 4);
  if (encoder_name != "LAME" && encoder_name != "Lavf" && encoder_name != "Lavc") return 0;
  // What the decoder gives lags by its own delay, which it drops at the start with the encoder's. At the end
  // it drops what the encoder added less that delay, and nothing where the encoder added less, as libshine
  // does.
  constexpr uint64_t kDecoderDelay = 529;
  const uint64_t delays = number(frames, encoder + 21, 3, true).value_or(0);  // 12 bits before, 12 after
  return static_cast<int64_t>((delays >> 12) + std::max(delays & 0xFFF, kDecoderDelay));
}

bool has_sound_magic(std::string_view head) {
  constexpr std::string_view kMagic[] = {"FORM", "caff", "2BIT", "fLaC", "OggS", "wvpk"};
  return wave_layout(head) != nullptr ||
         std::ranges::any_of(kMagic, [&](std::string_view magic) { return head.starts_with(magic); }) ||
         head.substr(std::min<size_t>(4, head.size()), 4) == "ftyp";
}

bool sound_first(std::string_view head) {
  const bool aiff = head.starts_with("FORM");
  const container_layout* const layout = aiff ? &kAiff : wave_layout(head);
  if (!layout) return false;
  const std::optional<chunk> sound = find(head, *layout, aiff ? "SSND" : "data");
  const std::optional<chunk> format = find(head, *layout, aiff ? "COMM" : "fmt ");
  return sound && (!format || format->at > sound->at);
}

std::optional<size_t> ogg_page_bytes(std::string_view stream, size_t at) {
  constexpr size_t kPageHeader = 27;  // then a byte for each segment, which gives its length
  if (stream.size() < at || stream.size() - at < kPageHeader || stream.compare(at, 4, "OggS") != 0) {
    return std::nullopt;
  }
  const size_t segments = static_cast<uint8_t>(stream[at + kPageHeader - 1]);
  if (stream.size() - at < kPageHeader + segments) return std::nullopt;
  size_t bytes = kPageHeader + segments;
  for (size_t i = 0; i < segments; ++i) bytes += static_cast<uint8_t>(stream[at + kPageHeader + i]);
  return bytes;
}

std::optional<ogg_page> ogg_page_ending(std::string_view tail) {
  constexpr uint8_t kLastPage = 4;
  for (size_t end = tail.size(); end > 0;) {
    const size_t at = tail.rfind("OggS", end - 1);
    if (at == std::string_view::npos) break;
    end = at;
    if (ogg_page_bytes(tail, at) != tail.size() - at) continue;
    int64_t granule = 0;
    for (size_t i = 8; i-- > 0;) granule = granule << 8 | static_cast<uint8_t>(tail[at + kOggGranuleAt + i]);
    return ogg_page{.last = (tail[at + 5] & kLastPage) != 0, .granule = granule};
  }
  return std::nullopt;
}

bool ends_within_ogg_sound_page(std::string_view stream) {
  size_t at = 0;
  for (std::optional<size_t> bytes; (bytes = ogg_page_bytes(stream, at)) && *bytes <= stream.size() - at;) {
    at += *bytes;
  }
  if (stream.compare(at, 4, "OggS") != 0) return false;  // it ends with a whole page, or holds no more pages
  const std::optional<uint64_t> granule = number(stream, at + kOggGranuleAt, 8, false);
  return granule && static_cast<int64_t>(*granule) > 0;
}

std::string as_bytes(uint64_t value, size_t bytes, bool big_endian) {
  std::string written(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i)
    written[big_endian ? bytes - 1 - i : i] = static_cast<char>(value >> 8 * i);
  return written;
}

}  // namespace talvo
