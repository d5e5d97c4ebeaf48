#include "tools/render/sound_file.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo {
namespace {

namespace fs = std::filesystem;

// libsndfile's name for each bit of a channel mask.
constexpr int kSpeakers[] = {
    SF_CHANNEL_MAP_LEFT,
    SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
};

constexpr char kWrongOrder[] = "its channels are not in the order of a WAV file";

[[noreturn]] void fail(const char* action, const fs::path& path, const std::string& reason) {
  throw std::runtime_error(std::string("cannot ") + action + ' ' + path.string() + ": " + reason);
}

int bytes_of(const std::vector<int>& speakers) { return static_cast<int>(speakers.size() * sizeof(int)); }

}  // namespace

SoundReader::SoundReader(const fs::path& path) : path_(path), file_(sf_open(path.c_str(), SFM_READ, &info_)) {
  if (!file_) fail("read", path_, sf_strerror(nullptr));
  // Ogg puts the centre between the front pair, and libsndfile neither reorders that nor reports it.
  if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && info_.channels > 2)
    fail("read", path_, kWrongOrder);
}

stream_layout SoundReader::Layout() const {
  stream_layout layout{static_cast<uint32_t>(info_.channels), 0};
  std::vector<int> speakers(layout.channels);
  if (sf_command(file_.get(), SFC_GET_CHANNEL_MAP_INFO, speakers.data(), bytes_of(speakers)) != SF_TRUE) {
    return layout;
  }
  for (const int speaker : speakers) {
    const int* const known = std::ranges::find(kSpeakers, speaker);
    if (known == std::end(kSpeakers)) break;  // the rest are overhead or unnamed, and Talvo drops them
    const uint32_t bit = 1u << (known - kSpeakers);
    if (bit <= layout.mask) fail("read", path_, kWrongOrder);
    layout.mask |= bit;
  }
  return layout;
}

size_t SoundReader::Read(std::span<float> samples) {
  const sf_count_t count = sf_read_float(file_.get(), samples.data(), std::ssize(samples));
  if (sf_error(file_.get()) != SF_ERR_NO_ERROR) fail("read", path_, sf_strerror(file_.get()));
  return static_cast<size_t>(count);
}

SoundWriter::SoundWriter(const fs::path& path, int rate, stream_layout layout)
    : path_(fs::weakly_canonical(path)),
      unfinished_(path_.string() + ".unfinished-" + std::to_string(getpid())) {
  // Renaming would replace even a device or a read-only file.
  if (fs::exists(path_) && (!fs::is_regular_file(path_) || access(path_.c_str(), W_OK) != 0)) {
    fail("write", path_, "it is not a writable file");
  }
  SF_INFO info{.samplerate = rate,
               .channels = static_cast<int>(layout.channels),
               .format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT};
  file_.reset(sf_open(unfinished_.c_str(), SFM_WRITE, &info));
  if (!file_) fail("write", path_, sf_strerror(nullptr));
  sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);  // plain WAV below 4 GB

  std::vector<int> speakers;
  for (size_t bit = 0; bit < std::size(kSpeakers); ++bit) {
    if ((layout.mask >> bit & 1) != 0) speakers.push_back(kSpeakers[bit]);
  }
  sf_command(file_.get(), SFC_SET_CHANNEL_MAP_INFO, speakers.data(), bytes_of(speakers));
}

SoundWriter::~SoundWriter() {
  std::error_code already_renamed;
  fs::remove(unfinished_, already_renamed);
}

void SoundWriter::Write(std::span<const float> samples) {
  if (sf_write_float(file_.get(), samples.data(), std::ssize(samples)) != std::ssize(samples)) {
    fail("write", path_, sf_strerror(file_.get()));
  }
}

void SoundWriter::Commit() {
  if (const int error = sf_close(file_.release())) fail("write", path_, sf_error_number(error));
  fs::rename(unfinished_, path_);
}

}  // namespace talvo
