/*
 * Reads a file of raw floats once, then repeats and scales them to the length and level asked for.
 */
#include "tests/support/speech.h"

#include <fstream>
#include <stdexcept>

namespace talvo::test {
namespace {

samples read_recording() {
  std::ifstream file(TALVO_SPEECH_FILE, std::ios::binary | std::ios::ate);
  // Opened at its end, the file gives its size here, or -1 if opening failed.
  if (file.tellg() <= 0) throw std::runtime_error("no speech in " TALVO_SPEECH_FILE);
  samples recording(static_cast<size_t>(file.tellg()) / sizeof(float));
  file.seekg(0).read(reinterpret_cast<char*>(recording.data()),
                     static_cast<std::streamsize>(recording.size() * sizeof(float)));
  return recording;
}

}  // namespace

samples speech(size_t frames, double db) {
  static const samples recording = read_recording();
  samples signal(frames);
  for (size_t i = 0; i < frames; ++i) signal[i] = recording[i % recording.size()];
  // The gain comes from the whole recording, so a short excerpt may miss `db`.
  return scaled(signal, amplitude_from_db(db - level_db(recording)));
}

}  // namespace talvo::test
