#include "tools/render/sound_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/render/header.h"

namespace talvo {

void av_closer::operator()(AVIOContext* io) const {
  av_freep(&io->buffer);
  avio_context_free(&io);
}
void av_closer::operator()(AVFormatContext* format) const { avformat_close_input(&format); }
void av_closer::operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
void av_closer::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void av_closer::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void av_closer::operator()(SwrContext* converter) const { swr_free(&converter); }

namespace {

namespace fs = std::filesystem;

// The demuxers read this much at a time.
constexpr int kBufferBytes = 1 << 16;
// Enough for the probe of a pipe's format, and for the headers that are mended.
constexpr size_t kProbeBytes = 4096;
// FFmpeg's decoders refuse more channels.
constexpr int kDecodedChannels = 512;
// Longer than any frame of a raw stream: FLAC's, the longest, hold at most 65535 samples of 32 bits for each
// of 8 channels.
constexpr uint64_t kLongestRun = 4 << 20;
// The longest Ogg page: its header, 255 segments of 255 bytes, and the segments' lengths.
constexpr size_t kOggPageBytes = 27 + 255 + 255 * 255;

}  // namespace

// What the demuxer reads: a descriptor from its start, of which the first bytes are kept for the sizes in
// the header, and the last ones for the end of an Ogg stream's last page. A pipe's first
// bytes are read before the demuxer, to know its format, and handed to it first.
struct byte_source {
  int descriptor = -1;
  bool owned = false;  // closed with the reader
  bool seekable = false;
  std::string head;  // at most kHeadBytes
  size_t given = 0;  // of a pipe's head, to the demuxer
  std::string tail;  // of the bytes read since the last seek
  uint64_t position = 0;
  std::vector<std::pair<size_t, std::string>> mends;  // given in place of the header's own bytes
  int error = 0;                                      // of the system, which ended the reading
  // A Creative Voice file's blocks, followed as they pass: where the next starts, 0 for no such file, and
  // whether one has ended the file.
  uint64_t next_block = 0;
  bool blocks_ended = false;
  bool ended = false;  // since the last seek
  // The parser of a raw stream of frames keeps every byte that it reads until the next frame starts, and a
  // run of one byte, such as the zeros that pad a stream, holds none: the parser would keep gigabytes. So
  // the demuxer gets no more of a run than the longest frame takes, and cannot seek once some was dropped.
  bool squeezes = false;
  uint8_t run_byte = 0;
  uint64_t run = 0;
  uint64_t dropped = 0;

  ~byte_source() {
    if (owned) close(descriptor);
  }

  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto& source = *static_cast<byte_source*>(opaque);
    for (;;) {
      const int bytes = Fetch(opaque, buffer, size);
      if (bytes <= 0 || !source.squeezes) return bytes;
      if (const int kept = source.Squeeze(buffer, bytes); kept > 0) return kept;
    }
  }

  static int Fetch(void* opaque, uint8_t* buffer, int size) {
    auto& source = *static_cast<byte_source*>(opaque);
    ssize_t bytes = 0;
    if (!source.seekable && source.given < source.head.size()) {
      bytes = static_cast<ssize_t>(std::min(source.head.size() - source.given, static_cast<size_t>(size)));
      std::memcpy(buffer, source.head.data() + source.given, static_cast<size_t>(bytes));
      source.given += static_cast<size_t>(bytes);
    } else {
      do bytes = read(source.descriptor, buffer, static_cast<size_t>(size));
      while (bytes < 0 && errno == EINTR);
      if (bytes < 0) return AVERROR(source.error = errno);
      if (!source.seekable && source.head.size() < kHeadBytes) {
        source.head.append(reinterpret_cast<const char*>(buffer),
                           std::min(static_cast<size_t>(bytes), kHeadBytes - source.head.size()));
        source.given = source.head.size();
      }
    }
    source.ended = bytes == 0;
    if (source.ended) return AVERROR_EOF;
    for (const auto& [at, mended] : source.mends) {
      for (size_t i = 0; i < mended.size(); ++i) {
        if (at + i >= source.position && at + i < source.position + static_cast<size_t>(bytes))
          buffer[at + i - source.position] = static_cast<uint8_t>(mended[i]);
      }
    }
    source.position += static_cast<uint64_t>(bytes);
    source.tail.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bytes));
    source.FollowBlocks();
    if (source.tail.size() > 2 * kOggPageBytes) source.tail.erase(0, source.tail.size() - kOggPageBytes);
    return static_cast<int>(bytes);
  }

  // Where the blocks followed so far say that the file ends, unless they have ended it; 0 if none do. sox
  // gives the block of a stereo or 16-bit sound as 8 bytes fewer than it holds, which the demuxer then takes
  // for the header of another: a file that ends with the byte that ends a file ended whole.
  uint64_t BlocksEnd() const {
    return next_block > 0 && !blocks_ended && !tail.ends_with('\0') ? next_block : 0;
  }

  // The tail holds the bytes that end at `position`. A seek past a block's start loses the blocks.
  void FollowBlocks() {
    const uint64_t tail_at = position - tail.size();
    while (next_block > 0 && !blocks_ended && next_block >= tail_at && next_block < position) {
      const std::optional<uint64_t> bytes =
          voc_block_bytes(std::string_view(tail).substr(next_block - tail_at));
      if (!bytes) break;
      blocks_ended = *bytes == 0;
      next_block += *bytes;
    }
  }

  // Keeps what is not past kLongestRun in a run, and returns how much that is.
  int Squeeze(uint8_t* buffer, int bytes) {
    int kept = 0;
    for (int i = 0; i < bytes; ++i) {
      if (buffer[i] != run_byte) {
        run_byte = buffer[i];
        run = 0;
      }
      if (++run <= kLongestRun) buffer[kept++] = buffer[i];
    }
    dropped += static_cast<uint64_t>(bytes - kept);
    return kept;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto& source = *static_cast<byte_source*>(opaque);
    if (whence == AVSEEK_SIZE) {
      struct stat status {};
      return fstat(source.descriptor, &status) == 0 ? status.st_size : AVERROR(errno);
    }
    if (source.dropped > 0) return AVERROR(ESPIPE);
    source.tail.clear();
    source.ended = false;
    const off_t at = lseek(source.descriptor, offset, whence & ~AVSEEK_FORCE);
    if (at < 0) return AVERROR(errno);
    source.position = static_cast<uint64_t>(at);
    return at;
  }

  // At least `bytes` from the start of a pipe, or as many as come before it ends.
  void ReadHead(size_t bytes) {
    head.resize(kHeadBytes);
    size_t got = 0;
    for (ssize_t more = 1; got < bytes && more != 0;) {
      more = read(descriptor, head.data() + got, head.size() - got);
      if (more < 0 && errno != EINTR) break;
      if (more > 0) got += static_cast<size_t>(more);
    }
    head.resize(got);
  }
};

namespace {

// The demuxer of the MP4 family.
constexpr std::string_view kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";

// The format that the start of a file shows, as the library probes it by its content.
const AVInputFormat* probed(std::string_view head) {
  std::vector<uint8_t> padded(head.size() + AVPROBE_PADDING_SIZE);
  std::memcpy(padded.data(), head.data(), head.size());
  AVProbeData probe{.filename = "", .buf = padded.data(), .buf_size = static_cast<int>(head.size())};
  return av_probe_input_format(&probe, 1);
}

// As Talvo takes a mask of 0: a lone centre, 7.1 for eight channels, and otherwise the lowest bits.
channel_speakers of_wav_without_mask(size_t channels) {
  for (const stream_layout layout : {kLayoutMono, kLayout71}) {
    if (channels == layout.channels) return of_mask(layout.mask, channels);
  }
  return of_mask(UINT32_MAX, channels);
}

// What the library's layout says of the speakers, whatever its order: it gives none for a layout whose order
// it leaves unspecified. An ambisonic file names none either: its channels are no speakers, and the stereo
// beside them is meant to be heard with them.
channel_speakers named_speakers(const AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_AMBISONIC) return {};
  channel_speakers speakers(static_cast<size_t>(layout.nb_channels));
  for (size_t channel = 0; channel < speakers.size(); ++channel) {
    const AVChannel speaker = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(channel));
    // The library numbers the speakers that a WAV file's mask knows by their bits.
    speakers[channel] = speaker >= 0 && speaker < kMaskSpeakers ? speaker : -1;
  }
  return speakers;
}

bool names_any(const channel_speakers& speakers) {
  return std::ranges::any_of(speakers, [](int bit) { return bit >= 0; });
}

struct placement {
  stream_layout layout;
  std::vector<size_t> order;  // the file's channel for each of the layout's; empty if they are the same
};

// The channels that have a speaker of their own in the order of their bits, then the others.
placement place(const channel_speakers& speakers) {
  std::array<int, kMaskSpeakers> channel_of;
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

std::string said_by_library(int error) {
  char words[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, words, sizeof words);
  return words;
}

// The demuxers of these formats must seek in them: CAF's cannot pass a chunk in a pipe, MP3's finds neither
// the count nor the encoder's padding there, 8SVX's reads stereo as two halves of the file, WavPack's looks
// for its parameters at the end, MP4's for the index of the sound that ffmpeg writes after it, and those of
// AIFF and the WAV family must go back for a format chunk after the sound.
bool seeks(std::string_view head) {
  constexpr std::string_view kSeeking[] = {"caf", "mp3", "iff", "wv", kMp4};
  const AVInputFormat* const format = probed(head);
  return sound_first(head) ||
         (format && std::ranges::find(kSeeking, std::string_view(format->name)) != std::end(kSeeking));
}

// Whether an MP4 file's boxes, as far as their sizes lead, hold the index of its sound. Its demuxer seeks, so
// the input is a file by now.
bool has_mp4_index(int descriptor) {
  constexpr size_t kHeader = 8, kLongHeader = 16;  // a size and a name, and then a size of 64 bits
  constexpr int kMostBoxes = 1024;                 // where a file has a handful
  uint64_t at = 0;
  for (int boxes = 0; boxes < kMostBoxes; ++boxes) {
    const std::string box = read_at(descriptor, kLongHeader, at);
    if (box.size() < kHeader) return false;
    if (box.compare(4, 4, "moov") == 0) return true;
    const auto* const bytes = reinterpret_cast<const uint8_t*>(box.data());
    const uint64_t size =
        AV_RB32(bytes) == 1 && box.size() == kLongHeader ? AV_RB64(bytes + kHeader) : AV_RB32(bytes);
    if (size < kHeader || size > UINT64_MAX - at) return false;  // or the box runs to the end
    at += size;
  }
  return false;
}

// How many bytes the input holds, where that is known: a file's size, or all that a pipe gave, once it ended
// within the head.
std::optional<uint64_t> input_bytes(const byte_source& source) {
  struct stat status {};
  if (source.seekable) {
    return fstat(source.descriptor, &status) == 0 ? std::optional<uint64_t>(status.st_size) : std::nullopt;
  }
  return source.ended && source.head.size() < kHeadBytes ? std::optional<uint64_t>(source.head.size())
                                                         : std::nullopt;
}

// Why the demuxer could not read the header, which its own error seldom tells. `format` is what the head
// looks like, if anything.
std::string unread_header(const byte_source& source, const AVInputFormat* format) {
  if (source.error != 0) return std::strerror(source.error);
  const std::string_view head = source.head;
  if (!format && !has_sound_magic(head)) {
    const size_t zeros = std::min(head.find_first_not_of('\0'), head.size());
    if (zeros == head.size() && source.ended) return "it holds nothing but zeros";
    if (zeros >= 4) {
      return "its first " + std::to_string(zeros) + " bytes are zeros, where its header should be";
    }
    return "Format not recognised";
  }
  if (format && format->name == kMp4 && !has_mp4_index(source.descriptor)) {
    return "it has no index of its sound (a moov box): its writing may have been cut off";
  }
  // Its demuxer reads as far as the first page of sound before it opens the stream.
  if (format && format->name == std::string_view("ogg") && input_bytes(source) == head.size() &&
      ends_within_ogg_sound_page(head)) {
    return "it ends within its first page of sound";
  }
  // Headers take less than the probe, and no longer header is damaged in a file so short.
  return head.size() < kProbeBytes ? "it ends within its header" : "its header is malformed";
}

// The start of an MP3's first frame, after a tag that may be longer than the head. Its demuxer seeks, so
// the input is a file by now.
std::string first_frame(const byte_source& source) {
  return read_at(source.descriptor, kProbeBytes, mpeg_frames_at(source.head));
}

// Copies a stream, from its `head` on, into an unnamed file that the demuxer may seek in; it takes as much of
// the disk as the stream holds, and vanishes with the program.
int spool(int stream, std::string_view head, const fs::path& path) {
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
  if (!write_all(copy, head.data(), head.size())) {
    fail("read", path, "no room to hold it for seeking: " + system_error());
  }
  std::vector<char> chunk(kHeadBytes);
  for (ssize_t bytes; (bytes = read(stream, chunk.data(), chunk.size())) != 0;) {
    if (bytes < 0 && errno == EINTR) continue;
    if (bytes < 0) fail("read", path, system_error());
    if (!write_all(copy, chunk.data(), static_cast<size_t>(bytes))) {
      fail("read", path, "no room to hold it for seeking: " + system_error());
    }
  }
  lseek(copy, 0, SEEK_SET);
  return copy;
}

// The demuxers that talvo-render reads with: those of formats that hold their own sound, as ffmpeg, sox and
// libsndfile write them, and as the common sound files from elsewhere come. The library's others read
// lists, playlists, manifests and session descriptions, and open the files and addresses that they name, or
// read images, video or subtitles, which hold no sound. The library refuses them for the input, and for
// any input that a demuxer opens from it.
constexpr char kSoundFormats[] =
    // Samples with a header: WAV holds RF64 too, and IFF holds 8SVX, MAUD and DSDIFF.
    "wav,w64,aiff,caf,au,nistsphere,avr,iff,voc,sox,ircam,epaf,pvf,sds,wve,hcom,rso,dsf,"
    // Samples without one, read by the extensions of their names.
    "alaw,mulaw,sln,s8,u8,s16le,u16le,"
    // Streams of a codec's packets: MP3's holds MP1 and MP2, and AAC's is ADTS.
    "flac,mp3,aac,loas,ac3,eac3,dts,dtshd,truehd,mlp,spdif,wv,tta,ape,mpc,mpc8,tak,shn,amr,amrnb,amrwb,gsm,"
    "g722,g723_1,g729,aptx,aptx_hd,sbc,dfpwm,codec2,adx,xwma,oma,"
    // Containers, of which ffmpeg writes sound alone into these. MOV's is MP4's, M4A's and 3GP's too, and
    // Matroska's WebM's.
    "mov,matroska,ogg,asf,avi,flv,nut,mpeg,mpegts,rm,wtv,swf,smjpeg,roq,apm,argo_asf,ast,kvag,mmf,wsaud";

// The formats that name other files or addresses, and the words that refuse them.
constexpr std::pair<std::string_view, const char*> kNamingFormats[] = {
    {"concat", "it is a list of other files, which talvo-render does not open"},
    {"hls", "it is an HLS playlist, a list of other files, which talvo-render does not open"},
    {"dash", "it is a DASH manifest, a list of other files, which talvo-render does not open"},
    {"imf", "it is an IMF composition, a list of other files, which talvo-render does not open"},
    {"sdp", "it is a session description, of a stream from the network, which talvo-render does not receive"},
    {"vobsub", "it is a VobSub index, of subtitles in another file, which talvo-render does not open"},
};

// Refuses, in words, an input that the library's probe takes for a format that holds no sound of its own.
// The probe only reads the input, and leaves its bytes to be read again; if it fails, opening the input
// tells why.
void refuse_other_formats(AVIOContext* io, const std::string& name, const fs::path& path) {
  const AVInputFormat* probed = nullptr;
  if (av_probe_input_buffer2(io, &probed, name.c_str(), nullptr, 0, 0) < 0 || !probed) return;
  if (av_match_list(probed->name, kSoundFormats, ',') > 0) return;
  for (const auto& [format, words] : kNamingFormats) {
    if (format == probed->name) fail("read", path, words);
  }
  fail("read", path,
       std::string("talvo-render does not read its format, ") +
           (probed->long_name ? probed->long_name : probed->name));
}

// Of a file that holds fewer `bytes` than its header says.
std::string cut_short(uint64_t bytes, uint64_t told) {
  return "it ends after " + std::to_string(bytes) + " of the " + std::to_string(told) +
         " bytes that it says it holds";
}

// A sample as libswresample converts it, which it does for at most 64 channels.
float as_float(const uint8_t* sample, AVSampleFormat format) {
  const auto value = [sample]<typename T>(T) {
    T read;
    std::memcpy(&read, sample, sizeof read);
    return read;
  };
  switch (format) {
    case AV_SAMPLE_FMT_U8:
      return static_cast<float>(*sample - 0x80) * (1.0f / (1 << 7));
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(value(int16_t{})) * (1.0f / (1 << 15));
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(value(int32_t{})) * (1.0f / (1u << 31));
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(value(int64_t{})) * (1.0f / static_cast<float>(uint64_t{1} << 63));
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(value(double{}));
    default:
      return value(float{});
  }
}

// A frame's samples, interleaved, where libswresample cannot convert them.
void to_floats(const AVFrame& frame, std::vector<float>& floats) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const size_t bytes = static_cast<size_t>(av_get_bytes_per_sample(format));
  const size_t channels = static_cast<size_t>(frame.ch_layout.nb_channels);
  const size_t frames = static_cast<size_t>(frame.nb_samples);
  floats.resize(frames * channels);
  for (size_t at = 0; at < frames; ++at) {
    for (size_t channel = 0; channel < channels; ++channel) {
      const uint8_t* const sample = planar ? frame.extended_data[channel] + at * bytes
                                           : frame.extended_data[0] + (at * channels + channel) * bytes;
      floats[at * channels + channel] = as_float(sample, packed);
    }
  }
}

// Refuses to open anything that an input names: a playlist's files, or another's URLs.
int no_other_files(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

SoundReader::SoundReader(const fs::path& path) : path_(path), source_(std::make_unique<byte_source>()) {
  // Its failures reach the user in the program's words, and its warnings not at all.
  av_log_set_callback([](void*, int, const char*, va_list) {});
  byte_source& source = *source_;
  source.descriptor = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.descriptor < 0) fail("read", path_, system_error());
  source.owned = path != "-";
  struct stat status {};
  fstat(source.descriptor, &status);
  if (S_ISDIR(status.st_mode)) fail("read", path_, "it is a folder");
  source.seekable = S_ISREG(status.st_mode);
  if (source.seekable) {
    source.head = read_at(source.descriptor, kHeadBytes);
  } else {
    source.ReadHead(kProbeBytes);
  }
  if (source.head.empty()) fail("read", path_, "it is empty");
  if (!source.seekable && seeks(source.head)) {
    const int copy = spool(source.descriptor, source.head, path_);
    if (source.owned) close(source.descriptor);
    source.descriptor = copy;
    source.owned = source.seekable = true;
  }
  fstat(source.descriptor, &status);
  source.mends = mends(source.head, source.seekable ? static_cast<uint64_t>(status.st_size) : UINT64_MAX);
  source.next_block = voc_first_block(source.head);
  Open();
  promised_ = Promise();
  const auto sample_bits = static_cast<uint64_t>(av_get_bits_per_sample(decoder_->codec_id));
  const uint64_t bits_per_frame = sample_bits * layout_.channels;
  if (source.seekable && promised_ >= 0 && bits_per_frame > 0 &&
      static_cast<uint64_t>(promised_) <= static_cast<uint64_t>(status.st_size) / bits_per_frame * 8) {
    held_ = promised_;
  }
}

SoundReader::~SoundReader() = default;

void SoundReader::Open() {
  byte_source& source = *source_;
  auto* const buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  io_.reset(avio_alloc_context(buffer, kBufferBytes, 0, &source, byte_source::Read, nullptr,
                               source.seekable ? byte_source::Seek : nullptr));
  const std::string name = path_ == "-" ? "" : path_.string();
  refuse_other_formats(io_.get(), name, path_);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io_.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // No demuxer but those of sound, which open nothing else; and should one try, no file, and no protocol,
  // as an empty list of those allowed names none.
  av_opt_set(format, "format_whitelist", kSoundFormats, 0);
  av_opt_set(format, "protocol_whitelist", "", 0);
  format->io_open = no_other_files;
  // Freed by the library if it cannot open the input.
  const int opened = avformat_open_input(&format, name.c_str(), nullptr, nullptr);
  format_.reset(format);
  if (opened < 0) {
    // As a CAF file's table of packets is lost where it follows the sound, or a Matroska file is cut in its
    // header.
    const told_length told = length_told(source.head, "");
    const std::optional<uint64_t> bytes = input_bytes(source);
    if (source.error == 0 && told.kind == told_length::kBytes && bytes && *bytes < told.bytes) {
      fail("read", path_, cut_short(*bytes, told.bytes));
    }
    fail("read", path_, unread_header(source, probed(source.head)));
  }
  // The demuxers of raw streams of frames, which have read their headers by now, and seek no more.
  constexpr std::string_view kRawFrames[] = {"mp3",    "ac3", "eac3", "dts", "flac",
                                             "truehd", "mlp", "loas", "sbc"};
  source.squeezes =
      std::ranges::find(kRawFrames, std::string_view(format->iformat->name)) != std::end(kRawFrames);
  // Where the header gives the rate and the channels, the decoder tells the rest; the library would read
  // packets to find it out, and wait for them in a pipe.
  stream_ = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_ < 0 || format->streams[stream_]->codecpar->sample_rate <= 0 ||
      format->streams[stream_]->codecpar->ch_layout.nb_channels <= 0) {
    avformat_find_stream_info(format, nullptr);  // which, if it fails, leaves the decoder to tell
    analysed_ = true;
    stream_ = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (source.error != 0) fail("read", path_, std::strerror(source.error));
  if (stream_ < 0) fail("read", path_, "it holds no sound");
  // Opus counts its frames at 48 kHz, whatever the rate of its source, which a Matroska track gives; its
  // demuxer would count by that what is to be dropped at the end, until the library has decoded some.
  if (!analysed_ && format->streams[stream_]->codecpar->codec_id == AV_CODEC_ID_OPUS &&
      std::string_view(format->iformat->name).starts_with("matroska")) {
    avformat_find_stream_info(format, nullptr);
    analysed_ = true;
  }
  const AVCodecParameters& parameters = *format->streams[stream_]->codecpar;
  const AVCodec* const codec = avcodec_find_decoder(parameters.codec_id);
  if (parameters.codec_id == AV_CODEC_ID_NONE) {
    fail("read", path_, "its header names a kind of sound that FFmpeg does not know");
  }
  if (!codec) {
    fail("read", path_,
         std::string("talvo-render has no decoder for its ") + avcodec_get_name(parameters.codec_id) +
             " sound");
  }
  decoder_.reset(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder_.get(), &parameters);
  decoder_->pkt_timebase = format->streams[stream_]->time_base;
  vorbis_in_ogg_ =
      parameters.codec_id == AV_CODEC_ID_VORBIS && std::string_view(format->iformat->name) == "ogg";
  if (vorbis_in_ogg_) decoder_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  if (const int decoding = avcodec_open2(decoder_.get(), codec, nullptr); decoding < 0) {
    const int channels = parameters.ch_layout.nb_channels;
    if (channels > kDecodedChannels) {
      fail("read", path_,
           "it has " + std::to_string(channels) + " channels, and FFmpeg's decoders take at most " +
               std::to_string(kDecodedChannels));
    }
    fail("read", path_,
         std::string("FFmpeg's ") + codec->name + " decoder cannot decode what its header describes (" +
             said_by_library(decoding) + ")");
  }
  rate_ = decoder_->sample_rate;
  const AVChannelLayout& layout = decoder_->ch_layout;
  if (rate_ <= 0 || layout.nb_channels <= 0) fail("read", path_, "its header gives no rate or no channels");
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());

  // Apple's layouts as they name them, which the library reads in an order of its own, or not at all.
  const size_t channels = static_cast<size_t>(layout.nb_channels);
  channel_speakers speakers = apple_speakers(source.head);
  if (speakers.size() != channels) speakers = named_speakers(layout);
  if (const uint32_t mask = extensible_mask(source.head); !names_any(speakers) && mask != 0) {
    speakers = of_mask(mask, channels);
  }
  names_speakers_ = names_any(speakers);
  if (!names_speakers_) speakers = of_wav_without_mask(channels);
  placement placed = place(speakers);
  layout_ = placed.layout;
  order_ = std::move(placed.order);
}

// The header's count, where it gives one: what the demuxer read from it, unless the library went on to
// guess one from a bit rate. The library reads Ogg's from the end of a file, which promises nothing.
int64_t SoundReader::Promise() {
  const told_length told = length_told(source_->head, format_->iformat->name);
  if (told.kind == told_length::kStreamed) return -1;
  if (told.kind == told_length::kFrames) return unread_ = told.frames;
  ends_at_ = told.bytes;
  const AVStream& stream = *format_->streams[stream_];
  if (std::string_view(format_->iformat->name) == "ogg" || stream.duration == AV_NOPTS_VALUE ||
      (analysed_ && format_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)) {
    return -1;
  }
  int64_t frames = av_rescale_q(stream.duration, stream.time_base, AVRational{1, rate_});
  if (std::string_view(format_->iformat->name) == "mp3") frames -= mpeg_padding(first_frame(*source_));
  return frames >= 0 && frames < int64_t{1} << 48 ? frames : -1;
}

size_t SoundReader::Read(std::span<float> samples) {
  const size_t channels = layout_.channels;
  const size_t wanted = samples.size() / channels;
  size_t frames = 0;
  while (frames < wanted && unread_ != 0 && (pending_at_ < pending_.size() || Decode())) {
    size_t taken = std::min(wanted - frames, (pending_.size() - pending_at_) / channels);
    if (unread_ > 0) taken = std::min(taken, static_cast<size_t>(unread_));
    std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pending_at_), taken * channels,
                samples.begin() + static_cast<ptrdiff_t>(frames * channels));
    pending_at_ += taken * channels;
    frames += taken;
    if (unread_ > 0) unread_ -= static_cast<int64_t>(taken);
  }
  std::fill(samples.begin() + static_cast<ptrdiff_t>(frames * channels), samples.end(), 0.0f);
  if (!order_.empty()) {
    for (size_t frame = 0; frame < frames; ++frame) {
      const std::span<float> each = samples.subspan(frame * channels, channels);
      frame_samples_.assign(each.begin(), each.end());
      for (size_t channel = 0; channel < channels; ++channel) each[channel] = frame_samples_[order_[channel]];
    }
  }
  return frames;
}

// Converts what the decoder gives next; false once it gives nothing more.
bool SoundReader::Decode() {
  while (!ended_) {
    const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (received == 0) {
      const bool converted = Convert(frame_.get());
      if (converted && vorbis_in_ogg_) Trim(*frame_);
      av_frame_unref(frame_.get());
      if (!converted) break;
      if (pending_.size() > pending_at_) return true;
      continue;
    }
    if (received == AVERROR_EOF || flushed_) {
      ended_ = true;
      return Convert(nullptr) && pending_.size() > pending_at_;
    }
    // It wants another packet, or could not decode the last, which it skips, as players do.
    const int read = av_read_frame(format_.get(), packet_.get());
    if (read < 0) {
      End(read);
      avcodec_send_packet(decoder_.get(), nullptr);
      flushed_ = true;
      continue;
    }
    if (packet_->stream_index == stream_) avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
  ended_ = true;
  return false;
}

// Into floats, at the first frame's rate; or, without a frame, what the converter still holds.
bool SoundReader::Convert(const AVFrame* frame) {
  if (frame && (frame->format != converted_format_ || frame->sample_rate != converted_rate_ ||
                frame->ch_layout.nb_channels != converted_channels_)) {
    // Unspecified on both sides, so that it converts the samples and never mixes the channels.
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    in.order = AV_CHANNEL_ORDER_UNSPEC;
    av_channel_layout_default(&out, static_cast<int>(layout_.channels));
    out.order = AV_CHANNEL_ORDER_UNSPEC;
    SwrContext* converter = nullptr;
    if (swr_alloc_set_opts2(&converter, &out, AV_SAMPLE_FMT_FLT, rate_, &in,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(converter) < 0) {
      swr_free(&converter);  // and the samples are converted here, if they need no other rate
      if (frame->ch_layout.nb_channels != static_cast<int>(layout_.channels)) {
        failure_ = "its count of channels changes";
        return false;
      }
      if (frame->sample_rate != rate_) {
        failure_ = "its rate changes from " + std::to_string(rate_) + " to " +
                   std::to_string(frame->sample_rate) + " Hz, which cannot be converted for " +
                   std::to_string(layout_.channels) + " channels";
        return false;
      }
    }
    converter_.reset(converter);
    converted_format_ = frame->format;
    converted_rate_ = frame->sample_rate;
    converted_channels_ = frame->ch_layout.nb_channels;
  }
  pending_at_ = 0;
  pending_.clear();
  if (frame && !converter_) {
    to_floats(*frame, pending_);
    return true;
  }
  if (!converter_) return true;
  const int room = swr_get_out_samples(converter_.get(), frame ? frame->nb_samples : 0);
  if (room <= 0) return true;
  pending_.resize(static_cast<size_t>(room) * layout_.channels);
  auto* out = reinterpret_cast<uint8_t*>(pending_.data());
  const int converted = swr_convert(converter_.get(), &out, room,
                                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                    frame ? frame->nb_samples : 0);
  pending_.resize(static_cast<size_t>(std::max(converted, 0)) * layout_.channels);
  return true;
}

// The demuxer counts the first packet of a short Vorbis stream, which gives no sound, and so would have the
// decoder drop as much of the stream's end. So the decoder leaves what is to be dropped to the reader, and
// the stream ends where its last page says, once the decoder has met it.
void SoundReader::Trim(const AVFrame& frame) {
  const size_t channels = layout_.channels;
  size_t frames = (pending_.size() - pending_at_) / channels;
  if (const AVFrameSideData* const skip = av_frame_get_side_data(&frame, AV_FRAME_DATA_SKIP_SAMPLES)) {
    const size_t start = std::min<size_t>(AV_RL32(skip->data), frames);
    const size_t discarded = std::min<size_t>(AV_RL32(skip->data + 4), frames - start);
    pending_at_ += start * channels;
    frames -= start;
    if (discarded > 0) {
      const std::optional<ogg_page> page = ogg_page_ending(source_->tail);
      frames = page && page->last ? static_cast<size_t>(std::clamp<int64_t>(page->granule - vorbis_frames_, 0,
                                                                            static_cast<int64_t>(frames)))
                                  : frames - discarded;
      pending_.resize(pending_at_ + frames * channels);
    }
  }
  vorbis_frames_ += static_cast<int64_t>(frames);
}

// Why the demuxer gave no more: the end of the input, which for Ogg must be the end of its last page, and
// must reach the bytes that the file counts, or a failure. Westwood's demuxer fails where it finds no more
// chunks, at the end of a whole file too, whose header's count tells whether it was cut.
void SoundReader::End(int reason) {
  // A Westwood file's demuxer meets an input/output error where the sound ends.
  if (reason == AVERROR(EIO) && std::string_view(format_->iformat->name) == "wsaud") reason = AVERROR_EOF;
  if (source_->error != 0) {
    failure_ = std::strerror(source_->error);
  } else if (reason == AVERROR(EIO)) {
    failure_ = "it ends within a packet";  // which the demuxer could not read whole, as the system could
  } else if (reason != AVERROR_EOF) {
    failure_ = said_by_library(reason);
  } else if (const std::optional<ogg_page> page = ogg_page_ending(source_->tail);
             std::string_view(format_->iformat->name) == "ogg" && !(page && page->last)) {
    failure_ = "it ends before its last page";
  } else if (const uint64_t ends_at = std::max(ends_at_, source_->BlocksEnd()); ends_at > 0) {
    // Its bytes tell whether it was cut, and its count of whole packets overshoots a last one that is not.
    promised_ = -1;
    if (source_->position < ends_at) failure_ = cut_short(source_->position, ends_at);
  }
}

std::pair<int, int> SoundReader::SoundStreams() const {
  int streams = 0;
  int read = 0;
  for (unsigned stream = 0; stream < format_->nb_streams; ++stream) {
    if (format_->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (static_cast<int>(stream) == stream_) read = streams;
    ++streams;
  }
  return {streams, read};
}

}  // namespace talvo
