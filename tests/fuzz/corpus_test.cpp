// Replays inputs that the fuzzer has found. A broken promise aborts, and the sanitizers watch for the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(Corpus, Replays) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TALVO_CORPUS)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    replayed += !bytes.empty();
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
