/*
 * Joins words into one phrase for messages.
 */
#include "tools/render/sound_file.h"

namespace talvo {

std::string listed(const std::vector<std::string>& words, const char* last) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    // The first place is tested before the last, so a lone word gets no separator.
    list += (i == 0 ? "" : i + 1 == words.size() ? std::string(" ") + last + ' ' : ", ") + words[i];
  }
  return list;
}

}  // namespace talvo
