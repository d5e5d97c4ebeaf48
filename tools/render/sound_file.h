// What the reader and the writer of sound files share: how masks name the speakers, and how failures are
// told. Failures are thrown as std::runtime_error. A path of "-" is standard input or output.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvo/stream_layout.h"

namespace talvo {

// "A, B or C", as the messages list what may be given, or "A, B and C".
std::string listed(const std::vector<std::string>& words, const char* last = "or");

// The speakers that a channel mask names by its bits, which WAV files define up to the top back right; Talvo
// knows them all, and plays the heights on the speakers beneath them.
inline constexpr int kMaskSpeakers = 18;

// The speaker of each channel, as bits of a mask or -1 for none; empty if a file names none.
using channel_speakers = std::vector<int>;

// In a mask the channels follow the bits, even those that Talvo does not know.
inline channel_speakers of_mask(uint32_t mask, size_t channels) {
  channel_speakers speakers;
  for (int bit = 0; bit < 32 && speakers.size() < channels; ++bit) {
    if ((mask >> bit & 1) != 0) speakers.push_back(bit < kMaskSpeakers ? bit : -1);
  }
  speakers.resize(channels, -1);
  return speakers;
}

[[noreturn]] inline void fail(const char* action, const std::filesystem::path& path,
                              const std::string& reason) {
  throw std::runtime_error(std::string("cannot ") + action + ' ' + path.string() + ": " + reason);
}

inline std::string system_error() { return std::strerror(errno); }

// Enough of a file's start for any header that is read here, and the chunks by which a stream is copied.
inline constexpr size_t kHeadBytes = size_t{1} << 16;

// Up to `bytes` of a file from `at`: fewer where it ends, none where it cannot be read.
inline std::string read_at(int descriptor, size_t bytes, uint64_t at = 0) {
  std::string read(bytes, '\0');
  read.resize(static_cast<size_t>(
      std::max<ssize_t>(pread(descriptor, read.data(), bytes, static_cast<off_t>(at)), 0)));
  return read;
}

// False, with errno set, if the descriptor takes only some of the bytes.
inline bool write_all(int descriptor, const void* data, size_t bytes) {
  for (size_t written = 0; written < bytes;) {
    const ssize_t more = write(descriptor, static_cast<const char*>(data) + written, bytes - written);
    if (more < 0) return false;
    written += static_cast<size_t>(more);
  }
  return true;
}

}  // namespace talvo
