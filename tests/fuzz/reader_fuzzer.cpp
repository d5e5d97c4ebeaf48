// Reads its input as a sound file: its header and its first samples, from a file and through a pipe. A
// refusal is a message; anything else that goes wrong the sanitizers see, or the fuzzer's time limit.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/render/sound_reader.h"

namespace talvo {
namespace {

constexpr size_t kReadFrames = 4096;
constexpr int kReads = 4;  // enough to pass the header and decode a few packets

void read_start(const std::string& path) {
  try {
    SoundReader reader(path);
    const stream_layout layout = reader.Layout();
    if (layout.channels == 0 || std::popcount(layout.mask) > static_cast<int>(layout.channels) ||
        reader.Rate() <= 0) {
      std::abort();  // a broken promise of the reader's
    }
    std::vector<float> samples(kReadFrames * layout.channels);
    for (int read = 0; read < kReads && reader.Read(samples) == kReadFrames;) ++read;
  } catch (const std::runtime_error&) {
  }
}

void from_file(std::span<const uint8_t> bytes) {
  const int file = memfd_create("input", MFD_CLOEXEC);
  if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  read_start("/proc/self/fd/" + std::to_string(file));
  close(file);
}

void through_pipe(std::span<const uint8_t> bytes) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  std::thread writer([&] {
    for (size_t written = 0; written < bytes.size();) {
      const ssize_t more = write(ends[1], bytes.data() + written, bytes.size() - written);
      if (more <= 0) break;  // the reader has stopped
      written += static_cast<size_t>(more);
    }
    close(ends[1]);
  });
  read_start("/proc/self/fd/" + std::to_string(ends[0]));
  close(ends[0]);
  writer.join();
}

}  // namespace
}  // namespace talvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ignoring = (std::signal(SIGPIPE, SIG_IGN), true);
  (void)ignoring;
  talvo::from_file({data, size});
  talvo::through_pipe({data, size});
  return 0;
}
