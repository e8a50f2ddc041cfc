/*
 * Keeps the fixed texts of the styles in one table, from which the lookups by style are answered;
 * the way back from a raw text is a search through allBoardStyles.
 */
#include "widget/BoardStyle.h"

namespace vosperine::widget {

namespace {

struct StyleInfo {
  std::string_view raw;
  std::string_view kind;
  std::string_view name;
  std::string_view description;
};

// The enumerator's value is the index, so the rows must stand in the enum's order: feed is 2 and
// takes the third row. The texts are literals, so the views stay valid.
const StyleInfo& infoOf(BoardStyle style) {
  static const std::array<StyleInfo, 3> infos{{
      {"single", "zu.branti.vosperine.board", "Newest note", "The newest note on a board, as large as it fits."},
      {"split", "zu.branti.vosperine.split", "Split",
       "The newest note large on the left, everybody else's latest beside it."},
      {"feed", "zu.branti.vosperine.feed", "List", "Everybody's latest note, newest first, all in one size."},
  }};
  return infos[static_cast<std::size_t>(style)];
}

}  // namespace

std::string_view rawValue(BoardStyle style) { return infoOf(style).raw; }

std::optional<BoardStyle> boardStyleFromRaw(std::string_view raw) {
  for (const BoardStyle style : allBoardStyles)
    if (rawValue(style) == raw) return style;
  return std::nullopt;
}

std::string_view widgetKind(BoardStyle style) { return infoOf(style).kind; }
std::string_view displayName(BoardStyle style) { return infoOf(style).name; }
std::string_view styleDescription(BoardStyle style) { return infoOf(style).description; }

}  // namespace vosperine::widget
