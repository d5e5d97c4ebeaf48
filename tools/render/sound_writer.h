// Sound files written from streams of interleaved floats.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/sound_file.h"

namespace talvo {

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
