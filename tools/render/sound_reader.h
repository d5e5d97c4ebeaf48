// Sound files read as streams of interleaved floats with a channel mask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/sound_file.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace talvo {

struct byte_source;

struct av_closer {
  void operator()(AVIOContext* io) const;
  void operator()(AVFormatContext* format) const;
  void operator()(AVCodecContext* decoder) const;
  void operator()(AVFrame* frame) const;
  void operator()(AVPacket* packet) const;
  void operator()(SwrContext* converter) const;
};
template <typename T>
using av_pointer = std::unique_ptr<T, av_closer>;

// Read through FFmpeg's libraries, from a file or as the bytes come through a pipe; a pipe in a format whose
// demuxer must seek in it is copied into a temporary file first. The channels come in the order of their
// speakers' bits, whatever the file's own order, and those that name no speaker, or one that an earlier
// channel has, come last.
class SoundReader {
 public:
  explicit SoundReader(const std::filesystem::path& path);
  ~SoundReader();

  int Rate() const { return rate_; }
  // What the header promises, which a damaged or truncated file does not hold; -1 if it promises nothing,
  // as a header written into a pipe does not, or if the demuxer could only guess, as it does for an MP3
  // without a count. Once a file whose header counts its bytes has ended, -1 too: they tell whether it was
  // cut, and its count, of whole packets, may overshoot what the last holds.
  int64_t Frames() const { return promised_; }
  // The promise, where the input surely holds it: a file of samples that is as long as they take. Else -1,
  // as for a pipe, a file cut short, or compressed sound, which tells only as it is read.
  int64_t FramesHeld() const { return held_; }
  // Its mask never has more bits than there are channels, and has fewer if some channels name no speaker.
  stream_layout Layout() const { return layout_; }
  // Where the file has a channel of the layout, counting from 0.
  size_t FileChannel(size_t channel) const { return order_.empty() ? channel : order_[channel]; }
  // Whether the file says which speakers its channels are for. If not, they are taken for those of a WAV
  // file without a mask.
  bool NamesSpeakers() const { return names_speakers_; }
  // How many audio streams the file holds, and which of them is read, counting from 0.
  std::pair<int, int> SoundStreams() const;
  // Returns the whole frames read. Once they fall short, Failure() says why, if anything but the end of the
  // file does.
  size_t Read(std::span<float> samples);
  const std::string& Failure() const { return failure_; }

 private:
  void Open();
  int64_t Promise();
  bool Decode();
  bool Convert(const AVFrame* frame);
  void Trim(const AVFrame& frame);
  void End(int reason);

  std::filesystem::path path_;
  std::unique_ptr<byte_source> source_;
  av_pointer<AVIOContext> io_;  // which the demuxer reads from the source
  av_pointer<AVFormatContext> format_;
  av_pointer<AVCodecContext> decoder_;
  av_pointer<SwrContext> converter_;
  av_pointer<AVPacket> packet_;
  av_pointer<AVFrame> frame_;
  int stream_ = -1;
  bool analysed_ = false;  // by reading packets, where the header does not give the rate or the channels
  int rate_ = 0;
  int64_t promised_ = -1;
  int64_t held_ = -1;
  int64_t unread_ = -1;   // of the frames that the header promises, if no more are to be read; else -1
  uint64_t ends_at_ = 0;  // where the header says that the input ends, if it counts its bytes
  std::string failure_;
  stream_layout layout_{};
  std::vector<size_t> order_;  // the file's channel for each of the layout's; empty if they are the same
  bool names_speakers_ = false;
  // What the converter takes: each frame's sample format, rate and channel count.
  int converted_format_ = -1;
  int converted_rate_ = 0;
  int converted_channels_ = 0;
  std::vector<float> pending_;  // converted, and not yet read
  size_t pending_at_ = 0;
  bool vorbis_in_ogg_ = false;  // whose decoder leaves the reader to drop what is to be dropped
  int64_t vorbis_frames_ = 0;   // kept so far
  bool flushed_ = false;
  bool ended_ = false;
  std::vector<float> frame_samples_;
};

}  // namespace talvo
