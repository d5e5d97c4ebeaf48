#include "tools/render/sound_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/render/header.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

constexpr char kTooLong[] = "it cannot hold more than 4 GiB: name it .w64 or .rf64";

struct container {
  const char* extension;
  const char* name;
  const char* muxer;                  // libavformat's
  std::array<const char*, 5> codecs;  // libavcodec's, by sample_format; null for what the format cannot hold
  sample_format usual;                // what kUsual stands for
  const char* rf64 = nullptr;         // when the WAV muxer writes RF64
  uint64_t most_bytes = UINT64_MAX;   // of samples
};

// Leaves room for the header within the 32-bit sizes.
constexpr uint64_t kFourGiB = (uint64_t{1} << 32) - (1 << 16);

constexpr std::array<const char*, 5> kLittleEndian = {nullptr, "pcm_s16le", "pcm_s24le", "pcm_s32le",
                                                      "pcm_f32le"};
constexpr std::array<const char*, 5> kBigEndian = {nullptr, "pcm_s16be", "pcm_s24be", "pcm_s32be",
                                                   "pcm_f32be"};

// In the order of the list that a refusal shows. A WAV file turns into RF64 only if it outgrows 4 GiB. Wave64
// holds integers by default: sox, through libsndfile, reads its floats scaled to their peak.
constexpr container kContainers[] = {
    {".wav", "WAV", "wav", kLittleEndian, sample_format::kFloat, "auto"},
    {".flac", "FLAC", "flac", {nullptr, "flac", "flac"}, sample_format::kInt24},
    {".ogg", "Ogg Vorbis", "ogg", {"libvorbis"}, sample_format::kUsual},
    {".aiff", "AIFF", "aiff", kBigEndian, sample_format::kFloat, nullptr, kFourGiB},
    {".aif", "AIFF", "aiff", kBigEndian, sample_format::kFloat, nullptr, kFourGiB},
    {".w64", "Wave64", "w64", kLittleEndian, sample_format::kInt32},
    {".rf64", "RF64", "wav", kLittleEndian, sample_format::kFloat, "always"},
};
// What ffmpeg and sox read from a pipe: its sizes stand for none.
constexpr container kStandardOutput = {"-", "WAV", "wav", kLittleEndian, sample_format::kFloat, "never"};

// A name that leads to standard output, as /dev/stdout does, would get the program's summary among the sound.
void refuse_standard_output(const fs::path& path) {
  struct stat named {};
  struct stat output {};
  if (path != "-" && stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
      named.st_dev == output.st_dev && named.st_ino == output.st_ino) {
    fail("write", path, "it leads to standard output: name it - to write there");
  }
}

struct output_choice {
  const container& kind;
  sample_format samples;
  const AVCodec& codec;
};

const AVCodec* encoder_for(const container& kind, sample_format samples) {
  const char* const name = kind.codecs[static_cast<size_t>(samples)];
  return name && av_guess_format(kind.muxer, nullptr, nullptr) ? avcodec_find_encoder_by_name(name) : nullptr;
}

output_choice choose(const fs::path& path, sample_format samples) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  refuse_standard_output(path);
  const container* kind = path == "-" ? &kStandardOutput : nullptr;
  for (const container& known : kContainers) {
    if (!kind && extension == known.extension) kind = &known;
  }
  if (!kind) {
    std::vector<std::string> names;
    for (const container& known : kContainers) {
      if (encoder_for(known, known.usual)) names.push_back(known.extension);
    }
    fail("write", path, "name it " + listed(names) + ", or - for standard output");
  }
  const sample_format chosen = samples == sample_format::kUsual ? kind->usual : samples;
  if (const AVCodec* const codec = encoder_for(*kind, chosen)) return {*kind, chosen, *codec};
  if (samples == sample_format::kUsual)
    fail("write", path, "FFmpeg here cannot write " + std::string(kind->name));
  std::vector<std::string> names;
  for (const auto& [name, offered] : kSampleFormatNames) {
    if (encoder_for(*kind, offered)) names.push_back(name);
  }
  fail("write", path,
       std::string(kind->name) + " takes " +
           (names.empty() ? "no --sample-format" : "--sample-format " + listed(names)));
}

int bits_of(sample_format samples) {
  return samples == sample_format::kInt16 ? 16 : samples == sample_format::kInt24 ? 24 : 32;
}

bool integers(sample_format samples) {
  return samples == sample_format::kInt16 || samples == sample_format::kInt24 ||
         samples == sample_format::kInt32;
}

// The encoder's narrowest form that holds the samples: a 24-bit integer goes at the top of 32 bits.
AVSampleFormat form_for(const AVCodec& codec, sample_format samples) {
  const AVSampleFormat* form = codec.sample_fmts;
  while (form[1] != AV_SAMPLE_FMT_NONE && 8 * av_get_bytes_per_sample(*form) < bits_of(samples)) ++form;
  return *form;
}

// Where a name leads through its symbolic links, as a shell's redirection writes: their target, even one
// that is not there yet.
fs::path destination(const fs::path& path) {
  constexpr int kMostLinks = 40;  // as the system follows
  fs::path at = path;
  for (int links = 0; fs::is_symlink(at); ++links) {
    if (links == kMostLinks) fail("write", path, "its symbolic links go round in a loop");
    at = at.parent_path() / fs::read_symlink(at);
  }
  return at;
}

// Open to read as well, to mend what a muxer wrote. Beside the file that it replaces, with that file's mode,
// and its owner and group where the user may give them: only root gives a file away, and others only to a
// group of theirs.
int create(const fs::path& unfinished, const fs::path& replaced) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  struct stat old {};
  if (stat(replaced.c_str(), &old) != 0) return open(unfinished.c_str(), kFlags, 0666);
  const int descriptor = open(unfinished.c_str(), kFlags, 0600);
  if (descriptor < 0) return descriptor;
  static_cast<void>(fchown(descriptor, old.st_uid, old.st_gid) == 0 ||
                    fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0);
  if (fchmod(descriptor, old.st_mode & 07777) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// ffmpeg names the speakers of AIFF by a layout tag, and reads those of quad and 5.1 back as side speakers.
// A bitmap, which is the mask itself, names every layout. The chunk keeps its size. False, with errno set, if
// the bytes did not go.
bool name_speakers_by_bitmap(int descriptor, uint32_t mask) {
  constexpr uint64_t kBitmapTag = 0x10000;
  constexpr size_t kHeaderBytes = 4096;  // ffmpeg's header is far shorter
  const std::string head = read_at(descriptor, kHeaderBytes);
  const size_t chunk = head.substr(0, head.find("SSND")).find("CHAN");
  if (chunk == std::string::npos) return true;
  const std::string bitmap = as_bytes(kBitmapTag, 4, true) + as_bytes(mask, 4, true);
  constexpr size_t kChunkHeader = 8;
  return pwrite(descriptor, bitmap.data(), bitmap.size(), static_cast<off_t>(chunk + kChunkHeader)) ==
         static_cast<ssize_t>(bitmap.size());
}

// Ogg's checksum of a page, whose own field reads 0.
uint32_t ogg_checksum(std::string_view page) {
  constexpr uint32_t kPolynomial = 0x04C11DB7;
  uint32_t sum = 0;
  for (const char byte : page) {
    sum ^= static_cast<uint32_t>(static_cast<uint8_t>(byte)) << 24;
    for (int bit = 0; bit < 8; ++bit) sum = sum & 0x80000000 ? sum << 1 ^ kPolynomial : sum << 1;
  }
  return sum;
}

// ffmpeg's Vorbis encoder, given no sound, gives no packet at all, and the stream would end without its last
// page, which its readers then refuse. This is the page that libvorbis ends such a stream with: one packet of
// a byte, at position 0. False, with errno set, if the bytes did not go.
bool end_empty_vorbis_stream(int descriptor) {
  constexpr size_t kSerialAt = 14, kChecksumAt = 22;
  constexpr size_t kHeaderBytes = 1 << 16;  // those of Vorbis' three header packets are far fewer
  const std::string stream = read_at(descriptor, kHeaderBytes);
  uint32_t pages = 0;
  for (std::optional<size_t> at = 0; at && *at < stream.size(); ++pages) {
    const std::optional<size_t> bytes = ogg_page_bytes(stream, *at);
    at = bytes ? std::optional(*at + *bytes) : std::nullopt;
  }
  if (pages == 0) return true;
  constexpr char kLastPage = 4;
  std::string page = std::string("OggS\0", 5) + kLastPage + as_bytes(0, 8) + stream.substr(kSerialAt, 4) +
                     as_bytes(pages, 4) + as_bytes(0, 4) + std::string("\1\1\0", 3);
  page.replace(kChecksumAt, 4, as_bytes(ogg_checksum(page), 4));
  return pwrite(descriptor, page.data(), page.size(), lseek(descriptor, 0, SEEK_END)) ==
         static_cast<ssize_t>(page.size());
}

// The sample as an integer of `bits`, rounded and clipped, at the top of a T.
template <typename T>
T quantised(float sample, int bits) {
  const double full = std::ldexp(1.0, bits - 1);
  const double held = std::fmax(std::fmin(std::nearbyint(sample * full), full - 1), -full);
  return static_cast<T>(static_cast<int64_t>(held) * (int64_t{1} << (8 * sizeof(T) - bits)));
}

template <typename T>
void fill(AVFrame& frame, std::span<const float> samples, size_t channels, bool planar, int bits) {
  for (size_t i = 0; i < samples.size(); ++i) {
    T* const plane = reinterpret_cast<T*>(frame.extended_data[planar ? i % channels : 0]);
    T& sample = plane[planar ? i / channels : i];
    if constexpr (std::is_floating_point_v<T>) {
      sample = samples[i];
    } else {
      sample = quantised<T>(samples[i], bits);
    }
  }
}

// What a signal handler removes: the name of the file being written, or null.
std::atomic<const char*> unfinished_output = nullptr;

}  // namespace

struct SoundWriter::encoder {
  ~encoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) av_freep(&format->pb->buffer);
      avio_context_free(&format->pb);
      avformat_free_context(format);
    }
    if (descriptor > STDOUT_FILENO) close(descriptor);
  }

  static int Put(void* opened, uint8_t* data, int bytes) {
    const int descriptor = static_cast<encoder*>(opened)->descriptor;
    return write_all(descriptor, data, static_cast<size_t>(bytes)) ? bytes : AVERROR(errno);
  }
  static int64_t Seek(void* opened, int64_t offset, int whence) {
    const int descriptor = static_cast<encoder*>(opened)->descriptor;
    struct stat status {};
    if ((whence & AVSEEK_SIZE) != 0) return fstat(descriptor, &status) == 0 ? status.st_size : AVERROR(errno);
    const off_t at = lseek(descriptor, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  int descriptor = -1;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  int bits = 32;
  int64_t frames = 0;  // handed to the codec
  bool aiff = false;
  bool vorbis = false;
  uint32_t mask = 0;
};

std::string usual_sample_formats() {
  const auto name_of = [](sample_format samples) {
    return std::ranges::find(kSampleFormatNames, samples, &std::pair<const char*, sample_format>::second)
        ->first;
  };
  // That of the first format, and those that differ from it; Ogg Vorbis takes none.
  const sample_format most = kContainers[0].usual;
  std::string said = name_of(most);
  for (const container& kind : kContainers) {
    if (kind.usual != most && kind.usual != sample_format::kUsual) {
      said += std::string(", ") + kind.extension + ' ' + name_of(kind.usual);
    }
  }
  return said;
}

void check_output(const fs::path& path, sample_format samples) {
  choose(path, samples);
  if (path == "-" && isatty(STDOUT_FILENO)) fail("write", "-", "standard output is a terminal");
}

SoundWriter::SoundWriter(const fs::path& path, sample_format samples, int rate, stream_layout layout,
                         int64_t frames)
    : path_(path), encoder_(std::make_unique<encoder>()) {
  av_log_set_level(AV_LOG_QUIET);
  const auto [kind, chosen, codec] = choose(path, samples);
  const bool piped = &kind == &kStandardOutput;
  integers_ = integers(chosen);
  sample_bytes_ = integers_ ? static_cast<uint64_t>(bits_of(chosen)) / 8 : sizeof(float);
  takes_floats_ = kind.codecs[static_cast<size_t>(sample_format::kFloat)] != nullptr;
  // Vorbis has the centre between the front pair, and the LFE last.
  in_vorbis_order_ = kind.muxer == std::string_view("ogg") && (layout.channels == 3 || layout.channels > 4);
  room_ = kind.most_bytes;
  if (frames >= 0 && static_cast<uint64_t>(frames) * layout.channels * sample_bytes_ > room_) {
    fail("write", path_, kTooLong);
  }

  encoder& out = *encoder_;
  out.bits = bits_of(chosen);
  out.aiff = kind.muxer == std::string_view("aiff");
  out.vorbis = kind.muxer == std::string_view("ogg");
  out.mask = layout.mask;
  // A destructor runs only once a constructor is done.
  try {
    if (piped) {
      out.descriptor = STDOUT_FILENO;
    } else {
      Create();
    }
    Open(kind.muxer, kind.rf64, codec, chosen, rate, layout);
  } catch (const std::runtime_error&) {
    Discard();
    throw;
  }
}

void SoundWriter::Create() {
  target_ = destination(path_);
  // Renaming would replace even a device or a read-only file.
  if (fs::exists(target_) && (!fs::is_regular_file(target_) || access(target_.c_str(), W_OK) != 0)) {
    fail("write", path_, "it is not a writable file");
  }
  unfinished_ = target_.string() + ".unfinished-" + std::to_string(getpid());
  unfinished_output = unfinished_.c_str();
  encoder_->descriptor = create(unfinished_, target_);
  // The file is made beside what it replaces, so a folder that lets none be made is to blame, not the file.
  if (encoder_->descriptor < 0 && errno == EACCES) {
    const fs::path folder = target_.parent_path();
    fail("write", path_,
         (folder.empty() ? "the current folder" : "its folder, " + folder.string() + ",") +
             " is not writable" +
             (fs::exists(target_) ? ", and the output is made there before it takes the old file's place"
                                  : ""));
  }
  if (encoder_->descriptor < 0) fail("write", path_, system_error());
}

void SoundWriter::Open(const char* muxer, const char* rf64, const AVCodec& codec, sample_format chosen,
                       int rate, stream_layout layout) {
  encoder& out = *encoder_;
  const bool piped = out.descriptor == STDOUT_FILENO;
  Check(avformat_alloc_output_context2(&out.format, nullptr, muxer, nullptr));
  out.format->flags |= AVFMT_FLAG_BITEXACT;  // no encoder's name among the tags
  constexpr int kBufferBytes = 1 << 16;
  auto* const buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  out.format->pb = avio_alloc_context(buffer, kBufferBytes, 1, &out, nullptr, encoder::Put,
                                      piped ? nullptr : encoder::Seek);
  if (!out.format->pb) av_free(buffer);
  if (!out.format->pb) Check(AVERROR(ENOMEM));

  out.codec = avcodec_alloc_context3(&codec);
  out.codec->sample_rate = rate;
  out.codec->time_base = {1, rate};
  out.codec->sample_fmt = form_for(codec, chosen);
  if (integers_) out.codec->bits_per_raw_sample = out.bits;
  av_channel_layout_from_mask(&out.codec->ch_layout, layout.mask);
  // Vorbis at its encoder's fourth level of quality, about 128 kbit/s for stereo.
  constexpr int kVorbisQuality = 4;
  out.codec->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  out.codec->global_quality = kVorbisQuality * FF_QP2LAMBDA;
  if ((out.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) out.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(out.codec, &codec, nullptr));

  AVStream* const stream = avformat_new_stream(out.format, nullptr);
  if (!stream) Check(AVERROR(ENOMEM));
  stream->time_base = out.codec->time_base;
  Check(avcodec_parameters_from_context(stream->codecpar, out.codec));
  AVDictionary* options = nullptr;
  if (rf64) av_dict_set(&options, "rf64", rf64, 0);
  const int written = avformat_write_header(out.format, &options);
  av_dict_free(&options);
  Check(written);
}

SoundWriter::~SoundWriter() { Discard(); }

void SoundWriter::Discard() {
  encoder_.reset();
  if (unfinished_.empty()) return;
  std::error_code already_renamed;
  fs::remove(unfinished_, already_renamed);
  unfinished_output = nullptr;
}

// FFmpeg's words for a failure, which are the system's where it has one.
void SoundWriter::Check(int status) const {
  if (status >= 0) return;
  char reason[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(status, reason, sizeof reason);
  fail("write", path_, reason);
}

void SoundWriter::Encode(size_t frames) {
  encoder& out = *encoder_;
  AVFrame* const frame = frames > 0 ? out.frame : nullptr;
  if (frame) {
    const size_t channels = static_cast<size_t>(out.codec->ch_layout.nb_channels);
    av_frame_unref(frame);
    frame->nb_samples = static_cast<int>(frames);
    frame->format = out.codec->sample_fmt;
    frame->sample_rate = out.codec->sample_rate;
    frame->pts = out.frames;
    out.frames += static_cast<int64_t>(frames);
    Check(av_channel_layout_copy(&frame->ch_layout, &out.codec->ch_layout));
    Check(av_frame_get_buffer(frame, 0));
    const auto samples = std::span(pending_).first(frames * channels);
    const bool planar = av_sample_fmt_is_planar(out.codec->sample_fmt) != 0;
    switch (av_get_packed_sample_fmt(out.codec->sample_fmt)) {
      case AV_SAMPLE_FMT_S16:
        fill<int16_t>(*frame, samples, channels, planar, out.bits);
        break;
      case AV_SAMPLE_FMT_S32:
        fill<int32_t>(*frame, samples, channels, planar, out.bits);
        break;
      default:
        fill<float>(*frame, samples, channels, planar, out.bits);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(samples.size()));
  }
  Check(avcodec_send_frame(out.codec, frame));
  for (int got;
       (got = avcodec_receive_packet(out.codec, out.packet)) != AVERROR(EAGAIN) && got != AVERROR_EOF;) {
    Check(got);
    av_packet_rescale_ts(out.packet, out.codec->time_base, out.format->streams[0]->time_base);
    Check(av_interleaved_write_frame(out.format, out.packet));
  }
}

void SoundWriter::Write(std::span<const float> samples) {
  const uint64_t bytes = samples.size() * sample_bytes_;
  if (bytes > room_) fail("write", path_, kTooLong);
  room_ -= bytes;
  if (integers_)
    clipped_ += std::ranges::count_if(samples, [](float sample) { return std::abs(sample) > 1; });
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  // A codec without a frame size takes any number of frames.
  const size_t channels = static_cast<size_t>(encoder_->codec->ch_layout.nb_channels);
  const size_t frame = encoder_->codec->frame_size > 0 ? static_cast<size_t>(encoder_->codec->frame_size)
                                                       : pending_.size() / channels;
  while (frame > 0 && pending_.size() >= frame * channels) Encode(frame);
}

void SoundWriter::Commit() {
  encoder& out = *encoder_;
  // A shorter last frame, and then the end.
  if (!pending_.empty()) Encode(pending_.size() / static_cast<size_t>(out.codec->ch_layout.nb_channels));
  Encode(0);
  Check(av_write_trailer(out.format));
  if (out.aiff && out.codec->ch_layout.nb_channels > 2 &&
      !name_speakers_by_bitmap(out.descriptor, out.mask)) {
    fail("write", path_, system_error());
  }
  if (out.vorbis && out.frames == 0 && !end_empty_vorbis_stream(out.descriptor)) {
    fail("write", path_, system_error());
  }
  if (out.descriptor > STDOUT_FILENO && close(std::exchange(out.descriptor, -1)) != 0) {
    fail("write", path_, system_error());
  }
  if (unfinished_.empty()) return;
  fs::rename(unfinished_, target_);
  unfinished_output = nullptr;
  unfinished_.clear();
}

void remove_unfinished_output() {
  if (const char* const name = unfinished_output.load()) unlink(name);
}

}  // namespace talvo
