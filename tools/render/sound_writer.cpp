#include "tools/render/sound_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/render/header.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

constexpr char kTooLong[] = "it cannot hold more than 4 GiB: name it .w64 or .rf64";

struct container {
  const char* extension;
  const char* name;
  int format;
  uint64_t most_bytes = UINT64_MAX;  // of samples
  SoundWriter::Header header = SoundWriter::Header::kLibsndfile;
  const channel_orders* order = nullptr;  // if the format names the speakers by the order of the channels
};

// Leaves room for the header within the 32-bit sizes.
constexpr uint64_t kFourGiB = (uint64_t{1} << 32) - (1 << 16);

// In the order of the list that a refusal shows. A WAV file turns into RF64 only if it outgrows 4 GiB.
constexpr container kContainers[] = {
    {".wav", "WAV", SF_FORMAT_RF64},
    {.extension = ".flac", .name = "FLAC", .format = SF_FORMAT_FLAC, .order = &kFlacOrders},
    {.extension = ".ogg", .name = "Ogg Vorbis", .format = SF_FORMAT_OGG, .order = &kVorbisOrders},
    {".aiff", "AIFF", SF_FORMAT_AIFF, kFourGiB},
    {".aif", "AIFF", SF_FORMAT_AIFF, kFourGiB},
    {.extension = ".w64", .name = "Wave64", .format = SF_FORMAT_W64, .header = SoundWriter::Header::kWave64},
    {".rf64", "RF64", SF_FORMAT_RF64},
};
// What ffmpeg and sox read from a pipe, and what names the speakers.
constexpr container kStandardOutput = {
    .extension = "-", .name = "WAV", .format = SF_FORMAT_WAVEX, .header = SoundWriter::Header::kStreamedWav};

// The best first; a format that takes none of these has its own, like Vorbis.
constexpr int kUsualSampleFormats[] = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};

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

// The layout's channel for each of the format's, unless the format's order for the count has other speakers.
std::optional<std::vector<size_t>> layout_order(const channel_orders& orders, stream_layout layout) {
  uint32_t mask = 0;
  std::vector<size_t> order;
  for (const int bit : in_order(orders, layout.channels)) {
    mask |= 1u << bit;
    order.push_back(static_cast<size_t>(std::popcount(layout.mask & ((1u << bit) - 1))));
  }
  if (mask != layout.mask) return std::nullopt;
  return order;
}

// Some formats name only the speakers of layouts that they know.
bool name_speakers(SNDFILE* file, stream_layout layout) {
  std::vector<int> speakers;
  for (size_t bit = 0; bit < std::size(kSpeakers); ++bit) {
    if ((layout.mask >> bit & 1) != 0) speakers.push_back(kSpeakers[bit]);
  }
  return sf_command(file, SFC_SET_CHANNEL_MAP_INFO, speakers.data(), bytes_of(speakers)) == SF_TRUE;
}

// The body of a format chunk that names the speakers, WAVE_FORMAT_EXTENSIBLE.
std::string extensible_format(bool floats, uint64_t sample_bytes, int rate, stream_layout layout) {
  const uint64_t frame_bytes = layout.channels * sample_bytes;
  constexpr uint64_t kExtensible = 0xFFFE;
  constexpr uint64_t kExtensionBytes = 22;
  return as_bytes(kExtensible, 2) + as_bytes(layout.channels, 2) + as_bytes(static_cast<uint64_t>(rate), 4) +
         as_bytes(static_cast<uint64_t>(rate) * frame_bytes, 4) + as_bytes(frame_bytes, 2) +
         as_bytes(8 * sample_bytes, 2) + as_bytes(kExtensionBytes, 2) + as_bytes(8 * sample_bytes, 2) +
         as_bytes(layout.mask, 4) +
         // The GUID of the samples' kind, IEEE floats or integers.
         as_bytes(floats ? 3 : 1, 4) + std::string(kSampleGuidRest);
}

// Wave64 names its chunks by GUIDs, and its sizes are 64 bits from the start of a chunk.
constexpr size_t kWave64ChunkHeader = 24;
constexpr off_t kWave64SizeAt = 16;  // the whole file's

std::string wave64_id(std::string_view name) {
  return std::string(name) + std::string("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
}

// The sizes that give no length are those of a stream. Those of Wave64 are put in once the samples are in.
std::string header_for(SoundWriter::Header header, const std::string& body) {
  if (header == SoundWriter::Header::kStreamedWav) {
    const std::string none = as_bytes(UINT32_MAX, 4);
    return "RIFF" + none + "WAVEfmt " + as_bytes(body.size(), 4) + body + "data" + none;
  }
  return std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16) + as_bytes(0, 8) +
         wave64_id("wave") + wave64_id("fmt ") + as_bytes(kWave64ChunkHeader + body.size(), 8) + body +
         wave64_id("data") + as_bytes(0, 8);
}

// libsndfile writes the samples in one run from the start, so it never seeks.
SF_VIRTUAL_IO raw_output_io = {
    .get_filelen = [](void* opened) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<SoundWriter::raw_output*>(opened)->bytes);
    },
    .seek = [](sf_count_t, int, void* opened) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<SoundWriter::raw_output*>(opened)->bytes);
    },
    .read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; },
    .write = [](const void* data, sf_count_t bytes, void* opened) -> sf_count_t {
      auto& output = *static_cast<SoundWriter::raw_output*>(opened);
      if (!write_all(output.descriptor, data, static_cast<size_t>(bytes))) {
        output.error = errno;
        return 0;
      }
      output.bytes += static_cast<uint64_t>(bytes);
      return bytes;
    },
    .tell = [](void* opened) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<SoundWriter::raw_output*>(opened)->bytes);
    },
};

// What a signal handler removes: the name of the file being written, or null.
std::atomic<const char*> unfinished_output = nullptr;

}  // namespace

void check_output(const fs::path& path, sample_format samples, stream_layout layout) {
  choose(path, samples, layout);
  if (path == "-" && isatty(STDOUT_FILENO)) fail("write", "-", "standard output is a terminal");
}

SoundWriter::SoundWriter(const fs::path& path, sample_format samples, int rate, stream_layout layout,
                         int64_t frames) {
  const auto [kind, format] = choose(path, samples, layout);
  const int sample_type = format & SF_FORMAT_SUBMASK;
  sample_bytes_ = sample_type == SF_FORMAT_PCM_16 ? 2 : sample_type == SF_FORMAT_PCM_24 ? 3 : 4;
  integers_ =
      sample_type == SF_FORMAT_PCM_16 || sample_type == SF_FORMAT_PCM_24 || sample_type == SF_FORMAT_PCM_32;
  room_ = kind.most_bytes;
  takes_floats_ = writable(kind.format | SF_FORMAT_FLOAT, layout.channels);
  // libsndfile, and sox through it, would take floats in a Wave64 header that names the speakers for
  // integers.
  header_ =
      kind.header == Header::kWave64 && sample_type == SF_FORMAT_FLOAT ? Header::kLibsndfile : kind.header;
  path_ = path == "-" ? "-" : fs::weakly_canonical(path);
  if (frames >= 0 && static_cast<uint64_t>(frames) * layout.channels * sample_bytes_ > room_) {
    fail("write", path_, kTooLong);
  }

  if (path_ != "-") {
    // Renaming would replace even a device or a read-only file.
    if (fs::exists(path_) && (!fs::is_regular_file(path_) || access(path_.c_str(), W_OK) != 0)) {
      fail("write", path_, "it is not a writable file");
    }
    unfinished_ = path_.string() + ".unfinished-" + std::to_string(getpid());
    unfinished_output = unfinished_.c_str();
  }
  SF_INFO info{.samplerate = rate, .channels = static_cast<int>(layout.channels), .format = format};
  if (header_ == Header::kLibsndfile) {
    file_.reset(sf_open(unfinished_.c_str(), SFM_WRITE, &info));
  } else {
    raw_.descriptor = path_ == "-"
                          ? STDOUT_FILENO
                          : open(unfinished_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const std::string header =
        header_for(header_, extensible_format(!integers_, sample_bytes_, rate, layout));
    raw_.header_bytes = header.size();
    if (raw_.descriptor < 0 || !write_all(raw_.descriptor, header.data(), header.size())) {
      Abandon(system_error());
    }
    info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | sample_type;
    file_.reset(sf_open_virtual(&raw_output_io, SFM_WRITE, &info, &raw_));
  }
  if (!file_) Abandon(plain(sf_strerror(nullptr)));
  if (kind.extension == std::string(".wav"))
    sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

  if (kind.order) {
    const std::optional<std::vector<size_t>> order = layout_order(*kind.order, layout);
    names_speakers_ = order.has_value();
    if (order && !std::ranges::is_sorted(*order)) order_ = *order;
  } else if (header_ == Header::kLibsndfile) {
    names_speakers_ = name_speakers(file_.get(), layout);
  }
  // Without being told, a reader takes one channel for mono and two for stereo.
  names_speakers_ |= layout == kLayoutMono || layout == kLayoutStereo;
}

SoundWriter::~SoundWriter() { Discard(); }

void SoundWriter::Discard() {
  file_.reset();
  if (raw_.descriptor > STDOUT_FILENO) close(raw_.descriptor);
  raw_.descriptor = -1;
  if (unfinished_.empty()) return;
  std::error_code already_renamed;
  fs::remove(unfinished_, already_renamed);
  unfinished_output = nullptr;
}

void SoundWriter::Abandon(const std::string& reason) {
  Discard();
  fail("write", path_, reason);
}

void SoundWriter::Write(std::span<const float> samples) {
  const uint64_t bytes = samples.size() * sample_bytes_;
  if (bytes > room_) fail("write", path_, kTooLong);
  room_ -= bytes;
  if (integers_)
    clipped_ += std::ranges::count_if(samples, [](float sample) { return std::abs(sample) > 1; });
  if (!order_.empty()) {
    reordered_.resize(samples.size());
    for (size_t at = 0; at < samples.size(); at += order_.size()) {
      for (size_t channel = 0; channel < order_.size(); ++channel) {
        reordered_[at + channel] = samples[at + order_[channel]];
      }
    }
    samples = reordered_;
  }
  if (sf_write_float(file_.get(), samples.data(), std::ssize(samples)) != std::ssize(samples)) {
    fail("write", path_, Failure(sf_strerror(file_.get())));
  }
}

// Where libsndfile writes through us, it knows only that the bytes did not go.
std::string SoundWriter::Failure(const char* libsndfile_reason) const {
  return raw_.error != 0 ? std::strerror(raw_.error) : plain(libsndfile_reason);
}

void SoundWriter::Commit() {
  if (const int error = sf_close(file_.release())) fail("write", path_, Failure(sf_error_number(error)));
  if (header_ == Header::kWave64) {
    // The sizes count the chunks' own headers. The samples, the last chunk, need no padding to 8 bytes.
    const std::string file_bytes = as_bytes(raw_.header_bytes + raw_.bytes, 8);
    const std::string data_bytes = as_bytes(kWave64ChunkHeader + raw_.bytes, 8);
    if (pwrite(raw_.descriptor, file_bytes.data(), 8, kWave64SizeAt) != 8 ||
        pwrite(raw_.descriptor, data_bytes.data(), 8, static_cast<off_t>(raw_.header_bytes - 8)) != 8) {
      fail("write", path_, system_error());
    }
  }
  if (raw_.descriptor > STDOUT_FILENO) {
    const int closed = close(std::exchange(raw_.descriptor, -1));
    if (closed != 0) fail("write", path_, system_error());
  }
  if (!unfinished_.empty()) fs::rename(unfinished_, path_);
}

void remove_unfinished_output() {
  if (const char* const name = unfinished_output.load()) unlink(name);
}

}  // namespace talvo
