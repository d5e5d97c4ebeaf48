// Sound files as streams of interleaved floats with a channel mask. Failures are thrown as
// std::runtime_error.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "talvo/stream_layout.h"

namespace talvo {

struct sound_file_closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

class SoundReader {
 public:
  explicit SoundReader(const std::filesystem::path& path);

  int Rate() const { return info_.samplerate; }
  int64_t Frames() const { return info_.frames; }
  stream_layout Layout() const;  // the mask is 0 if the file has none
  // Returns the samples read, which fall short only at the end.
  size_t Read(std::span<float> samples);

 private:
  std::filesystem::path path_;
  SF_INFO info_{};
  std::unique_ptr<SNDFILE, sound_file_closer> file_;
};

// Writes a float WAV file. Until Commit it has another name, so a failure leaves any older file as it was.
class SoundWriter {
 public:
  SoundWriter(const std::filesystem::path& path, int rate, stream_layout layout);
  ~SoundWriter();

  void Write(std::span<const float> samples);
  void Commit();

 private:
  std::filesystem::path path_;
  std::filesystem::path unfinished_;
  std::unique_ptr<SNDFILE, sound_file_closer> file_;
};

}  // namespace talvo
