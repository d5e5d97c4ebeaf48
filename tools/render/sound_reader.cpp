#include "tools/render/sound_reader.h"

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

// Copies the rest of a stream into an unnamed file that the decoder may seek in; it takes as much of the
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

}  // namespace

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

}  // namespace talvo
