// What the reader and the writer of sound files share: how formats name the speakers, and how failures are
// told. Failures are thrown as std::runtime_error. A path of "-" is standard input or output.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvo/stream_layout.h"

namespace talvo {

struct sound_file_closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// "A, B or C", as the messages list what may be given, or "A, B and C".
std::string listed(const std::vector<std::string>& words, const char* last = "or");

// libsndfile's name for each bit of a channel mask, which Talvo knows up to the side pair.
inline constexpr int kSpeakers[] = {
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
inline constexpr channel_orders kFlacOrders = {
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
inline constexpr channel_orders kVorbisOrders = {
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

inline channel_speakers in_order(const channel_orders& orders, size_t channels) {
  if (channels == 0 || channels > std::size(orders)) return {};
  return {orders[channels - 1], orders[channels - 1] + channels};
}

// In a mask the channels follow the bits, even those that Talvo does not know.
inline channel_speakers of_mask(uint32_t mask, size_t channels) {
  channel_speakers speakers;
  for (int bit = 0; bit < 32 && speakers.size() < channels; ++bit) {
    if ((mask >> bit & 1) != 0) speakers.push_back(bit < std::ssize(kSpeakers) ? bit : -1);
  }
  speakers.resize(channels, -1);
  return speakers;
}

[[noreturn]] inline void fail(const char* action, const std::filesystem::path& path,
                              const std::string& reason) {
  throw std::runtime_error(std::string("cannot ") + action + ' ' + path.string() + ": " + reason);
}

// libsndfile's words without its "Error : " or "System error : " and its full stop, to follow ours.
inline std::string plain(std::string reason) {
  if (const size_t colon = reason.find(" : "); colon != std::string::npos) reason.erase(0, colon + 3);
  if (reason.ends_with('.')) reason.pop_back();
  return reason;
}

inline std::string system_error() { return std::strerror(errno); }

inline int bytes_of(const std::vector<int>& speakers) {
  return static_cast<int>(speakers.size() * sizeof(int));
}

// Enough of a file's start for any header that is read here, and the chunks by which a stream is copied.
inline constexpr size_t kHeadBytes = size_t{1} << 16;

// False, with errno set, if the descriptor takes only some of the bytes.
inline bool write_all(int descriptor, const void* data, size_t bytes) {
  for (size_t written = 0; written < bytes;) {
    const ssize_t more = write(descriptor, static_cast<const char*>(data) + written, bytes - written);
    if (more < 0) return false;
    written += static_cast<size_t>(more);
  }
  return true;
}

}  // namespace talvo
