#pragma once
// Emoji that the colour font draws as one glyph only when their sequences are laid out whole: keycaps, joined
// sequences with emoji selectors, a skin tone, the selector heart, and every reaction the app offers.
#include <string>
#include <vector>

#include "core/SealedRecords.h"

namespace vosperine::test {

inline std::vector<std::string> emojiSequences() {
  std::vector<std::string> sequences = {
      "1\uFE0F\u20E3",                                  // keycap one
      "#\uFE0F\u20E3",                                  // keycap number sign
      "\U0001F3F3\uFE0F\u200D\U0001F308",               // rainbow flag: white flag, selector, joiner, rainbow
      "\u2764\uFE0F\u200D\U0001F525",                   // heart on fire
      "\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F",         // eye in speech bubble: a selector on both sides
      "\U0001F44D\U0001F3FD",                           // thumbs up, medium skin tone
      "\u2764\uFE0F",                                   // red heart
  };
  for (const auto& reaction : defaultReactions()) sequences.push_back(reaction);
  return sequences;
}

}  // namespace vosperine::test
