// What a sound file's header says of its length, where libsndfile does not tell: the sizes that a program
// leaves for "none" when it writes into a pipe and cannot go back, and the counts that libsndfile does not
// hold a file to. And what it says of its speakers, where libsndfile does not tell either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

struct told_length {
  enum {
    kDecoders,  // libsndfile reads the header's count
    kStreamed,  // a size that stands for none: the sound ends where the stream does
    kGuessed,   // the decoder estimates the count, and the sound may end before or after it
    kFrames,    // the header promises `frames`, though libsndfile reads whatever the file holds
  } kind;
  int64_t frames = -1;
};

// A header's count of frames, or -1 if it is too large to mean one.
int64_t believable(int64_t frames);

// From the first bytes of a file that libsndfile opened as `format`.
told_length length_told(std::string_view head, int format);

// Whether the head starts an MP3 whose length its decoder can only guess, which is to say that its first
// frame, which it reads from `descriptor`, holds no count.
bool guessed_mpeg_length(std::string_view head, int descriptor);

// What follows the first field of the GUIDs that name the kind of samples in WAV and Wave64 files.
inline constexpr std::string_view kSampleGuidRest("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);

// Whether a Wave64 header gives floats in the form that names the speakers, whose samples libsndfile takes
// for 32-bit integers and hands over as their bits.
bool wave64_floats_named_as_speakers(std::string_view head);

// Whether the first bytes of a stream that libsndfile reads as it comes reach as far as every size that is
// read here, and through the first page of an Ogg stream.
bool header_complete(std::string_view head);

// `value` as a header holds it in `bytes` bytes.
std::string as_bytes(uint64_t value, size_t bytes, bool big_endian = false);

// Whether libsndfile would take a stream for empty, or refuse it, for a size that stands for none or a count
// beyond what the file holds. `file_bytes` is the file's length, if known.
bool misread(std::string_view head, uint64_t file_bytes = UINT64_MAX);
// Writes what the file holds over those sizes, in a copy whose start is `head`.
void mend(int descriptor, std::string_view head);

// Opus in its mapping family 0 is mono or stereo and in family 1 has the order of Vorbis; the others name no
// speakers. Empty if the head holds no Opus header.
std::optional<int> opus_mapping_family(std::string_view head);

// A FLAC file that does not keep to its format's order gives a WAV file's mask in a comment; 0 if it has
// none.
uint32_t flac_channel_mask(int descriptor);

}  // namespace talvo
