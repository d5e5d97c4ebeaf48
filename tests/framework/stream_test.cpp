/*
 * Drives the stream side of the small tree: which formats the root takes, and how samples pass
 * between a caller's buffers and the port. A transfer needs a started tree, and its offset and
 * frame count are measured against the current block. Samples are written and read back without
 * processing in between, so what comes out shows the conversions alone.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include "tests/framework/small_tree.h"

namespace talvo::test {
namespace {

using ::testing::ElementsAre;

// A format is taken piece by piece, so an error does not mean that nothing changed. With 641
// frames and 9 channels both pieces are bad, and the later check, the channel count, names the
// error.
TEST(Format, TakesWhatItCanAndReportsTheLastRefusal) {
  const uint8_t kEdgeIds[] = {ZR_CHAN_LAST, 0x83};
  const uint8_t kHighId[] = {2, 16};
  const struct {
    uint32_t rate_hz, block;
    int32_t channels;
    const uint8_t* ids;
    zr_status result;
  } kCases[] = {
      {96000, 256, 2, kSpeakerIds.data(), ZR_ERR_RATE},
      {47999, 256, 2, kSpeakerIds.data(), ZR_ERR_RATE},
      {48000, 641, 2, kSpeakerIds.data(), ZR_ERR_BLOCKSIZE},
      {48000, 641, 9, kSpeakerIds.data(), ZR_ERR_CHANCOUNT},
      {48000, 256, -1, kSpeakerIds.data(), ZR_ERR_CHANCOUNT},
      {48000, 256, 2, nullptr, ZR_ERR_CHANID},
      {48000, 256, 2, kHighId, ZR_ERR_CHANID},
  };
  small_tree tree;
  EXPECT_EQ(tree.set_format(48000, kStereo), ZR_ERR_STATE);
  tree.start();
  for (const auto& [rate_hz, block, channels, ids, result] : kCases) {
    EXPECT_EQ(zr_set_io_format(tree.zr(), kRootHandle, rate_hz, block, channels, ids), result);
    const zr_stream_format format = tree.output_format();
    EXPECT_THAT((std::array<uint32_t, 4>{format.rate, format.block, format.channels, format.ids[1]}),
                ElementsAre(ZR_RATE_48000, 256, 2, ZR_CHAN_R));
  }
  // An id is a signed byte, so only 16 to 127 lie above the last one. The port takes the others in any order;
  // a layout that the chain cannot carry, its nodes refuse when they update.
  EXPECT_EQ(zr_set_io_format(tree.zr(), kRootHandle, 48000, 256, 2, kEdgeIds), ZR_OK);
  const zr_channel_ids taken = tree.output_format().ids;
  EXPECT_THAT(std::span(taken).first(2), ElementsAre(ZR_CHAN_LAST, 0x83));
  EXPECT_EQ(tree.set_format(44100, 9), ZR_ERR_CHANCOUNT);
  // The call failed on its nine channels, yet the new rate has been taken.
  EXPECT_EQ(tree.output_format().rate, ZR_RATE_44100);
  // The missing port is reported ahead of the bad channel id.
  EXPECT_EQ(zr_set_io_format(tree.zr(), tree.handle("a"), 48000, 256, 2, kHighId), ZR_ERR_NOTFOUND);
}

// The members are initialised in this order, and the pointers lead into the object's own vector. A
// copy would still point at the samples of the object it came from, so use it in place.
template <class Sample>
struct interleaved_stereo {
  std::vector<Sample> samples;
  zr_sample_type type;
  void* channels[2] = {samples.data(), samples.data() + 1};
  zr_buffer view{2, 2, type, channels};
};

TEST(Port, CarriesSamplesOfAnyTypeThrough) {
  small_tree tree;
  tree.start();
  interleaved_stereo<float> in{{1, -1, 1.5f / 32768, -1.5f / 32768, 300, NAN}, ZR_SAMPLE_FLOAT_IO};
  interleaved_stereo<int16_t> shorts{std::vector<int16_t>(6), ZR_SAMPLE_INT16};
  interleaved_stereo<int32_t> ints{std::vector<int32_t>(6), ZR_SAMPLE_INT32};
  // The gain written next leaves a change waiting on a, whose update would return 1; the transfers
  // below report ZR_OK all the same.
  the_script.on_update['a'] = [](zr_instance*, probe_state&) { return 1; };
  tree.set("a/gain", -1);
  // Frames 253 to 255 are the last of the 256-frame block, so this ends exactly at its edge.
  ASSERT_EQ(zr_write_input(tree.zr(), kRootHandle, in.view, 253, 3), ZR_OK);
  ASSERT_EQ(zr_read_output(tree.zr(), kRootHandle, shorts.view, 253, 3), ZR_OK);
  ASSERT_EQ(zr_read_output(tree.zr(), kRootHandle, ints.view, 253, 3), ZR_OK);
  // Full scale is 32768, so 1 saturates at 32767, 1.5 steps round to 2, and NaN becomes silence.
  // With 32 bits nothing is rounded: 1.5 * 65536 = 98304.
  EXPECT_THAT(shorts.samples, ElementsAre(32767, -32768, 2, -2, 32767, 0));
  EXPECT_THAT(ints.samples, ElementsAre(INT32_MAX, INT32_MIN, 98304, -98304, INT32_MAX, 0));

  ASSERT_EQ(zr_write_input(tree.zr(), kRootHandle, shorts.view, 0, 1), ZR_OK);
  // The offset counts frames in the port, not in the caller's buffer, which is read from its own
  // start.
  ASSERT_EQ(zr_write_input(tree.zr(), kRootHandle, ints.view, 1, 2), ZR_OK);
  ASSERT_EQ(zr_read_output(tree.zr(), kRootHandle, in.view, 0, 3), ZR_OK);
  // INT32_MAX comes back as 1, since a float cannot hold 31 significant bits.
  EXPECT_THAT(in.samples, ElementsAre(32767.0f / 32768, -1, 1, -1, 1.5f / 32768, -1.5f / 32768));
  // The port holds floats, so each transfer above had a float side; integers do not convert to
  // each other directly.
  EXPECT_EQ(zr_convert(shorts.view, ints.view, 0, 0, 1), ZR_CONVERT_UNSUPPORTED);
}

TEST(Port, RefusesTransfersThatWouldLeaveItsBuffer) {
  small_tree tree;
  interleaved_stereo<float> block{std::vector<float>(2 * 640), ZR_SAMPLE_FLOAT_IO};
  const auto expect_both = [&](zr_handle port, uint32_t offset, uint32_t frames, zr_status result) {
    EXPECT_EQ(zr_write_input(tree.zr(), port, block.view, offset, frames), result);
    EXPECT_EQ(zr_read_output(tree.zr(), port, block.view, offset, frames), result);
  };
  expect_both(kRootHandle, 0, 1, ZR_ERR_STATE);
  tree.start();
  expect_both(kRootHandle, 1, 256, ZR_ERR_RANGE);
  // The sum of offset and frames wraps around to 1 in 32 bits, which must not pass for a short
  // transfer.
  expect_both(kRootHandle, 0xFFFFFFFF, 2, ZR_ERR_RANGE);
  expect_both(tree.handle("a"), 0, 1, ZR_ERR_NOTFOUND);
  tree.set_format(48000, 1);
  // The view still has two channels while the port now carries one.
  expect_both(kRootHandle, 0, 1, ZR_ERR_CHANNELS);
  tree.set_format(48000, kStereo, kSpeakerIds, 640);
  // The request matches the 640-frame format, but bus_init gave the port room for kBlockFrames
  // only, hence this error and not ZR_ERR_RANGE.
  expect_both(kRootHandle, 0, 640, ZR_ERR_BLOCKSIZE);
}

}  // namespace
}  // namespace talvo::test
