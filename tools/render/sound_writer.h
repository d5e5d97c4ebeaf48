// Sound files written from streams of interleaved floats, through FFmpeg's muxers and encoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/sound_file.h"

struct AVCodec;

namespace talvo {

// How the output holds its samples. kUsual is what its format does best for every reader.
enum class sample_format { kUsual, kInt16, kInt24, kInt32, kFloat };
inline constexpr std::pair<const char*, sample_format> kSampleFormatNames[] = {
    {"16", sample_format::kInt16},
    {"24", sample_format::kInt24},
    {"32", sample_format::kInt32},
    {"float", sample_format::kFloat},
};

// What each format holds where no sample format is asked for, as the help says it: "float, .flac 24".
std::string usual_sample_formats();

// Refuses a name or a sample format that cannot be written, naming those that can.
void check_output(const std::filesystem::path& path, sample_format samples);

// Until Commit a file has another name, so a failure leaves any older file as it was, and then it takes the
// place of what the name leads to, with its mode, owner and group. Integers are clipped, and counted.
// Standard output gets a WAV stream, whose header gives no length.
class SoundWriter {
 public:
  // `frames` is how many are to come, or -1 if nobody knows.
  SoundWriter(const std::filesystem::path& path, sample_format samples, int rate, stream_layout layout,
              int64_t frames);
  ~SoundWriter();

  void Write(std::span<const float> samples);
  void Commit();
  // The samples beyond full scale that integers could not hold.
  uint64_t Clipped() const { return clipped_; }
  // Whether the format could have held floats instead, which nothing clips.
  bool TakesFloats() const { return takes_floats_; }
  // Whether the file holds the channels in Vorbis' order, which its readers put back into that of the
  // speakers, as ffmpeg does, and sox and libsndfile do not.
  bool InVorbisOrder() const { return in_vorbis_order_; }

  struct encoder;  // FFmpeg's state, and the descriptor that it writes to

 private:
  // The unfinished file, beside what the name leads to.
  void Create();
  // `muxer` is libavformat's name, and `rf64` its WAV muxer's option, if any.
  void Open(const char* muxer, const char* rf64, const AVCodec& codec, sample_format chosen, int rate,
            stream_layout layout);
  void Discard();
  // Hands the encoder `frames` of what is pending, or, if none, tells it that the sound has ended.
  void Encode(size_t frames);
  void Check(int status) const;

  std::filesystem::path path_;        // as the user named it
  std::filesystem::path unfinished_;  // beside the file that it replaces
  std::filesystem::path target_;
  std::unique_ptr<encoder> encoder_;
  uint64_t room_;  // for samples, in bytes
  uint64_t sample_bytes_;
  bool integers_;
  bool takes_floats_;
  bool in_vorbis_order_;
  uint64_t clipped_ = 0;
  std::vector<float> pending_;  // until the encoder takes a whole frame of them
};

// Removes the unfinished output, if there is one. Safe in a signal handler.
void remove_unfinished_output();

}  // namespace talvo
