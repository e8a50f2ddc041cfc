#pragma once
// Emoji that the colour font draws as one glyph only when their sequences are laid out whole: keycaps, joined
// sequences with emoji selectors, a skin tone, the selector heart, and every reaction the app offers.
#include <QColor>
#include <QImage>
#include <QRect>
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

// What a drawing on black left: the box of every inked pixel, and how many of them are coloured (red or blue; a pen
// of pure green marks what was drawn as plain text).
struct Ink {
  int coloured = 0;
  QRect inked;
};

inline Ink inkOf(const QImage& image) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (const QColor c = image.pixelColor(x, y); c.value() > 20) {
        ink.inked |= QRect(x, y, 1, 1);
        if (c.red() > 60 || c.blue() > 60) ++ink.coloured;
      }
  return ink;
}

}  // namespace vosperine::test
