/*
 * Runs a small tree of three scripted nodes and compares the log of their update, set and process
 * callbacks with the order expected. A test writes parameters or plants handlers in the shared
 * the_script, lets process() settle the changes and run the nodes, then calls take_log(), which
 * also empties the log. After start() the first updates are already behind the tree; after init()
 * they are still due.
 */
#include <xmmintrin.h>

#include <vector>

#include "tests/framework/small_tree.h"

namespace talvo::test {
namespace {

// Ends the log when the updates succeed. A failed update keeps the nodes from processing, and then
// this part is missing.
const std::string kProcessed = "a.process b.process c.process";

TEST(Update, VisitsEverythingFirstAndThenOnlyWhatWasSet) {
  small_tree tree;
  ASSERT_EQ(tree.init(), ZR_OK);
  tree.process();
  EXPECT_EQ(the_script.take_log(), "a.update a.set b.update b.set c.update c.set " + kProcessed);
  tree.process();
  EXPECT_EQ(the_script.take_log(), kProcessed);
  tree.set("bus/b/list", 1);
  tree.set("c/gain", -1);
  tree.process();
  EXPECT_EQ(the_script.take_log(), "b.update b.set c.update " + kProcessed);
}

TEST(Update, HandsAChangedFormatDownTheChainAndAnnouncesItOnce) {
  std::vector<std::vector<uint32_t>> announced;
  const zr_format_cb note = [](zr_instance*, zr_handle port, uint32_t rate_hz, uint32_t block,
                               uint32_t channels, int32_t latency, const uint8_t* ids, void* user) {
    if (port != kRootHandle) return;
    static_cast<decltype(announced)*>(user)->push_back({rate_hz, block, channels, uint32_t(latency), ids[0]});
  };
  small_tree tree;
  tree.start(note, &announced);
  // b gives port 0 one channel and a latency of 64, and c must meet that single channel in the
  // same process() call. The second process() must announce nothing more.
  the_script.on_update['b'] = [](zr_instance* zr, probe_state& state) {
    EXPECT_EQ(state.input.port, 1u);
    zr_port_set_channels(zr, 0, 1, &kMidSideIds);
    zr_port_add_latency(zr, 0, 0, 64);
    return ZR_OK;
  };
  the_script.on_update['c'] = [](zr_instance*, probe_state& state) {
    EXPECT_EQ(state.input.channels, 1u);
    EXPECT_EQ(state.input.rate, ZR_RATE_48000);
    return ZR_OK;
  };
  tree.set("bus/b/gain", -1);
  tree.process();
  EXPECT_EQ(the_script.take_log(), "b.update b.set c.update c.set " + kProcessed);
  tree.process();
  EXPECT_EQ(announced,
            (decltype(announced){{48000, 256, 2, 0, ZR_CHAN_L}, {48000, 256, 1, 64, ZR_CHAN_MID}}));
}

TEST(Update, AFailureOutlastsLaterSuccessesAndIsRetried) {
  small_tree tree;
  tree.start();
  the_script.on_update['b'] = [](zr_instance*, probe_state&) { return ZR_ERR_RATE; };
  // A positive result is no failure: c is not updated again, while b is retried and its error
  // returned until it succeeds.
  the_script.on_update['c'] = [](zr_instance*, probe_state&) { return 4; };
  tree.set("bus/b/list", 1);
  tree.set("c/gain", -1);
  EXPECT_EQ(tree.process(), ZR_ERR_RATE);
  EXPECT_EQ(the_script.child_changes, 4);
  EXPECT_EQ(tree.process(), ZR_ERR_RATE);
  EXPECT_EQ(the_script.take_log(), "b.update c.update b.update");
  the_script.on_update.clear();
  EXPECT_EQ(tree.process(), ZR_OK);
  EXPECT_EQ(the_script.take_log(), "b.update b.set " + kProcessed);
}

TEST(Update, ARetryStartsFromTheFormatAtTheHeadOfTheChain) {
  small_tree tree;
  tree.start();
  // Runs in both calls of process(), so its checks also prove that the retry does not hand a the
  // 24000 Hz format with one channel that it wrote the first time.
  the_script.on_update['a'] = [](zr_instance* zr, probe_state& state) {
    EXPECT_EQ(state.input.channels, kStereo);
    EXPECT_EQ(state.input.ids[0], ZR_CHAN_L);
    EXPECT_EQ(state.input.rate, ZR_RATE_48000);
    zr_port_set_channels(zr, state.input.port, 1, &kMidSideIds);
    zr_port_set_rate(zr, state.input.port, ZR_RATE_24000);
    return ZR_OK;
  };
  the_script.on_update['c'] = [](zr_instance*, probe_state&) { return ZR_ERR_RATE; };
  tree.set("a/gain", -1);
  EXPECT_EQ(tree.process(), ZR_ERR_RATE);
  the_script.on_update.erase('c');
  the_script.log.clear();
  EXPECT_EQ(tree.process(), ZR_OK);
  EXPECT_EQ(the_script.take_log(), "a.update a.set b.update b.set c.update c.set " + kProcessed);
}

TEST(Update, SettlesWithinTenPassesOrFails) {
  for (const int writes : {9, 10, 50}) {
    small_tree tree;
    tree.start();
    // The first and the last node keep waking each other.
    int passes = 0;
    the_script.on_update['a'] = [&](zr_instance*, probe_state&) {
      zr_set_flags(tree.zr(), tree.handle("c"), ZR_DIRTY, 0);
      return ZR_OK;
    };
    the_script.on_update['c'] = [&](zr_instance*, probe_state&) {
      // With 9 writes the tenth update of c writes nothing and the tree settles with c's result,
      // 1. With 10 the tenth still writes, an eleventh update runs, and the call fails although
      // that one writes nothing.
      if (passes++ < writes) tree.set("a/gain", -1);
      return 1;
    };
    tree.set("a/gain", -1);
    EXPECT_EQ(tree.process(), writes == 9 ? 1 : ZR_ERR_UNSETTLED);
    EXPECT_EQ(passes, writes == 9 ? 10 : 11);
  }
}

TEST(Update, AMaskedChangeWaitsUntilABusIsReady) {
  small_tree tree;
  tree.start();
  tree.set("c/mask", 1);
  EXPECT_EQ(tree.get("mrdy") | tree.get("bus/mrdy"), 0);
  tree.process();
  EXPECT_FALSE(zr_port_pending(tree.zr(), 0));
  EXPECT_EQ(the_script.take_log(), kProcessed);
  // The change on c was held, not lost: readiness alone, without a new write to c, brings on its
  // update.
  tree.set("mrdy", 1);
  tree.process();
  EXPECT_EQ(the_script.take_log(), "c.update " + kProcessed);
}

TEST(Process, RunsEveryNodeWithDenormalsFlushedAndReportsAFailure) {
  small_tree tree;
  tree.start();
  the_script.on_process = [](probe_state& state) {
    // In the SSE control register 0x8000 is flush-to-zero, 0x40 denormals-are-zero and 0x800 the
    // underflow mask.
    EXPECT_EQ(_mm_getcsr() & 0x8840, 0x8840u);
    return state.name == 'a' ? ZR_ERR_STATE : ZR_OK;
  };
  const unsigned control = _mm_getcsr();
  EXPECT_EQ(tree.process(), ZR_ERR_STATE);
  EXPECT_EQ(_mm_getcsr(), control);
  EXPECT_EQ(the_script.take_log(), kProcessed);
}

}  // namespace
}  // namespace talvo::test
