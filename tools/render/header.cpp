#include "tools/render/header.h"

#include <algorithm>
#include <optional>
#include <string>

namespace talvo {
namespace {

// No header promises centuries of sound: a count this large means that it did not say.
constexpr uint64_t kMostFrames = uint64_t{1} << 48;

// The unsigned number in `bytes` bytes at `at`, once the head reaches it.
std::optional<uint64_t> number(std::string_view head, size_t at, size_t bytes, bool big_endian) {
  if (at > head.size() || bytes > head.size() - at) return std::nullopt;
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

// The layout of a WAV, RF64 or Wave64 file; null for others.
const container_layout* wave_layout(std::string_view head) {
  if (head.starts_with("riff")) return &kWave64;
  for (const std::string_view magic : {"RIFF", "RF64", "BW64"}) {
    if (head.starts_with(magic)) return &kRiff;
  }
  return nullptr;
}

struct chunk {
  size_t at;       // where what it holds starts
  uint64_t bytes;  // what its size says it holds
};

// The chunk named `name`, once the head reaches its header. A size that runs past the head ends the search.
std::optional<chunk> find(std::string_view head, const container_layout& layout, std::string_view name) {
  const size_t header = layout.name_bytes + layout.size_bytes;
  for (size_t at = layout.first; header <= head.size() - std::min(head.size(), at);) {
    const uint64_t size = *number(head, at + layout.name_bytes, layout.size_bytes, layout.big_endian);
    const uint64_t bytes = size - std::min<uint64_t>(size, layout.sized_header);
    if (head.substr(at, 4) == name) return chunk{at + header, bytes};
    if (bytes >= head.size()) break;
    at = (at + header + bytes + layout.alignment - 1) / layout.alignment * layout.alignment;
  }
  return std::nullopt;
}

told_length counted(uint64_t frames) {
  return frames < kMostFrames ? told_length{told_length::kFrames, static_cast<int64_t>(frames)}
                              : told_length{told_length::kStreamed};
}

// The bytes of a frame of integers or floats, as a WAV or Wave64 format chunk gives them; 0 for other
// samples, whose blocks hold many frames.
uint64_t pcm_block(std::string_view head, const container_layout& layout) {
  constexpr uint64_t kIntegers = 1, kFloats = 3, kExtensible = 0xFFFE;
  const std::optional<chunk> format = find(head, layout, "fmt ");
  if (!format) return 0;
  uint64_t tag = number(head, format->at, 2, false).value_or(0);
  if (tag == kExtensible) tag = number(head, format->at + 24, 2, false).value_or(0);  // the samples' GUID
  return tag == kIntegers || tag == kFloats ? number(head, format->at + 12, 2, false).value_or(0) : 0;
}

told_length frames_of(uint64_t bytes, uint64_t block) {
  return block == 0 ? told_length{told_length::kLibrary} : counted(bytes / block);
}

// A program that writes a WAV file into a pipe leaves a size that stands for none: all that 32 bits hold,
// for sox the whole frames within 2 GiB less 4 KiB, or nothing, with nothing for the file's size either. A
// data chunk of nothing in a file whose size counts more chunks is empty.
told_length wav_length(std::string_view head) {
  constexpr uint64_t kSoxStreamBytes = 0x7FFFF000;
  const std::optional<chunk> data = find(head, kRiff, "data");
  if (!data) return {told_length::kLibrary};
  const uint64_t block = pcm_block(head, kRiff);
  const uint64_t riff_bytes = number(head, 4, 4, false).value_or(0);
  const bool sox = block != 0 && data->bytes == kSoxStreamBytes - kSoxStreamBytes % block;
  if (data->bytes == UINT32_MAX || sox || (data->bytes == 0 && (riff_bytes == 0 || riff_bytes == UINT32_MAX)))
    return {told_length::kStreamed};
  return frames_of(data->bytes, block);
}

// RF64 keeps its sizes in a chunk of their own: the whole file's, then the data's, which ffmpeg leaves at 0
// in a pipe.
told_length rf64_length(std::string_view head) {
  const std::optional<chunk> sizes = find(head, kRiff, "ds64");
  const std::optional<uint64_t> data_bytes = sizes ? number(head, sizes->at + 8, 8, false) : std::nullopt;
  if (!data_bytes) return {told_length::kLibrary};
  if (*data_bytes == 0) return {told_length::kStreamed};
  return frames_of(*data_bytes, pcm_block(head, kRiff));
}

told_length wave64_length(std::string_view head) {
  const std::optional<chunk> data = find(head, kWave64, "data");
  if (!data) return {told_length::kLibrary};
  return frames_of(data->bytes, pcm_block(head, kWave64));
}

// sox leaves as many whole frames as fit in 0x7F000000 bytes; ffmpeg leaves none, which the demuxer takes
// for a stream as it is.
told_length aiff_length(std::string_view head) {
  const std::optional<chunk> common = find(head, kAiff, "COMM");
  if (!common) return {told_length::kLibrary};
  const uint64_t channels = number(head, common->at, 2, true).value_or(0);
  const std::optional<uint64_t> frames = number(head, common->at + 2, 4, true);
  const uint64_t block = channels * ((number(head, common->at + 6, 2, true).value_or(0) + 7) / 8);
  const bool sox = block != 0 && frames == 0x7F000000 / block;
  return {sox || number(head, 4, 4, true) == 0u ? told_length::kStreamed : told_length::kLibrary};
}

// A data chunk of -1 bytes runs to the end of the file.
told_length caf_length(std::string_view head) {
  const std::optional<chunk> description = find(head, kCaf, "desc");
  const std::optional<chunk> data = find(head, kCaf, "data");
  if (!description || !data) return {told_length::kLibrary};
  if (data->bytes == UINT64_MAX) return {told_length::kStreamed};
  const uint64_t packet_bytes = number(head, description->at + 16, 4, true).value_or(0);
  const uint64_t packet_frames = number(head, description->at + 20, 4, true).value_or(0);
  // Compressed packets vary in size, and their count is elsewhere.
  if (head.substr(std::min(description->at + 8, head.size()), 4) != "lpcm" || packet_bytes == 0 ||
      data->bytes < 4) {
    return {told_length::kLibrary};
  }
  return counted((data->bytes - 4) / packet_bytes * packet_frames);  // after a count of edits
}

// Apple's names for the speakers, which it numbers from 1. A layout's surround pair is the back pair, unless
// it has a rear pair too, which is then the back pair, and the surround pair the side pair.
enum apple_label : int {
  L = 1,
  R,
  C,
  LFE,
  Ls,
  Rs,
  Lc,
  Rc,
  Cs,
  Lsd,
  Rsd,
  Ts,
  Vhl,
  Vhc,
  Vhr,
  Tbl,
  Tbc,
  Tbr,
  Rls = 33,
  Rrs
};

int bit_of_label(uint32_t label, bool rear_pair) {
  constexpr int kBits[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  if (rear_pair && (label == Ls || label == Rs)) return label == Ls ? 9 : 10;
  if (label == Rls || label == Rrs) return label == Rls ? 4 : 5;
  return label < std::size(kBits) ? kBits[label] : -1;
}

// Layouts by their tag, whose number of channels is in its low 16 bits, where the order is not that of the
// speakers' bits, or the library takes their surround pair for the side pair.
struct apple_layout {
  uint32_t tag;
  std::vector<int> labels;
};
const apple_layout kAppleLayouts[] = {
    {108 << 16 | 4, {L, R, Ls, Rs}},                   // quadraphonic
    {132 << 16 | 4, {L, R, Ls, Rs}},                   // ITU 2.2
    {117 << 16 | 5, {L, R, C, Ls, Rs}},                // MPEG 5.0 A
    {121 << 16 | 6, {L, R, C, LFE, Ls, Rs}},           // MPEG 5.1 A
    {109 << 16 | 5, {L, R, Rls, Rrs, C}},              // pentagonal
    {110 << 16 | 6, {L, R, Rls, Rrs, C, Cs}},          // hexagonal
    {111 << 16 | 8, {L, R, Rls, Rrs, C, Cs, Ls, Rs}},  // octagonal
    {114 << 16 | 3, {C, L, R}},                        // MPEG 3.0 B
    {116 << 16 | 4, {C, L, R, Cs}},                    // MPEG 4.0 B
    {118 << 16 | 5, {L, R, Ls, Rs, C}},                // MPEG 5.0 B
    {119 << 16 | 5, {L, C, R, Ls, Rs}},                // MPEG 5.0 C
    {120 << 16 | 5, {C, L, R, Ls, Rs}},                // MPEG 5.0 D
    {122 << 16 | 6, {L, R, Ls, Rs, C, LFE}},           // MPEG 5.1 B
    {123 << 16 | 6, {L, C, R, Ls, Rs, LFE}},           // MPEG 5.1 C
    {124 << 16 | 6, {C, L, R, Ls, Rs, LFE}},           // MPEG 5.1 D
    {127 << 16 | 8, {C, Lc, Rc, L, R, Ls, Rs, LFE}},   // MPEG 7.1 B
    // Not MPEG 7.1 C (128), under which ffmpeg writes a WAV file's 7.1, as it reads it.
    {129 << 16 | 8, {L, R, Ls, Rs, C, LFE, Lc, Rc}},   // Emagic's 7.1
    {138 << 16 | 5, {L, R, Ls, Rs, LFE}},              // DVD 18
    {139 << 16 | 6, {L, R, Ls, Rs, C, Cs}},            // AudioUnit 6.0
    {140 << 16 | 7, {L, R, Ls, Rs, C, Rls, Rrs}},      // AudioUnit 7.0
    {141 << 16 | 6, {C, L, R, Ls, Rs, Cs}},            // AAC 6.0
    {142 << 16 | 7, {C, L, R, Ls, Rs, Cs, LFE}},       // AAC 6.1
    {143 << 16 | 7, {C, L, R, Ls, Rs, Rls, Rrs}},      // AAC 7.0
    {144 << 16 | 8, {C, Lc, Rc, L, R, Ls, Rs, LFE}},   // AAC 7.1
    {145 << 16 | 8, {C, L, R, Ls, Rs, Rls, Rrs, Cs}},  // AAC octagonal
    {148 << 16 | 7, {L, R, Ls, Rs, C, Lc, Rc}},        // AudioUnit 7.0 front
    {150 << 16 | 3, {L, C, R}},                        // AC-3 3.0
    {151 << 16 | 4, {L, C, R, Cs}},                    // AC-3 3.1
    {152 << 16 | 4, {L, C, R, LFE}},                   // AC-3 3.0.1
    {153 << 16 | 4, {L, R, Cs, LFE}},                  // AC-3 2.1.1
    {154 << 16 | 5, {L, C, R, Cs, LFE}},               // AC-3 3.1.1
    {156 << 16 | 7, {L, R, C, Ls, Rs, Rls, Rrs}},      // E-AC-3 7.0 A
};

std::vector<int> speakers_of(const std::vector<uint32_t>& labels) {
  const bool rear_pair = std::ranges::find(labels, uint32_t{Rls}) != labels.end();
  std::vector<int> speakers;
  for (const uint32_t label : labels) speakers.push_back(bit_of_label(label, rear_pair));
  return speakers;
}

}  // namespace

uint32_t extensible_mask(std::string_view head) {
  constexpr uint64_t kExtensible = 0xFFFE;
  constexpr size_t kMaskAt = 20, kMaskBytes = 4;
  const container_layout* const layout = wave_layout(head);
  if (!layout) return 0;
  const std::optional<chunk> format = find(head, *layout, "fmt ");
  if (!format || format->bytes < kMaskAt + kMaskBytes || number(head, format->at, 2, false) != kExtensible) {
    return 0;
  }
  return static_cast<uint32_t>(number(head, format->at + kMaskAt, kMaskBytes, false).value_or(0));
}

std::vector<int> apple_speakers(std::string_view head) {
  constexpr uint32_t kByDescriptions = 0;
  constexpr size_t kDescriptionBytes = 20;  // a label, flags and three coordinates
  std::optional<chunk> layout;
  if (head.starts_with("caff")) layout = find(head, kCaf, "chan");
  if (head.starts_with("FORM")) layout = find(head, kAiff, "CHAN");
  const std::optional<uint64_t> tag = layout ? number(head, layout->at, 4, true) : std::nullopt;
  if (!tag) return {};
  std::vector<uint32_t> labels;
  if (*tag == kByDescriptions) {
    const uint64_t count = std::min<uint64_t>(number(head, layout->at + 8, 4, true).value_or(0), 64);
    for (size_t at = layout->at + 12; labels.size() < count; at += kDescriptionBytes) {
      const std::optional<uint64_t> label = number(head, at, 4, true);
      if (!label) return {};
      labels.push_back(static_cast<uint32_t>(*label));
    }
  } else {
    const auto known = std::ranges::find(kAppleLayouts, *tag, &apple_layout::tag);
    if (known == std::end(kAppleLayouts)) return {};
    labels.assign(known->labels.begin(), known->labels.end());
  }
  return speakers_of(labels);
}

told_length length_told(std::string_view head) {
  const std::string_view magic = head.substr(0, 4);
  if (magic == "RIFF") return wav_length(head);
  if (magic == "RF64" || magic == "BW64") return rf64_length(head);
  if (magic == "riff") return wave64_length(head);
  if (magic == "FORM") return aiff_length(head);
  if (magic == "caff") return caf_length(head);
  if (magic == "2BIT") return counted(number(head, 26, 4, true).value_or(0));  // AVR
  return {told_length::kLibrary};
}

std::vector<std::pair<size_t, std::string>> mends(std::string_view head, uint64_t file_bytes) {
  constexpr uint64_t kFar = uint64_t{1} << 60;  // beyond any stream, and within the demuxer's sums
  if (head.starts_with("RF64") || head.starts_with("BW64")) {
    const std::optional<chunk> sizes = find(head, kRiff, "ds64");
    if (sizes && number(head, sizes->at + 8, 8, false) == 0u) {
      return {{sizes->at, as_bytes(kFar, 8)}, {sizes->at + 8, as_bytes(kFar, 8)}};
    }
  }
  // ffmpeg leaves the largest size in Wave64's, which it refuses. In a file, its demuxer seeks past the data
  // chunk, and fails where that is further than the file system holds: a size past the file's end is cut to
  // it.
  if (head.starts_with("riff")) {
    const std::optional<chunk> data = find(head, kWave64, "data");
    if (data && (data->bytes >= kFar || data->bytes > file_bytes - std::min(file_bytes, data->at))) {
      const uint64_t end = std::clamp<uint64_t>(file_bytes, data->at, kFar);
      return {{data->at - 8, as_bytes(end - data->at + 24, 8)}};
    }
  }
  if (head.starts_with("FORM") && number(head, 4, 4, true) == 0u) {
    const std::optional<chunk> sound = find(head, kAiff, "SSND");
    if (sound && sound->bytes == 0) {
      const uint64_t end = std::clamp<uint64_t>(file_bytes, sound->at, UINT32_MAX);
      return {{4, as_bytes(end - 8, 4, true)}, {sound->at - 4, as_bytes(end - sound->at, 4, true)}};
    }
  }
  return {};
}

uint64_t mpeg_frames_at(std::string_view head) {
  if (!head.starts_with("ID3") || head.size() < 10) return 0;
  uint64_t tag_bytes = 0;  // with 7 bits in each byte of the size
  for (size_t i = 6; i < 10; ++i) tag_bytes = tag_bytes << 7 | (head[i] & 0x7F);
  return tag_bytes + 10 + ((head[5] & 0x10) != 0 ? 10 : 0);  // the tag's header, and a footer if it has one
}

int64_t mpeg_padding(std::string_view frames) {
  const std::optional<uint64_t> header = number(frames, 0, 4, true);
  if (!header || (*header >> 21 & 0x7FF) != 0x7FF) return 0;
  const bool mpeg1 = (*header >> 19 & 3) == 3;
  const bool mono = (*header >> 6 & 3) == 3;
  const size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));  // after the side information
  const std::string_view name = frames.substr(std::min(xing, frames.size()), 4);
  if (name != "Xing" && name != "Info") return 0;
  const uint64_t flags = number(frames, xing + 4, 4, true).value_or(0);
  size_t encoder = xing + 8;
  for (const auto& [flag, bytes] :
       {std::pair{1, 4}, {2, 4}, {4, 100}, {8, 4}}) {  // frames, bytes, TOC, quality
    if ((flags & flag) != 0) encoder += bytes;
  }
  const std::string_view encoder_name = frames.substr(std::min(encoder, frames.size()), 4);
  if (encoder_name != "LAME" && encoder_name != "Lavf" && encoder_name != "Lavc") return 0;
  const uint64_t delays = number(frames, encoder + 21, 3, true).value_or(0);  // 12 bits before, 12 after
  return static_cast<int64_t>((delays >> 12) + (delays & 0xFFF));
}

bool has_sound_magic(std::string_view head) {
  constexpr std::string_view kMagic[] = {"RIFF", "RF64", "BW64", "riff", "FORM",
                                         "caff", "2BIT", "fLaC", "OggS", "wvpk"};
  return std::ranges::any_of(kMagic, [&](std::string_view magic) { return head.starts_with(magic); }) ||
         head.substr(std::min<size_t>(4, head.size()), 4) == "ftyp";
}

bool sound_first(std::string_view head) {
  const bool aiff = head.starts_with("FORM");
  const container_layout* const layout = aiff ? &kAiff : wave_layout(head);
  if (!layout) return false;
  const std::optional<chunk> sound = find(head, *layout, aiff ? "SSND" : "data");
  const std::optional<chunk> format = find(head, *layout, aiff ? "COMM" : "fmt ");
  return sound && (!format || format->at > sound->at);
}

std::optional<size_t> ogg_page_bytes(std::string_view stream, size_t at) {
  constexpr size_t kPageHeader = 27;  // then a byte for each segment, which gives its length
  if (stream.size() < at || stream.size() - at < kPageHeader || stream.compare(at, 4, "OggS") != 0) {
    return std::nullopt;
  }
  const size_t segments = static_cast<uint8_t>(stream[at + kPageHeader - 1]);
  if (stream.size() - at < kPageHeader + segments) return std::nullopt;
  size_t bytes = kPageHeader + segments;
  for (size_t i = 0; i < segments; ++i) bytes += static_cast<uint8_t>(stream[at + kPageHeader + i]);
  return bytes;
}

std::optional<ogg_page> ogg_page_ending(std::string_view tail) {
  constexpr size_t kGranuleAt = 6;
  constexpr uint8_t kLastPage = 4;
  for (size_t end = tail.size(); end > 0;) {
    const size_t at = tail.rfind("OggS", end - 1);
    if (at == std::string_view::npos) break;
    end = at;
    if (ogg_page_bytes(tail, at) != tail.size() - at) continue;
    int64_t granule = 0;
    for (size_t i = 8; i-- > 0;) granule = granule << 8 | static_cast<uint8_t>(tail[at + kGranuleAt + i]);
    return ogg_page{.last = (tail[at + 5] & kLastPage) != 0, .granule = granule};
  }
  return std::nullopt;
}

std::string as_bytes(uint64_t value, size_t bytes, bool big_endian) {
  std::string written(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i)
    written[big_endian ? bytes - 1 - i : i] = static_cast<char>(value >> 8 * i);
  return written;
}

}  // namespace talvo
