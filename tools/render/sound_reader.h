// Sound files read as streams of interleaved floats with a channel mask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/render/sound_file.h"

namespace talvo {

// A file that libsndfile reads through virtual I/O, as if it were `length` bytes long.
struct endless_file {
  int descriptor;
  sf_count_t length;
  sf_count_t position = 0;
};

// A pipe in a format that libsndfile must seek in is copied into a temporary file first; others are read
// as they come. The channels come in the order of their speakers' bits, whatever the file's own order, and
// those that name no speaker, or one that an earlier channel has, come last.
class SoundReader {
 public:
  explicit SoundReader(const std::filesystem::path& path);
  ~SoundReader();

  int Rate() const { return info_.samplerate; }
  // What the header promises, which a damaged or truncated file does not hold; -1 if it promises nothing,
  // as a header written into a pipe does not, or if the decoder could only guess, as it does for MP3.
  int64_t Frames() const { return promised_; }
  // Its mask never has more bits than there are channels, and has fewer if some channels name no speaker.
  stream_layout Layout() const { return layout_; }
  // Where the file has a channel of the layout, counting from 0.
  size_t FileChannel(size_t channel) const { return order_.empty() ? channel : order_[channel]; }
  // Whether the file says which speakers its channels are for, by a mask or by its format's order. If not,
  // they are taken for those of a WAV file without a mask.
  bool NamesSpeakers() const { return names_speakers_; }
  // Returns the whole frames read. Once they fall short, Failure() says why, if libsndfile knows.
  size_t Read(std::span<float> samples);
  const std::string& Failure() const { return failure_; }

 private:
  sf_count_t ReadSamples(std::span<float> samples);

  std::filesystem::path path_;
  std::unique_ptr<endless_file> endless_;  // what libsndfile reads, if not the file itself
  SF_INFO info_{};
  std::unique_ptr<SNDFILE, sound_file_closer> file_;
  int64_t promised_ = -1;
  std::string failure_;
  stream_layout layout_{};
  std::vector<size_t> order_;  // the file's channel for each of the layout's; empty if they are the same
  bool names_speakers_ = false;
  std::vector<float> frame_;
  bool floats_as_integers_ = false;  // which libsndfile hands over as their bits
  std::vector<int> integers_;
};

}  // namespace talvo
