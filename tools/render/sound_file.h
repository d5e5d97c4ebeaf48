// Sound files as streams of interleaved floats with a channel mask. Failures are thrown as
// std::runtime_error. A path of "-" is standard input or output.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "talvo/stream_layout.h"

namespace talvo {

struct sound_file_closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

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

// How the output holds its samples, as libsndfile names them. kUsual is what its format does best: floats,
// or else the widest integers.
enum class sample_format {
  kUsual = 0,
  kInt16 = SF_FORMAT_PCM_16,
  kInt24 = SF_FORMAT_PCM_24,
  kInt32 = SF_FORMAT_PCM_32,
  kFloat = SF_FORMAT_FLOAT,
};
inline constexpr std::pair<const char*, sample_format> kSampleFormatNames[] = {
    {"16", sample_format::kInt16},
    {"24", sample_format::kInt24},
    {"32", sample_format::kInt32},
    {"float", sample_format::kFloat},
};

// "A, B or C", as the messages list what may be given, or "A, B and C".
std::string listed(const std::vector<std::string>& words, const char* last = "or");

// Refuses a name or a sample format that cannot be written, naming those that can.
void check_output(const std::filesystem::path& path, sample_format samples, stream_layout layout);

// Until Commit a file has another name, so a failure leaves any older file as it was. Integers are clipped,
// and counted. Standard output gets a WAV stream, whose header gives no length.
class SoundWriter {
 public:
  // Libsndfile writes the header, or, where it cannot name the speakers in it or cannot write it into a
  // pipe, only the samples after one of ours.
  enum class Header { kLibsndfile, kStreamedWav, kWave64 };
  struct raw_output {
    int descriptor = -1;
    uint64_t header_bytes = 0;
    uint64_t bytes = 0;  // of samples
    int error = 0;       // the first that writing met
  };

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
  // Whether the output says which speakers its channels are for, as its format may not for every layout.
  bool NamesSpeakers() const { return names_speakers_; }

 private:
  void Discard();
  [[noreturn]] void Abandon(const std::string& reason);
  std::string Failure(const char* libsndfile_reason) const;

  std::filesystem::path path_;
  std::filesystem::path unfinished_;
  Header header_ = Header::kLibsndfile;
  raw_output raw_;
  std::unique_ptr<SNDFILE, sound_file_closer> file_;
  uint64_t room_;  // for samples, in bytes
  uint64_t sample_bytes_;
  bool integers_;
  bool takes_floats_;
  uint64_t clipped_ = 0;
  bool names_speakers_ = true;
  std::vector<size_t> order_;  // the layout's channel for each of the file's; empty if they are the same
  std::vector<float> reordered_;
};

// Removes the unfinished output, if there is one. Safe in a signal handler.
void remove_unfinished_output();

}  // namespace talvo
