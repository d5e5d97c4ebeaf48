#include "tools/render/sound_file.h"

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

// libsndfile's name for each bit of a channel mask, which Talvo knows up to the side pair.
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
    SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT,
    SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT,
    SF_CHANNEL_MAP_TOP_REAR_CENTER,
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

// The bits of the speakers that formats name by the order of their channels.
enum speaker_bit : int { kFL, kFR, kFC, kLFE, kBL, kBR, kFLC, kFRC, kBC, kSL, kSR };

// Where a format fixes the speakers by the count of channels, from one to eight, as FLAC does.
using channel_orders = int[8][8];
constexpr channel_orders kFlacOrders = {
    {kFC},
    {kFL, kFR},
    {kFL, kFR, kFC},
    {kFL, kFR, kBL, kBR},
    {kFL, kFR, kFC, kBL, kBR},
    {kFL, kFR, kFC, kLFE, kBL, kBR},
    {kFL, kFR, kFC, kLFE, kBC, kSL, kSR},
    {kFL, kFR, kFC, kLFE, kBL, kBR, kSL, kSR},
};
// Vorbis, and Opus in its mapping family 1, put the centre between the front pair and the LFE last.
constexpr channel_orders kVorbisOrders = {
    {kFC},
    {kFL, kFR},
    {kFL, kFC, kFR},
    {kFL, kFR, kBL, kBR},
    {kFL, kFC, kFR, kBL, kBR},
    {kFL, kFC, kFR, kBL, kBR, kLFE},
    {kFL, kFC, kFR, kSL, kSR, kBC, kLFE},
    {kFL, kFC, kFR, kSL, kSR, kBL, kBR, kLFE},
};

// The speaker of each channel, as bits of a mask or -1 for none; empty if a file names none.
using channel_speakers = std::vector<int>;

channel_speakers in_order(const channel_orders& orders, size_t channels) {
  if (channels == 0 || channels > std::size(orders)) return {};
  return {orders[channels - 1], orders[channels - 1] + channels};
}

// In a mask the channels follow the bits, even those that Talvo does not know.
channel_speakers of_mask(uint32_t mask, size_t channels) {
  channel_speakers speakers;
  for (int bit = 0; bit < 32 && speakers.size() < channels; ++bit) {
    if ((mask >> bit & 1) != 0) speakers.push_back(bit < std::ssize(kSpeakers) ? bit : -1);
  }
  speakers.resize(channels, -1);
  return speakers;
}

// As Talvo takes a mask of 0: a lone centre, 7.1 for eight channels, and otherwise the lowest bits.
channel_speakers of_wav_without_mask(size_t channels) {
  for (const stream_layout layout : {kLayoutMono, kLayout71}) {
    if (channels == layout.channels) return of_mask(layout.mask, channels);
  }
  return of_mask(UINT32_MAX, channels);
}

int bit_of(int speaker) {
  switch (speaker) {  // libsndfile's other names for the same speakers
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_FRONT_CENTER:
      return kFC;
    case SF_CHANNEL_MAP_FRONT_LEFT:
      return kFL;
    case SF_CHANNEL_MAP_FRONT_RIGHT:
      return kFR;
    default:
      const int* const known = std::ranges::find(kSpeakers, speaker);
      return known == std::end(kSpeakers) ? -1 : static_cast<int>(known - kSpeakers);
  }
}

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

[[noreturn]] void fail(const char* action, const fs::path& path, const std::string& reason) {
  throw std::runtime_error(std::string("cannot ") + action + ' ' + path.string() + ": " + reason);
}

// libsndfile's words without its "Error : " or "System error : " and its full stop, to follow ours.
std::string plain(std::string reason) {
  if (const size_t colon = reason.find(" : "); colon != std::string::npos) reason.erase(0, colon + 3);
  if (reason.ends_with('.')) reason.pop_back();
  return reason;
}

std::string system_error() { return std::strerror(errno); }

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

// Opens a file as if it went on for ever: after its own bytes it holds nothing, but for zeros at the far
// end, where a decoder looks for a tag. Its own position, where another decoder may read, stays where it is.
SNDFILE* open_endless(endless_file& opened, SF_INFO& info) {
  constexpr sf_count_t kZeros = 4096;
  static SF_VIRTUAL_IO endless{
      .get_filelen = [](void* user) { return static_cast<endless_file*>(user)->length; },
      .seek =
          [](sf_count_t offset, int whence, void* user) {
            auto& file = *static_cast<endless_file*>(user);
            return file.position = offset + (whence == SEEK_SET   ? 0
                                             : whence == SEEK_CUR ? file.position
                                                                  : file.length);
          },
      .read =
          [](void* data, sf_count_t bytes, void* user) {
            auto& file = *static_cast<endless_file*>(user);
            sf_count_t got = std::clamp<sf_count_t>(file.length - file.position, 0, bytes);
            if (file.position < file.length - kZeros) {
              got = std::max<sf_count_t>(
                  pread(file.descriptor, data, static_cast<size_t>(bytes), file.position), 0);
            } else {
              std::memset(data, 0, static_cast<size_t>(got));
            }
            file.position += got;
            return got;
          },
      .write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
      .tell = [](void* user) { return static_cast<endless_file*>(user)->position; },
  };
  return sf_open_virtual(&endless, SFM_READ, &info, &opened);
}

// libsndfile trims a header's count to what the file holds. Told that the file never ends, it gives the
// header's own count: what a truncated file promised, or, for a format that it reads to the end, more than
// is believable. -1 if it cannot tell.
int64_t promised_frames(int descriptor) {
  endless_file header{descriptor, sf_count_t{1} << 62};
  SF_INFO info{};
  SNDFILE* const opened = open_endless(header, info);
  if (opened) sf_close(opened);
  return opened ? info.frames : -1;
}

// Enough of a file's start for any header that is read here, and the chunks by which a stream is copied.
constexpr size_t kHeadBytes = size_t{1} << 16;

// Whether the decoder reads the format from a pipe as well as from a file. These it does, as the tests try;
// FLAC, CAF and RF64, among others, it must seek in.
bool streams(std::string_view head) {
  constexpr std::string_view kStreamingMagic[] = {
      "RIFF",  // WAV
      "FORM",  // AIFF
      ".snd",  // AU
      "riff",  // Wave64
      "OggS",  // Vorbis and Opus
  };
  return std::ranges::any_of(kStreamingMagic,
                             [&](std::string_view magic) { return head.starts_with(magic); });
}

// The first bytes in a pipe, left there for the decoder: as far as the header's sizes, or all that the
// writer gives before it stops or the pipe is full. Nothing if the file is no pipe.
std::string peek(int descriptor) {
  const int capacity = fcntl(descriptor, F_GETPIPE_SZ);
  int copy[2];
  if (capacity <= 0 || pipe2(copy, O_CLOEXEC) != 0) return "";
  fcntl(copy[1], F_SETPIPE_SZ, capacity);
  std::string head;
  for (;;) {
    const ssize_t bytes = tee(descriptor, copy[1], static_cast<size_t>(capacity), 0);  // waits for the first
    if (bytes <= 0) break;
    head.resize(static_cast<size_t>(bytes));
    if (read(copy[0], head.data(), head.size()) != bytes) break;
    pollfd writer{.fd = descriptor, .events = POLLIN};
    if (header_complete(head) || bytes >= capacity ||
        (poll(&writer, 1, 0) == 1 && (writer.revents & POLLHUP) != 0))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // for the rest of what the writer is writing
  }
  close(copy[0]);
  close(copy[1]);
  return head;
}

std::string start_of(int descriptor) {
  std::string head(kHeadBytes, '\0');
  head.resize(static_cast<size_t>(std::max<ssize_t>(pread(descriptor, head.data(), head.size(), 0), 0)));
  return head;
}

// False, with errno set, if the descriptor takes only some of the bytes.
bool write_all(int descriptor, const void* data, size_t bytes) {
  for (size_t written = 0; written < bytes;) {
    const ssize_t more = write(descriptor, static_cast<const char*>(data) + written, bytes - written);
    if (more < 0) return false;
    written += static_cast<size_t>(more);
  }
  return true;
}

// Copies the rest of a stream into an unnamed file that the decoder may seek in; it takes as much of the
// disk as the stream holds, and vanishes with the program.
int spool(int stream, const fs::path& path) {
  std::error_code absent;
  const fs::path folder = fs::temp_directory_path(absent);
  if (absent) {
    std::string named = "/tmp";  // where the standard library looks, unless one of these names a folder
    for (const char* const variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
      if (const char* const value = std::getenv(variable)) {
        named = std::string(variable) + '=' + value;
        break;
      }
    }
    fail("read", path, named + " is no folder to copy it into: " + absent.message());
  }
  int copy = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (copy < 0) {  // a file system without unnamed files
    std::string name = (folder / "talvo-render-XXXXXX").string();
    copy = mkostemp(name.data(), O_CLOEXEC);
    if (copy >= 0) unlink(name.c_str());
  }
  if (copy < 0) fail("read", path, "no temporary file to seek in: " + system_error());
  std::vector<char> chunk(kHeadBytes);
  for (ssize_t bytes; (bytes = read(stream, chunk.data(), chunk.size())) != 0;) {
    if (bytes < 0) fail("read", path, system_error());
    if (!write_all(copy, chunk.data(), static_cast<size_t>(bytes))) {
      fail("read", path, "no room to hold it for seeking: " + system_error());
    }
  }
  lseek(copy, 0, SEEK_SET);
  return copy;
}

// What the file says of its speakers, by its mask or its format's order, if anything.
channel_speakers named_speakers(SNDFILE* file, const SF_INFO& info, int descriptor, std::string_view head) {
  const size_t channels = static_cast<size_t>(info.channels);
  channel_speakers speakers(channels);
  // libsndfile leaves the map undefined for a layout that it knows only by its name, as ffmpeg's 5.1 in AIFF.
  // A map of speakers that a mask cannot name, as an ambisonic file's, names none.
  if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, speakers.data(), bytes_of(speakers)) == SF_TRUE &&
      std::ranges::all_of(speakers,
                          [](int speaker) { return speaker >= 0 && speaker < SF_CHANNEL_MAP_MAX; })) {
    std::ranges::transform(speakers, speakers.begin(), bit_of);
    if (std::ranges::any_of(speakers, [](int bit) { return bit >= 0; })) return speakers;
  }
  const int samples = info.format & SF_FORMAT_SUBMASK;
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
      if (const uint32_t mask = flac_channel_mask(descriptor)) return of_mask(mask, channels);
      return in_order(kFlacOrders, channels);
    case SF_FORMAT_OGG:
      if (const std::optional<int> family = opus_mapping_family(head);
          samples == SF_FORMAT_VORBIS || (samples == SF_FORMAT_OPUS && (family == 0 || family == 1))) {
        return in_order(kVorbisOrders, channels);
      }
      return {};
    default:
      return {};
  }
}

struct placement {
  stream_layout layout;
  std::vector<size_t> order;  // the file's channel for each of the layout's; empty if they are the same
};

// The channels that have a speaker of their own in the order of their bits, then the others.
placement place(const channel_speakers& speakers) {
  std::array<int, std::size(kSpeakers)> channel_of;
  channel_of.fill(-1);
  std::vector<size_t> unplaced;
  for (size_t channel = 0; channel < speakers.size(); ++channel) {
    const int bit = speakers[channel];
    if (bit >= 0 && channel_of[bit] < 0) {
      channel_of[bit] = static_cast<int>(channel);
    } else {
      unplaced.push_back(channel);
    }
  }
  placement placed{{static_cast<uint32_t>(speakers.size()), 0}, {}};
  for (size_t bit = 0; bit < channel_of.size(); ++bit) {
    if (channel_of[bit] < 0) continue;
    placed.layout.mask |= 1u << bit;
    placed.order.push_back(static_cast<size_t>(channel_of[bit]));
  }
  placed.order.insert(placed.order.end(), unplaced.begin(), unplaced.end());
  if (std::ranges::is_sorted(placed.order)) placed.order.clear();
  return placed;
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

std::string listed(const std::vector<std::string>& words, const char* last) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == words.size() ? std::string(" ") + last + ' ' : ", ") + words[i];
  }
  return list;
}

SoundReader::SoundReader(const fs::path& path) : path_(path) {
  int descriptor = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) fail("read", path_, system_error());
  struct stat status {};
  fstat(descriptor, &status);
  if (S_ISDIR(status.st_mode)) fail("read", path_, "it is a folder");
  bool seekable = S_ISREG(status.st_mode);
  std::string head = seekable ? start_of(descriptor) : peek(descriptor);
  if (head.empty() && (seekable || S_ISFIFO(status.st_mode))) fail("read", path_, "it is empty");
  if ((!seekable && !head.empty() && !streams(head)) ||
      misread(head, seekable ? static_cast<uint64_t>(status.st_size) : UINT64_MAX)) {
    const int copy = spool(descriptor, path_);
    if (descriptor != STDIN_FILENO) close(descriptor);
    descriptor = copy;
    seekable = true;
    head = start_of(copy);
    mend(copy, head);
  }
  // In an MP3 whose first frame holds no count, libsndfile stops where its decoder guesses the end to be,
  // by the bit rate of the first frames and the length of the file, which may fall far short. In a file
  // without end it reads on to the end of the stream.
  const bool guessed = seekable && guessed_mpeg_length(head, descriptor);
  if (guessed) {
    // Beyond any file read here, and yet within the decoder's counts.
    endless_ = std::make_unique<endless_file>(endless_file{descriptor, sf_count_t{1} << 40});
    file_.reset(open_endless(*endless_, info_));
  } else {
    file_.reset(sf_open_fd(descriptor, SFM_READ, &info_, /*close_desc=*/descriptor != STDIN_FILENO));
  }
  if (!file_) fail("read", path_, plain(sf_strerror(nullptr)));
  channel_speakers speakers = named_speakers(file_.get(), info_, descriptor, head);
  names_speakers_ = !speakers.empty();
  if (!names_speakers_) speakers = of_wav_without_mask(static_cast<size_t>(info_.channels));
  placement placed = place(speakers);
  layout_ = placed.layout;
  order_ = std::move(placed.order);
  floats_as_integers_ = (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64 &&
                        (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_32 &&
                        wave64_floats_named_as_speakers(head);

  // An MP3's count is its encoder's, and exact, or else a guess.
  const int format = info_.format & SF_FORMAT_TYPEMASK;
  const told_length told = guessed                    ? told_length{told_length::kGuessed}
                           : format == SF_FORMAT_MPEG ? told_length{told_length::kFrames, info_.frames}
                                                      : length_told(head, format);
  switch (told.kind) {
    case told_length::kStreamed:  // a file holds all of the stream
      promised_ = seekable ? believable(info_.frames) : -1;
      break;
    case told_length::kGuessed:  // promises nothing
      break;
    case told_length::kFrames:
      promised_ = told.frames;
      break;
    case told_length::kDecoders:
      // From a pipe libsndfile believes the header; from a file it trims the header's count to what it
      // holds.
      promised_ = std::max(believable(info_.frames), seekable ? believable(promised_frames(descriptor)) : -1);
      break;
  }
}

SoundReader::~SoundReader() {
  file_.reset();  // before the file that it reads
  if (endless_ && endless_->descriptor != STDIN_FILENO) close(endless_->descriptor);
}

sf_count_t SoundReader::ReadSamples(std::span<float> samples) {
  if (!floats_as_integers_) return sf_read_float(file_.get(), samples.data(), std::ssize(samples));
  integers_.resize(samples.size());
  const sf_count_t count = sf_read_int(file_.get(), integers_.data(), std::ssize(integers_));
  std::transform(integers_.begin(), integers_.begin() + count, samples.begin(),
                 [](int bits) { return std::bit_cast<float>(bits); });
  return count;
}

size_t SoundReader::Read(std::span<float> samples) {
  const sf_count_t count = failure_.empty() ? ReadSamples(samples) : 0;
  if (sf_error(file_.get()) != SF_ERR_NO_ERROR) failure_ = plain(sf_strerror(file_.get()));
  const size_t frames = static_cast<size_t>(count) / static_cast<size_t>(info_.channels);
  std::fill(samples.begin() + static_cast<ptrdiff_t>(frames * info_.channels), samples.end(), 0.0f);
  if (!order_.empty()) {
    for (size_t frame = 0; frame < frames; ++frame) {
      const std::span<float> channels = samples.subspan(frame * order_.size(), order_.size());
      frame_.assign(channels.begin(), channels.end());
      for (size_t channel = 0; channel < order_.size(); ++channel) {
        channels[channel] = frame_[order_[channel]];
      }
    }
  }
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
