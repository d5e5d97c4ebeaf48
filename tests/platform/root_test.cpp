/*
 * Runs whole node trees built from platform_root and checks what a host sees of them. A typical
 * test creates a chain, sets root parameters by path, calls process() and then reads the
 * parameters of the nodes below. That order matters, because the node values are checked as they
 * stand after a process() call that follows the settings. Tables of paths and numbers carry many
 * of the cases, and for_each_pair unpacks those written as text. Mapped bands are judged by
 * is_mapped at the frequencies from centres_hz.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "nodes/nodes.h"
#include "platform/platform.h"
#include "tests/platform/critical_bands.h"
#include "tests/support/rig.h"

namespace talvo::test {
namespace {

// A tree that is ready to process: the constructor initialises it first and then gives it a
// format, so a test can go straight to its settings.
struct chain : instance {
  explicit chain(uint32_t channels = kStereo, uint32_t rate_hz = 48000) : instance(platform_root) {
    EXPECT_EQ(init(), ZR_OK);
    EXPECT_EQ(set_format(rate_hz, channels), ZR_OK);
  }

  // A positive result only says that some node's headroom has changed.
  zr_status process() { return std::min(instance::process(), 0); }
};

// Calls `use(path, value)` for each "path=value" of a list.
template <class Use>
void for_each_pair(const std::string& list, Use use) {
  // Pairs are split at white space, so an empty list makes no calls; a mapping case with no user
  // settings thus tests the defaults. The value is what follows the first '=' and may be negative.
  std::istringstream pairs(list);
  for (std::string pair; pairs >> pair;) {
    use(pair.substr(0, pair.find('=')), std::stoi(pair.substr(pair.find('=') + 1)));
  }
}

// A root entry's handle is a small number, and a nested one carries its parent's in the low bits:
// 531 is 512 + 19, where 19 is the handle of "le". Index 77 is the last of the root's 78 children,
// so 78 must give 0, which stands for no handle.
TEST(Root, HandlesFollowFromTheOrderOfTheTree) {
  chain tree;
  EXPECT_EQ(tree.handle("gndb"), 11u);
  EXPECT_EQ(tree.handle("le"), 19u);
  EXPECT_EQ(tree.handle("le/q2le"), 531u);
  EXPECT_EQ(zr_child(tree.zr(), kRootHandle, 77), tree.handle("vmb"));
  EXPECT_EQ(zr_child(tree.zr(), kRootHandle, 78), 0u);
}

// Each holder element contains the handle of another node's parameter, stored as a zr_fixed.
// Watching through the stored number must reach the same state as asking for the target by its
// path, so the conversion to a signed value and back may not lose bits.
TEST(Root, WiresHandlesThatSurviveSixteenBits) {
  chain tree;
  const struct {
    const char* holder;
    uint32_t element;
    const char* target;
  } kWires[] = {
      {"le/scle/hatt", 0, "le/tvle/agc"}, {"le/dele/hatt", 0, "le/tvle/agc"}, {"e/are/hlmg", 0, "plim/limg"},
      {"visq/ghnd", 0, "le/tvle/dig"},    {"visq/ghnd", 1, "le/scle/dig"},    {"visq/ghnd", 2, "e/eqe/dig"},
      {"visq/ghnd", 3, "le/dele/dig"},    {"visq/ehnd", 0, "e/eqe/dlix"},     {"visq/shnd", 0, "e/eqe/dlxs"}};
  for (const auto& [holder, element, target] : kWires) {
    const void* watched = zr_watch(tree.zr(), static_cast<zr_fixed>(tree.get(holder, element)));
    EXPECT_EQ(watched, zr_get_state(tree.zr(), tree.handle(target))) << holder;
    // Two null pointers would also compare equal, so the match above counts only together with
    // this check.
    EXPECT_NE(watched, nullptr);
  }
  // At least one stored handle has to read as negative, or the table would not exercise the sign
  // at all.
  EXPECT_LT(tree.get("visq/ghnd"), 0);
}

// These parameters are worked out by the tree itself, so zr_set must answer 0 for them. The first
// four belong to nodes; "vnnb" sits on the root, which fills it in with the number of bands while
// processing. A reset of everything must pass over a driven parameter too.
TEST(Root, KeepsDrivenParametersFromTheHost) {
  chain tree;
  for (const char* path : {"ngsq/on", "le/tvle/rst", "e/eqe/gdyn", "plim/lbst", "vnnb"}) {
    EXPECT_EQ(zr_set(tree.zr(), tree.handle(path), 0, 1), 0) << path;
  }
  EXPECT_FALSE(zr_reset_applies(tree.zr(), kResetModeAll, tree.handle("ngsq/on")));
}

TEST(Root, FailsItsInitWhenANodeIsMissing) {
  // The entries are copied so that platform_root stays whole for the other tests. The altered root
  // points to `children`, which therefore has to live until init() has returned.
  std::vector<zr_entry_desc> entries(platform_root.children->first, platform_root.children->first + 78);
  std::erase_if(entries, [](const zr_entry_desc& entry) { return entry.id == "thq"; });
  const zr_children children = zr_children_of(entries);
  zr_entry_desc root = platform_root;
  root.children = &children;
  EXPECT_EQ(instance(root).init(), ZR_ERR_NOTFOUND);
}

TEST(Root, StartsFromItsDefaultsAndComputesItsValues) {
  // 32000 Hz has 19 bands where the other two rates have 20, so a count or a table left at another
  // rate's size would show up below.
  chain tree(kStereo, 32000);
  for_each_pair("tvli=-320 vmb=144 plmd=4 tssa=10 aocc=1 ngon=2 iea=10",
                [&](const std::string& path, int value) { EXPECT_EQ(tree.get(path), value) << path; });
  EXPECT_EQ(tree.get("arbl", 39), -192);
  // The default frequencies fill ten elements, and the first one after them reads as 0.
  EXPECT_EQ(tree.get("iebf", 9), 16000);
  EXPECT_EQ(tree.get("iebf", 10), 0);
  // Root and framework give 4, 6, 2, 0; the two analyses add to the third place, the other 21 to the second.
  EXPECT_EQ(tree.get_all("bver"), (std::vector<zr_fixed>{4, 6 + 21, 2 + 2, 0, 0}));

  // Neither of the two bulk reads that are given this variable may write to it: the first fails
  // because no block has been processed yet, and the second succeeds without delivering a value.
  // The 77 must survive both.
  zr_fixed untouched = 77;
  EXPECT_EQ(zr_get_bulk(tree.zr(), tree.handle("vnbf"), 0, 1, ZR_DATATYPE_SHORT, &untouched), ZR_ERR_RATE);
  ASSERT_EQ(tree.process(), ZR_OK);
  // The band count and the centres can be read once a block has been processed. The last of the 19
  // centres is element 18, at 14125 Hz, and element 19 is 0.
  EXPECT_EQ(tree.get("vnnb"), 19);
  EXPECT_EQ(tree.get("vnbf", 18), 14125);
  EXPECT_EQ(tree.get("vnbf", 19), 0);
  EXPECT_EQ(zr_get_bulk(tree.zr(), tree.handle("vnbg"), 0, 1, ZR_DATATYPE_SHORT, &untouched), ZR_OK);
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(tree.output_format().latency, 1025u);
}

// set_format accepts each of these formats, and it is process() that refuses them. Asking twice
// shows that the refusal lasts until the format changes, and the good format afterwards shows that
// the tree recovers. All rows share one tree, so a refusal that left damage behind would upset the
// rows after it.
TEST(Root, RefusesFormatsUntilTheyAreMended) {
  const struct {
    uint32_t rate_hz, channels, block;
    zr_channel_ids ids;
    zr_status refusal;
  } kCases[] = {{48000, 4, 256, kSpeakerIds, ZR_ERR_CHANCOUNT},
                {48000, 6, 256, {2, 3, 4, 5, 7, 9}, ZR_ERR_CHANID},
                {48000, 2, 256, {2, 0x83}, ZR_ERR_CHANID},  // a negative id, which the port takes
                {48000, 2, 128, kSpeakerIds, ZR_ERR_BLOCKSIZE},
                {24000, 2, 256, kSpeakerIds, ZR_ERR_RATE}};
  chain tree;
  for (const auto& [rate_hz, channels, block, ids, refusal] : kCases) {
    ASSERT_EQ(tree.set_format(rate_hz, channels, ids, block), ZR_OK);
    EXPECT_EQ(tree.process(), refusal);
    EXPECT_EQ(tree.process(), refusal);
    ASSERT_EQ(tree.set_format(44100, k5Point1), ZR_OK);
    EXPECT_EQ(tree.process(), ZR_OK);
  }
}

// One row of the table below: a tree of `channels` inputs at `rate_hz` receives the `user`
// settings, and after processing the node parameters must read as in `expected`. Both lists are in
// the form that for_each_pair takes.
struct mapping_case {
  uint32_t channels;
  const char* user;      // on top of the defaults, with the leveller off
  const char* expected;  // node parameters
  // One digit for each channel, compared with the elements of "rqmf/zero"; the string must have
  // kMaxChannels of them.
  const char* silent_channels = "00000000";
  uint32_t rate_hz = 48000;
};

// The row with two channels and "ocf=1 ngon=0" reads as follows: stereo comes in and six channels
// go out, "umxq/on" must be 1 with "umxq/ofmt" at 0, and "00111100" says that "rqmf/zero" is 1 for
// channels 2 to 5 and 0 for the others. A parameter that a row does not name is not checked, apart
// from "rqmf/zero" and the number of output channels, which are checked for every row.
const mapping_case kMappingCases[] = {
    // Rendering
    {6, "vthe=1 vspe=1", "thq/on=0 tvsq/on=0 dmxq/on=1 dmxq/ofmt=0 ngsq/on=0 le/legq/ethr=128"},
    {8, "ocf=1", "dmxq/on=1 dmxq/ofmt=1 umxq/on=0"},
    {2, "vthe=2 vspe=2 endp=2 thrg=-32 thsb=48",
     "thq/on=1 tvsq/on=0 thq/revb=-32 ngsq/cspd=0 le/scle/bost=48"},
    {2, "vthe=2 vspe=2 endp=0 tssb=32", "thq/on=0 tvsq/on=1 ngsq/cspd=1 le/scle/on=1 le/scle/bost=32"},
    {2, "vthe=2 vspe=2 endp=3", "thq/on=0 tvsq/on=0 ngsq/on=0 le/scle/on=0 le/q2le/on=0"},
    {2, "ocf=2", "ngsq/on=1 ngsq/ofmt=1 ngsq/dcor=1 umxq/on=0"},
    {2, "vspe=1 deon=1", "ngsq/on=1 ngsq/ofmt=0 ngsq/dcor=0 ngsq/ccnt=1 tvsq/on=1 tvsq/ofmt=0 fshq/on=0"},
    {6, "ocf=1 ngon=1 scpe=1", "ngsq/on=1 ngsq/ofmt=0 le/scle/on=1"},
    {6, "ocf=1 ngon=2", "ngsq/on=0"},
    {2, "scpe=1", "le/scle/on=0"},
    {6, "ocf=2 ngon=0", "umxq/on=1 umxq/ofmt=1", "00001100"},
    {2, "ocf=1 ngon=0", "umxq/on=1 umxq/ofmt=0", "00111100"},
    {8, "ocf=2 vthe=1", "ngsq/on=1 ngsq/ofmt=1 thq/on=1 umxq/on=1", "00111111"},
    // Speaker angle and start frequency; at 48000 Hz, 1125 Hz lies midway between two centres
    {2, "vspe=1 tssa=7 tssf=1000", "tvsq/angl=0 tvsq/sbnd=14"},
    {2, "vspe=1 tssa=8 tssf=1125", "tvsq/angl=1 tvsq/sbnd=14"},
    {2, "vspe=1 tssa=28 tssf=1125", "tvsq/angl=5 tvsq/sbnd=17", "00000000", 32000},
    {2, "vspe=1 tssf=20000", "tvsq/sbnd=76", "00000000", 32000},
    // Buses and protection
    {2, "deon=1 dea=5 ded=3", "fshq/on=1 rshq/on=1 le/legq/on=1 le/dele/amou=5 le/dele/duck=3 le/tvle/tve=0"},
    {2, "ieon=1 iea=4", "le/tvle/tve=1 le/tvle/lvle=0 le/tvle/deqe=1 le/tvle/deqa=4"},
    {2, "tvme=1 tvmc=-48 tvla=3", "le/tvle/tve=1 le/tvle/mode=1 le/tvle/mcal=-48 le/tvle/lvla=7"},
    {2, "tvle=1 tvla=3 tvli=-400", "le/tvle/lvle=1 le/tvle/lvla=3 le/tvle/ilt=-400 le/tvle/mode=0"},
    {2, "plmd=1 geon=1 test=1", "e/q2e/on=1 e/egq/on=1 e/eqe/ondy=1 gq2/on=0 plim/test=1"},
    {2, "plmd=2", "e/are/on=1 e/are/mode=0"},
    {2, "plmd=3 endp=2", "e/are/mode=1"},
    {2, "aoon=2 arod=48 artp=3", "e/eqe/onst=1 e/are/on=1 e/are/mode=1 e/are/ovdr=48 e/are/tpa=3"},
    {2, "aoon=2 endp=1", "e/eqe/onst=0 e/are/mode=0"},
    {2, "plmd=1 ven=1 vcnb=3", "e/are/on=0 e/q2e/on=1 visq/on=1 e/eqe/even=1 visq/dcnb=3 visq/cben=1"},
    // Gain staging
    {2, "plmd=0", "gndb/on=0 gndb/gain=0 plim/on=0 plim/lbst=0 le/legq/ethr=0 gq/gain=0 le/q2le/preg=-96"},
    {6, "plmd=0 plb=96", "le/legq/ethr=-160 gq2/gain=0"},
    {2, "plmd=1 vol=-160 vmon=1", "gndb/gain=-64 gq/on=1 gq/gain=-240 gq2/on=1 gq2/gain=0 plim/lbst=288"},
    {2, "vol=-160 deon=1 preg=-2000", "gq/on=0 le/legq/gain=-384 le/tvle/dvm=0 le/q2le/preg=-960"},
    {2, "tvle=1 vol=-400 pstg=-80 tvlo=-480",
     "le/tvle/dvm=-256 le/tvle/avm=-80 le/tvle/olt=-480 le/legq/gain=-224 e/are/polg=-80 e/egq/gain=0"},
    {2, "tvle=1 plb=96 tvlo=-288",
     "le/tvle/olt=-320 le/tvle/avm=192 e/egq/gain=224 e/are/gain=320 visq/offg=176 visq/offe=560"},
    {2, "plmd=1 vol=480 plb=16", "gq2/gain=480 e/egq/gain=0 e/are/gain=0"},
    // Room on the log bus for channels that are summed later, by a downmix or a virtualizer
    {6, "", "dmxq/on=1 dmxq/ofmt=0 le/legq/ethr=128"},
    {8, "", "dmxq/on=1 dmxq/ofmt=0 le/legq/ethr=128"},
    {8, "ocf=1 ngon=0", "dmxq/on=1 dmxq/ofmt=1 le/legq/ethr=128"},
    {6, "ocf=1", "dmxq/on=0 le/legq/ethr=288"},
    {6, "ocf=2", "dmxq/on=0 ngsq/on=1 le/legq/ethr=288"},
    {2, "vthe=1", "thq/on=1 dmxq/on=0 le/legq/ethr=288"},
    {6, "vthe=1", "thq/on=1 dmxq/on=0 le/legq/ethr=128"},
    {8, "vspe=1 plmd=0", "tvsq/on=1 dmxq/on=0 le/legq/ethr=-160"},
    {6, "vthe=2 endp=2 ocf=1", "thq/on=1 dmxq/on=0 umxq/on=1 le/legq/ethr=128", "00111100"},
    {8, "vthe=2 endp=2 ocf=2 plmd=1", "thq/on=1 dmxq/on=0 umxq/on=1 le/legq/ethr=128", "00111111"},
};

// Each row gets a tree of its own, so no setting carries over from the row before.
TEST(Root, MapsUserParametersOntoTheNodes) {
  for (const mapping_case& row : kMappingCases) {
    SCOPED_TRACE(row.user);
    chain tree(row.channels, row.rate_hz);
    // Changes must land as well as first settings do.
    ASSERT_EQ(tree.process(), ZR_OK);
    // This comes before the row's own settings, so that a row with "tvle=1" can switch it on
    // again.
    tree.set("tvle", 0);
    for_each_pair(row.user, [&](const std::string& path, int value) { tree.set(path, value); });
    ASSERT_EQ(tree.process(), ZR_OK);
    for_each_pair(row.expected,
                  [&](const std::string& path, int value) { EXPECT_EQ(tree.get(path), value) << path; });
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
      EXPECT_EQ(tree.get("rqmf/zero", c), row.silent_channels[c] - '0');
    }
    // The value of "ocf" picks the width of the output: 0 gives 2 channels, 1 gives 6 and 2 gives
    // 8. It is read back from the tree, so rows that leave it at its default are covered as well.
    EXPECT_EQ(tree.output_format().channels, (std::array{2u, 6u, 8u}[tree.get("ocf")]));
  }
}

// An array with the same value on all bands must come out as that value at every centre, so one
// element is enough to show that the array reached its node.
TEST(Root, MapsEachUserArrayToItsNodeAndAgainAtANewRate) {
  chain tree;
  const struct {
    const char* user;
    const char* node;
    zr_fixed value;
  } kArrays[] = {{"gebg", "e/eqe/gdyn", 64},
                 {"iebt", "le/tvle/coef", -32},
                 {"arbl", "e/are/thrl", -512},
                 {"arbh", "e/are/thrh", -256},
                 {"arbi", "e/are/biso", 1}};
  ASSERT_EQ(tree.process(), ZR_OK);
  for (const auto& [user, node, value] : kArrays) tree.set(user, std::vector<zr_fixed>(10, value));
  // The channel's identifier comes first and its ten gains follow, so 128 is the tenth gain.
  tree.set("aobg", std::vector<zr_fixed>{ZR_CHAN_R, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128});
  tree.set("vcnb", 2);
  tree.set("vcbf", std::vector<zr_fixed>{200, 4000});
  ASSERT_EQ(tree.process(), ZR_OK);
  // Rounding down may cost an interpolated value 1. The switch array, whose value is 1, is allowed
  // no difference.
  for (const auto& [user, node, value] : kArrays) EXPECT_NEAR(tree.get(node, 7), value, value != 1) << user;
  EXPECT_EQ(tree.get("visq/dcbf", 1), 4000);
  EXPECT_EQ(tree.get("e/eqe/gsta"), ZR_CHAN_R);
  // The mapped array also starts with the identifier, so at 20 bands element 20 holds the last
  // band.
  EXPECT_EQ(tree.get("e/eqe/gsta", 20), 128);

  ASSERT_EQ(tree.set_format(32000, kStereo), ZR_OK);
  ASSERT_EQ(tree.process(), ZR_OK);
  // With 19 bands the gains end at element 19, and element 20 must now mark the end of the list
  // instead of keeping the old 128.
  EXPECT_EQ(tree.get("e/eqe/gsta", 20), ZR_CHAN_EMPTY);
}

// Each feature's bands, and arrays of values on them. Neighbouring values lie far apart, so that a weight
// made for other centres misses by far.
struct user_array {
  const char* values;
  const char* node;
  // There must be one value for each entry of the feature's `hz`, since is_mapped uses the same
  // index for both.
  std::vector<zr_fixed> on_bands;
  // Set for on/off values, which take the nearer band's value instead of an interpolated one.
  bool stepped = false;
};

struct user_feature {
  const char* count;
  const char* frequencies;
  // In ascending order, as is_mapped requires; the size of this list is also what the test sets as
  // the band count.
  std::vector<zr_fixed> hz;
  std::vector<user_array> arrays;
};

// The settings are made once, before the loop over the rates. From the second round on nothing but
// the format changes, so the tree has to notice by itself that the mapped values are out of date.
TEST(Root, MapsTheUserBandsAfreshAtEachRate) {
  const user_feature kFeatures[] = {
      {"genb",
       "gebf",
       {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000},
       {{"gebg", "e/eqe/gdyn", {-576, 576, -576, 576, -576, 576, -576, 576, -576, 576}}}},
      {"ienb",
       "iebf",
       {40, 300, 700, 1100, 1700, 3000, 12000},
       {{"iebt", "le/tvle/coef", {480, -480, 400, -400, 300, -300, 200}}}},
      {"arnb",
       "arbf",
       {100, 200, 900, 1000, 1300, 5000, 9500, 10000, 15000},
       {{"arbl", "e/are/thrl", {-2000, 0, -1800, -200, -1600, -400, -1400, -600, -1200}},
        {"arbh", "e/are/thrh", {0, -2080, -100, -1900, -300, -1700, -500, -1500, -700}},
        {"arbi", "e/are/biso", {0, 1, 0, 1, 1, 0, 1, 0, 1}, true}}},
  };
  // The optimizer's values follow a channel's identifier.
  const std::vector<zr_fixed> kOptimizerHz{25, 80, 450, 2000, 2400, 6000, 18000};
  const std::vector<zr_fixed> kOptimizerGains{480, -480, 240, -240, 120, -120, 480};

  chain tree;
  for (const user_feature& feature : kFeatures) {
    tree.set(feature.count, static_cast<int>(feature.hz.size()));
    tree.set(feature.frequencies, feature.hz);
    for (const user_array& array : feature.arrays) tree.set(array.values, array.on_bands);
  }
  std::vector<zr_fixed> optimizer{ZR_CHAN_R};
  optimizer.insert(optimizer.end(), kOptimizerGains.begin(), kOptimizerGains.end());
  tree.set("aonb", static_cast<int>(kOptimizerHz.size()));
  tree.set("aobf", kOptimizerHz);
  tree.set("aobg", optimizer);

  // Every change from one rate to another.
  for (const zr_rate_index rate : {ZR_RATE_48000, ZR_RATE_32000, ZR_RATE_44100, ZR_RATE_48000, ZR_RATE_44100,
                                   ZR_RATE_32000, ZR_RATE_48000}) {
    SCOPED_TRACE(zr_rate_from_index(rate));
    ASSERT_EQ(tree.set_format(zr_rate_from_index(rate), kStereo), ZR_OK);
    ASSERT_EQ(tree.process(), ZR_OK);
    const std::span<const double> centres = centres_hz(rate);
    for (const user_feature& feature : kFeatures) {
      for (const user_array& array : feature.arrays) {
        // For example, at 48000 Hz band 1 has its centre at 141 Hz, between the "gebf" bands at
        // 125 and 250 Hz with -576 and 576. The interpolation gives -576 + 1152 * 16 / 125, about
        // -428.5, and so the node must hold -429.
        for (size_t band = 0; band < centres.size(); ++band) {
          EXPECT_TRUE(
              is_mapped(tree.get(array.node, band), feature.hz, array.on_bands, centres[band], array.stepped))
              << array.node;
        }
      }
    }
    EXPECT_EQ(tree.get("e/eqe/gsta"), ZR_CHAN_R);
    for (size_t band = 0; band < centres.size(); ++band) {
      EXPECT_TRUE(is_mapped(tree.get("e/eqe/gsta", 1 + band), kOptimizerHz, kOptimizerGains, centres[band]));
    }
    // The end mark moves with the rate: element 21 when there are 20 bands, element 20 when there
    // are 19.
    EXPECT_EQ(tree.get("e/eqe/gsta", 1 + centres.size()), ZR_CHAN_EMPTY);
  }
}

}  // namespace
}  // namespace talvo::test
