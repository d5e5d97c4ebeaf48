#include "tools/render/header.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace talvo {
namespace {

// No header promises centuries of sound: a count this large means that it did not say.
constexpr int64_t kMostFrames = int64_t{1} << 48;

// The unsigned number in `bytes` bytes at `at`, once the head reaches it.
std::optional<uint64_t> number(std::string_view head, size_t at, size_t bytes, bool big_endian) {
  if (at + bytes > head.size()) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    value = value << 8 | static_cast<uint8_t>(head[at + (big_endian ? i : bytes - 1 - i)]);
  }
  return value;
}

// How a container lays out its chunks, each a name and then the size of what follows.
struct container_layout {
  size_t first;       // where the first chunk starts
  size_t name_bytes;  // Wave64 names a chunk by a GUID, which starts with the four letters of the others
  size_t size_bytes;
  bool big_endian;
  size_t sized_header;  // how much of the chunk's own header its size counts
  size_t alignment;
};
constexpr container_layout kRiff = {12, 4, 4, false, 0, 2};  // WAV and RF64
constexpr container_layout kAiff = {12, 4, 4, true, 0, 2};
constexpr container_layout kWave64 = {40, 16, 8, false, 24, 8};
constexpr container_layout kCaf = {8, 4, 8, true, 0, 1};

struct chunk {
  size_t at;       // where what it holds starts
  uint64_t bytes;  // what its size says it holds
  size_t size_at;  // where it says so
};

// The chunk named `name`, once the head reaches its header.
std::optional<chunk> find(std::string_view head, const container_layout& layout, std::string_view name) {
  const size_t header = layout.name_bytes + layout.size_bytes;
  for (size_t at = layout.first; at + header <= head.size();) {
    const uint64_t size = *number(head, at + layout.name_bytes, layout.size_bytes, layout.big_endian);
    const uint64_t bytes = size - std::min<uint64_t>(size, layout.sized_header);
    if (head.substr(at, 4) == name) return chunk{at + header, bytes, at + layout.name_bytes};
    if (bytes >= head.size()) break;
    at = (at + header + bytes + layout.alignment - 1) / layout.alignment * layout.alignment;
  }
  return std::nullopt;
}

// The bytes of a frame, as a WAV or Wave64 format chunk gives them, or 0.
uint64_t block_align(std::string_view head, const container_layout& layout) {
  const std::optional<chunk> format = find(head, layout, "fmt ");
  return format ? number(head, format->at + 12, 2, false).value_or(0) : 0;
}

// A program that writes a WAV file into a pipe leaves a size that stands for none: nothing, all that
// 32 bits hold, or, for sox, the whole frames within 2 GiB less 4 KiB.
bool wav_gives_no_length(std::string_view head) {
  constexpr uint64_t kSoxStreamBytes = 0x7FFFF000;
  const std::optional<chunk> data = find(head, kRiff, "data");
  if (!data) return false;
  const uint64_t block = block_align(head, kRiff);
  const uint64_t sox = block == 0 ? 0 : kSoxStreamBytes - kSoxStreamBytes % block;
  return data->bytes == 0 || data->bytes == UINT32_MAX || (sox != 0 && data->bytes == sox);
}

// sox leaves as many whole frames as fit in 0x7F000000 bytes; ffmpeg leaves none, which holds a stream to
// nothing.
bool aiff_gives_no_length(std::string_view head) {
  const std::optional<chunk> common = find(head, kAiff, "COMM");
  if (!common) return false;
  const uint64_t channels = number(head, common->at, 2, true).value_or(0);
  const std::optional<uint64_t> frames = number(head, common->at + 2, 4, true);
  const uint64_t block = channels * ((number(head, common->at + 6, 2, true).value_or(0) + 7) / 8);
  return block != 0 && frames == 0x7F000000 / block;
}

told_length counted(uint64_t frames) {
  return frames < static_cast<uint64_t>(kMostFrames)
             ? told_length{told_length::kFrames, static_cast<int64_t>(frames)}
             : told_length{told_length::kStreamed};
}

told_length wave64_length(std::string_view head) {
  const std::optional<chunk> data = find(head, kWave64, "data");
  const uint64_t block = block_align(head, kWave64);
  if (!data || block == 0) return {told_length::kDecoders};
  return counted(data->bytes / block);
}

// A data chunk of -1 bytes runs to the end of the file.
told_length caf_length(std::string_view head) {
  const std::optional<chunk> description = find(head, kCaf, "desc");
  const std::optional<chunk> data = find(head, kCaf, "data");
  if (!description || !data) return {told_length::kDecoders};
  if (data->bytes == UINT64_MAX) return {told_length::kStreamed};
  const uint64_t packet_bytes = number(head, description->at + 16, 4, true).value_or(0);
  const uint64_t packet_frames = number(head, description->at + 20, 4, true).value_or(0);
  // Compressed packets vary in size, and their count is elsewhere.
  if (head.substr(description->at + 8, 4) != "lpcm" || packet_bytes == 0 || data->bytes < 4) {
    return {told_length::kDecoders};
  }
  return counted((data->bytes - 4) / packet_bytes * packet_frames);  // after a count of edits
}

// A text header. Its count of the samples in each channel is left out by sox when it writes into a pipe,
// and then libsndfile reads what there is.
told_length nist_length(std::string_view head) {
  constexpr std::string_view kCount = "\nsample_count -i ";
  const size_t at = head.find(kCount);
  if (at == std::string_view::npos || at > head.find("\nend_head")) return {told_length::kDecoders};
  uint64_t frames = 0;
  const char* const digits = head.data() + at + kCount.size();
  std::from_chars(digits, head.data() + head.size(), frames);
  return counted(frames);
}

// Where an MP3's frames start, after the tag that may come first, once the head reaches the tag's header.
std::optional<uint64_t> mpeg_frames_start(std::string_view head) {
  if (!head.starts_with("ID3")) return 0;
  if (head.size() < 10) return std::nullopt;
  uint64_t bytes = 0;
  for (size_t i = 6; i < 10; ++i) bytes = bytes << 7 | (head[i] & 0x7F);
  return 10 + bytes + ((head[5] & 0x10) != 0 ? 10 : 0);  // the tag's header, and a footer if it has one
}

// Whether an MP3's first frame holds its encoder's count of frames, in a Xing, Info or VBRI header.
bool counts_mpeg_frames(std::string_view frames) {
  size_t sync = 0;
  while (sync + 4 <= frames.size() &&
         !(static_cast<uint8_t>(frames[sync]) == 0xFF && (frames[sync + 1] & 0xE0) == 0xE0)) {
    ++sync;
  }
  if (sync + 4 > frames.size()) return false;
  const bool mpeg1 = (frames[sync + 1] >> 3 & 3) == 3;
  const bool mono = (frames[sync + 3] >> 6 & 3) == 3;
  const size_t side_information = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::string_view frame = frames.substr(sync);
  const size_t xing = 4 + side_information;
  if (frame.substr(xing, 4) == "Xing" || frame.substr(xing, 4) == "Info") {
    return (number(frame, xing + 4, 4, true).value_or(0) & 1) != 0;  // its frame count is there
  }
  return frame.substr(4 + 32, 4) == "VBRI";
}

// The first packet of an Ogg stream, which says what the stream holds, once the head has all of the page
// that holds it.
std::optional<std::string_view> first_ogg_packet(std::string_view head) {
  constexpr size_t kPageHeader = 27;  // then a byte for each segment, which gives its length
  if (!head.starts_with("OggS") || head.size() < kPageHeader) return std::nullopt;
  const size_t segments = static_cast<uint8_t>(head[kPageHeader - 1]);
  if (head.size() < kPageHeader + segments) return std::nullopt;
  size_t bytes = 0;
  for (size_t i = 0; i < segments; ++i) bytes += static_cast<uint8_t>(head[kPageHeader + i]);
  if (head.size() < kPageHeader + segments + bytes) return std::nullopt;
  return head.substr(kPageHeader + segments, bytes);
}

// FLAC's comments, and the vendor's name before their count, each come after its little-endian length.
uint32_t mask_in_comments(std::string_view comments) {
  constexpr std::string_view kName = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
  size_t next = 0;
  const auto word = [&] {
    const uint64_t value = number(comments, next, 4, false).value_or(0);
    next += 4;
    return value;
  };
  const auto field = [&] {
    const uint64_t bytes = word();
    const std::string_view text = next <= comments.size() ? comments.substr(next, bytes) : "";
    next += bytes;
    return text;
  };
  field();  // the vendor's name
  for (uint64_t count = word(); count > 0 && next < comments.size(); --count) {
    const std::string_view comment = field();
    const auto same = [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; };
    if (comment.size() > kName.size() && std::ranges::equal(comment.substr(0, kName.size()), kName, same)) {
      return static_cast<uint32_t>(
          std::strtoul(std::string(comment.substr(kName.size())).c_str(), nullptr, 16));
    }
  }
  return 0;
}

struct size_patch {
  size_t at;
  uint64_t value;
  size_t bytes;
  bool big_endian;
};

// What to write over sizes that libsndfile would misread, for a file of `file_bytes`.
std::vector<size_patch> patches(std::string_view head, uint64_t file_bytes) {
  // libsndfile takes an empty data chunk at its word, but trims the largest size to what the file holds.
  if (head.starts_with("RIFF")) {
    const std::optional<chunk> data = find(head, kRiff, "data");
    if (data && data->bytes == 0) return {{data->size_at, UINT32_MAX, 4, false}};
  }
  // RF64 keeps its sizes in a chunk of their own: the whole file's, then the data's.
  if (head.starts_with("RF64")) {
    const std::optional<chunk> sizes = find(head, kRiff, "ds64");
    const std::optional<chunk> data = find(head, kRiff, "data");
    if (sizes && data && number(head, sizes->at + 8, 8, false) == 0u) {
      return {{sizes->at, file_bytes - 8, 8, false}, {sizes->at + 8, file_bytes - data->at, 8, false}};
    }
  }
  // It refuses a data chunk of -1 bytes, or of more than the file holds.
  if (head.starts_with("caff")) {
    const std::optional<chunk> data = find(head, kCaf, "data");
    if (data && data->bytes > file_bytes - std::min<uint64_t>(file_bytes, data->at)) {
      return {{data->size_at, file_bytes - data->at, 8, true}};
    }
  }
  return {};
}

}  // namespace

int64_t believable(int64_t frames) { return frames >= 0 && frames < kMostFrames ? frames : -1; }

told_length length_told(std::string_view head, int format) {
  switch (format) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return {wav_gives_no_length(head) ? told_length::kStreamed : told_length::kDecoders};
    case SF_FORMAT_AIFF:
      return {aiff_gives_no_length(head) ? told_length::kStreamed : told_length::kDecoders};
    case SF_FORMAT_W64:
      return wave64_length(head);
    case SF_FORMAT_CAF:
      return caf_length(head);
    case SF_FORMAT_NIST:
      return nist_length(head);
    case SF_FORMAT_AVR:
      return counted(number(head, 26, 4, true).value_or(0));
    default:
      return {told_length::kDecoders};
  }
}

bool wave64_floats_named_as_speakers(std::string_view head) {
  constexpr uint64_t kExtensible = 0xFFFE;
  constexpr uint64_t kFloats = 3;  // the first field of the samples' GUID
  const std::optional<chunk> format = find(head, kWave64, "fmt ");
  return format && number(head, format->at, 2, false) == kExtensible &&
         number(head, format->at + 24, 4, false) == kFloats &&
         head.substr(format->at + 28, 12) == kSampleGuidRest;
}

bool guessed_mpeg_length(std::string_view head, int descriptor) {
  const std::optional<uint64_t> start = mpeg_frames_start(head);
  // libsndfile knows an MP3 that it reads from a descriptor only by its tag.
  if (!head.starts_with("ID3") || !start) return false;
  std::string frames(256, '\0');  // enough for the first frame's header and any count's
  const ssize_t bytes = pread(descriptor, frames.data(), frames.size(), static_cast<off_t>(*start));
  frames.resize(static_cast<size_t>(std::max<ssize_t>(bytes, 0)));
  return !counts_mpeg_frames(frames);
}

bool header_complete(std::string_view head) {
  if (head.starts_with("RIFF")) return find(head, kRiff, "data").has_value();
  if (head.starts_with("FORM")) return find(head, kAiff, "SSND").has_value();
  if (head.starts_with("riff")) return find(head, kWave64, "data").has_value();
  if (head.starts_with("OggS")) return first_ogg_packet(head).has_value();
  return head.size() >= 4;
}

std::string as_bytes(uint64_t value, size_t bytes, bool big_endian) {
  std::string written(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i)
    written[big_endian ? bytes - 1 - i : i] = static_cast<char>(value >> 8 * i);
  return written;
}

bool misread(std::string_view head, uint64_t file_bytes) { return !patches(head, file_bytes).empty(); }

void mend(int descriptor, std::string_view head) {
  struct stat status {};
  fstat(descriptor, &status);
  for (const auto& [at, value, bytes, big_endian] : patches(head, static_cast<uint64_t>(status.st_size))) {
    const std::string written = as_bytes(value, bytes, big_endian);
    if (pwrite(descriptor, written.data(), bytes, static_cast<off_t>(at)) != static_cast<ssize_t>(bytes))
      return;
  }
}

std::optional<int> opus_mapping_family(std::string_view head) {
  const std::optional<std::string_view> packet = first_ogg_packet(head);
  constexpr size_t kFamilyAt = 18;
  if (!packet || !packet->starts_with("OpusHead") || packet->size() <= kFamilyAt) return std::nullopt;
  return static_cast<uint8_t>((*packet)[kFamilyAt]);
}

uint32_t flac_channel_mask(int descriptor) {
  constexpr uint8_t kComments = 4;  // the type of a metadata block
  constexpr uint8_t kLast = 0x80;   // the flag of the last block
  char magic[4];
  if (pread(descriptor, magic, 4, 0) != 4 || std::string_view(magic, 4) != "fLaC") return 0;
  uint8_t block[4];  // its type, then its length in 24 bits, big-endian
  for (off_t at = 4; pread(descriptor, block, 4, at) == 4;) {
    const size_t bytes = size_t{block[1]} << 16 | size_t{block[2]} << 8 | block[3];
    if ((block[0] & ~kLast) == kComments) {
      std::string comments(bytes, '\0');
      const bool whole = pread(descriptor, comments.data(), bytes, at + 4) == static_cast<ssize_t>(bytes);
      return whole ? mask_in_comments(comments) : 0;
    }
    if ((block[0] & kLast) != 0) break;
    at += static_cast<off_t>(4 + bytes);
  }
  return 0;
}

}  // namespace talvo
