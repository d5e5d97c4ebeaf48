// What a sound file's header promises of its length, where FFmpeg's libraries do not tell: they give the
// length of what a file holds, not of what its header said it would, and a pipe's not at all. And the sizes
// that a program leaves for "none" when it writes into a pipe and cannot go back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo {

struct told_length {
  enum {
    kLibrary,   // the header holds no size read here: the demuxer's count, if it reads one, is the promise
    kStreamed,  // a size that stands for none: the sound ends where the stream does
    kFrames,    // the header promises `frames`, and the file holds no sound beyond them
    // The header counts the bytes to `bytes`, and the frames, if at all, only by whole packets, of which the
    // last may hold fewer: the demuxer's count, if it reads one, is the promise until the file ends, and
    // then its bytes tell whether it was cut.
    kBytes,
  } kind;
  int64_t frames = -1;
  uint64_t bytes = 0;
};

// From the first bytes of a file, which are all of it if it is shorter, and the name of the demuxer that
// reads it: a Westwood file has no mark of its own.
told_length length_told(std::string_view head, std::string_view demuxer);

// Where a Creative Voice file's first block starts, after its header; 0 if it is none. Its blocks follow
// one another, each with its size, and the last may be one byte of 0, which ends the file.
uint64_t voc_first_block(std::string_view head);

// The bytes of the Creative Voice block at the start of `block`, its header's included: 0 for the one that
// ends the file; none until `block` holds enough of its header to tell.
std::optional<uint64_t> voc_block_bytes(std::string_view block);

// Where an MP3's frames start: after the ID3 tag that may come first, which may run far past the head.
uint64_t mpeg_frames_at(std::string_view head);

// The frames that the decoder drops of an MP3 whose first frame holds its encoder's tag: what the encoder
// added before and after the sound, as the tag gives them, and at the end at least the decoder's own delay;
// 0 if it has no tag. `frames` are the bytes from where its frames start.
int64_t mpeg_padding(std::string_view frames);

// Whether a file starts as one of the formats of sound whose headers are read here, or as FLAC, Ogg, WavPack
// or MP4, though it is too short for the library to tell.
bool has_sound_magic(std::string_view head);

// Whether an AIFF, WAV, RF64 or Wave64 file's sound comes before the chunk that gives its format, which the
// demuxer must then seek to.
bool sound_first(std::string_view head);

// The speaker of each channel, as a bit of a WAV file's mask or -1 for none, that an AIFF or CAF file's
// layout of Apple's gives: by a label for each channel, or by a tag that the library reads otherwise, in the
// order of the speakers' bits where the layout has its own, with the surround pair for the side pair, or not
// at all. Empty where the library reads the tag as it is, or the file has no layout.
std::vector<int> apple_speakers(std::string_view head);

// The mask in the extensible format chunk of a WAV, RF64 or Wave64 file, which the library drops where it
// names more or fewer speakers than there are channels; 0 if there is none.
uint32_t extensible_mask(std::string_view head);

// The bytes of the Ogg page at `at`, once `stream` holds its header and the lengths of its segments.
std::optional<size_t> ogg_page_bytes(std::string_view stream, size_t at);

// The whole Ogg page that ends `tail`, the last bytes of a stream, if one does: whether it is the stream's
// last, and the position in frames at its end that it gives.
struct ogg_page {
  bool last;
  int64_t granule;
};
std::optional<ogg_page> ogg_page_ending(std::string_view tail);

// Whether a whole Ogg stream ends within a page of sound, whose position, unlike that of the headers'
// pages, lies past 0.
bool ends_within_ogg_sound_page(std::string_view stream);

// Bytes to read in place of a header's own, where ffmpeg leaves sizes in a pipe that its own demuxers take
// for no sound, or refuse: RF64's and AIFF's of 0, and Wave64's largest, or any past the end of a Wave64
// file. Each is where it goes, and what. A file's `file_bytes` give the sizes that it holds; a stream's run
// as far as they go.
std::vector<std::pair<size_t, std::string>> mends(std::string_view head, uint64_t file_bytes = UINT64_MAX);

// What follows the first field of the GUIDs that name the kind of samples in WAV and Wave64 files.
inline constexpr std::string_view kSampleGuidRest("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);

// `value` as a header holds it in `bytes` bytes.
std::string as_bytes(uint64_t value, size_t bytes, bool big_endian = false);

}  // namespace talvo
