#include "tools/render/sound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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
constexpr char kTooLong[] = "it cannot hold more than 4 GiB: name it .w64 or .rf64";

// No header promises centuries of sound: a count this large means that it did not say.
constexpr int64_t kMostFrames = int64_t{1} << 48;

struct container {
  const char* extension;
  const char* name;
  int format;
  uint64_t most_bytes = UINT64_MAX;  // of samples
};

// Leaves room for the header within the 32-bit sizes.
constexpr uint64_t kFourGiB = (uint64_t{1} << 32) - (1 << 16);

// In the order of the list that a refusal shows. A WAV file turns into RF64 only if it outgrows 4 GiB.
constexpr container kContainers[] = {
    {".wav", "WAV", SF_FORMAT_RF64},
    {".flac", "FLAC", SF_FORMAT_FLAC},
    {".ogg", "Ogg Vorbis", SF_FORMAT_OGG},
    {".aiff", "AIFF", SF_FORMAT_AIFF, kFourGiB},
    {".aif", "AIFF", SF_FORMAT_AIFF, kFourGiB},
    {".w64", "Wave64", SF_FORMAT_W64},
    {".rf64", "RF64", SF_FORMAT_RF64},
};
// The one that libsndfile writes to a pipe and reads back whole.
constexpr container kStandardOutput = {"-", "AU", SF_FORMAT_AU};

// The best first; a format that takes none of these has its own, like Vorbis.
constexpr int kUsualSampleFormats[] = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};

[[noreturn]] void fail(const char* action, const fs::path& path, const std::string& reason) {
  throw std::runtime_error(std::string("cannot ") + action + ' ' + path.string() + ": " + reason);
}

int bytes_of(const std::vector<int>& speakers) { return static_cast<int>(speakers.size() * sizeof(int)); }

bool writable(int format, size_t channels) {
  SF_INFO info{.samplerate = 48000, .channels = static_cast<int>(channels), .format = format};
  return sf_format_check(&info) == SF_TRUE;
}

// The best that libsndfile writes in the container, or 0.
int usual_format(const container& kind, size_t channels) {
  const int* const usual = std::ranges::find_if(
      kUsualSampleFormats, [&](int samples) { return writable(kind.format | samples, channels); });
  return usual == std::end(kUsualSampleFormats) ? 0 : kind.format | *usual;
}

// "A, B or C"
std::string listed(const std::vector<std::string>& words) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  return list;
}

struct output_choice {
  const container& kind;
  int format;
};

output_choice choose(const fs::path& path, sample_format samples, stream_layout layout) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  const container* kind = path == "-" ? &kStandardOutput : nullptr;
  for (const container& known : kContainers) {
    if (!kind && extension == known.extension) kind = &known;
  }
  if (!kind) {
    std::vector<std::string> names;
    for (const container& known : kContainers) {
      if (usual_format(known, 2) != 0) names.push_back(known.extension);
    }
    fail("write", path, "name it " + listed(names) + ", or - for standard output");
  }
  // Ogg puts the centre between the front pair, and libsndfile does not reorder.
  if (kind->format == SF_FORMAT_OGG && layout.channels > 2) fail("write", path, kWrongOrder);

  if (samples == sample_format::kUsual) {
    if (const int format = usual_format(*kind, layout.channels)) return {*kind, format};
    fail("write", path, "libsndfile cannot write " + std::string(kind->name));
  }
  if (writable(kind->format | static_cast<int>(samples), layout.channels)) {
    return {*kind, kind->format | static_cast<int>(samples)};
  }
  std::vector<std::string> names;
  for (const auto& [name, offered] : kSampleFormatNames) {
    if (writable(kind->format | static_cast<int>(offered), layout.channels)) names.push_back(name);
  }
  fail("write", path,
       std::string(kind->name) + " takes " +
           (names.empty() ? "no --sample-format" : "--sample-format " + listed(names)));
}

// libsndfile trims a header's count to what the file holds. Told that the file never ends, it gives the
// header's own count: what a truncated file promised. -1 if it cannot tell.
int64_t promised_frames(const fs::path& path) {
  std::error_code unknown;
  if (!fs::is_regular_file(path, unknown)) return -1;
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  SF_VIRTUAL_IO endless{
      .get_filelen = [](void*) -> sf_count_t { return sf_count_t{1} << 62; },
      .seek = [](sf_count_t offset, int whence, void* file) -> sf_count_t {
        return lseek(*static_cast<int*>(file), offset, whence);
      },
      .read = [](void* data, sf_count_t bytes, void* file) -> sf_count_t {
        return std::max<ssize_t>(read(*static_cast<int*>(file), data, bytes), 0);
      },
      .write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
      .tell = [](void* file) -> sf_count_t { return lseek(*static_cast<int*>(file), 0, SEEK_CUR); },
  };
  SF_INFO info{};
  SNDFILE* const file = sf_open_virtual(&endless, SFM_READ, &info, &descriptor);
  if (file) sf_close(file);
  close(descriptor);
  return file ? info.frames : -1;
}

int64_t believable(int64_t frames) { return frames >= 0 && frames < kMostFrames ? frames : -1; }

// What a signal handler removes: the name of the file being written, or null.
std::atomic<const char*> unfinished_output = nullptr;

}  // namespace

SoundReader::SoundReader(const fs::path& path) : path_(path), file_(sf_open(path.c_str(), SFM_READ, &info_)) {
  if (!file_) fail("read", path_, sf_strerror(nullptr));
  // Ogg puts the centre between the front pair, and libsndfile neither reorders that nor reports it.
  if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && info_.channels > 2)
    fail("read", path_, kWrongOrder);
  // Standard input redirected from a file has a header to ask again.
  const int64_t promised = believable(promised_frames(path == "-" ? "/dev/stdin" : path));
  promised_ = std::max(believable(info_.frames), promised);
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
  const sf_count_t count =
      failure_.empty() ? sf_read_float(file_.get(), samples.data(), std::ssize(samples)) : 0;
  if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
    failure_ = sf_strerror(file_.get());  // "Error : what happened."
    if (const size_t colon = failure_.find(" : "); colon != std::string::npos) failure_.erase(0, colon + 3);
    if (failure_.ends_with('.')) failure_.pop_back();
  }
  const size_t frames = static_cast<size_t>(count) / static_cast<size_t>(info_.channels);
  std::fill(samples.begin() + static_cast<ptrdiff_t>(frames * info_.channels), samples.end(), 0.0f);
  return frames;
}

void check_output(const fs::path& path, sample_format samples, stream_layout layout) {
  choose(path, samples, layout);
  if (path == "-" && isatty(STDOUT_FILENO)) fail("write", "-", "standard output is a terminal");
}

SoundWriter::SoundWriter(const fs::path& path, sample_format samples, int rate, stream_layout layout,
                         int64_t frames) {
  const auto [kind, format] = choose(path, samples, layout);
  const int sample_type = format & SF_FORMAT_SUBMASK;
  sample_bytes_ = sample_type == SF_FORMAT_PCM_16 ? 2 : sample_type == SF_FORMAT_PCM_24 ? 3 : 4;
  room_ = kind.most_bytes;
  path_ = path == "-" ? "-" : fs::weakly_canonical(path);
  if (frames >= 0 && static_cast<uint64_t>(frames) * layout.channels * sample_bytes_ > room_) {
    fail("write", path_, kTooLong);
  }

  SF_INFO info{.samplerate = rate, .channels = static_cast<int>(layout.channels), .format = format};
  if (path_ == "-") {
    file_.reset(sf_open("-", SFM_WRITE, &info));
  } else {
    // Renaming would replace even a device or a read-only file.
    if (fs::exists(path_) && (!fs::is_regular_file(path_) || access(path_.c_str(), W_OK) != 0)) {
      fail("write", path_, "it is not a writable file");
    }
    unfinished_ = path_.string() + ".unfinished-" + std::to_string(getpid());
    unfinished_output = unfinished_.c_str();
    file_.reset(sf_open(unfinished_.c_str(), SFM_WRITE, &info));
    if (!file_) unfinished_output = nullptr;
  }
  if (!file_) fail("write", path_, sf_strerror(nullptr));
  if (kind.extension == std::string(".wav"))
    sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

  std::vector<int> speakers;
  for (size_t bit = 0; bit < std::size(kSpeakers); ++bit) {
    if ((layout.mask >> bit & 1) != 0) speakers.push_back(kSpeakers[bit]);
  }
  sf_command(file_.get(), SFC_SET_CHANNEL_MAP_INFO, speakers.data(), bytes_of(speakers));
}

SoundWriter::~SoundWriter() {
  if (unfinished_.empty()) return;
  std::error_code already_renamed;
  fs::remove(unfinished_, already_renamed);
  unfinished_output = nullptr;
}

void SoundWriter::Write(std::span<const float> samples) {
  const uint64_t bytes = samples.size() * sample_bytes_;
  if (bytes > room_) fail("write", path_, kTooLong);
  room_ -= bytes;
  if (sf_write_float(file_.get(), samples.data(), std::ssize(samples)) != std::ssize(samples)) {
    fail("write", path_, sf_strerror(file_.get()));
  }
}

void SoundWriter::Commit() {
  if (const int error = sf_close(file_.release())) fail("write", path_, sf_error_number(error));
  if (!unfinished_.empty()) fs::rename(unfinished_, path_);
}

void remove_unfinished_output() {
  if (const char* const name = unfinished_output.load()) unlink(name);
}

}  // namespace talvo
