#pragma once
// The three widget kinds: each lays out a board in its own style and is offered in the gallery under its own name.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vosperine::widget {

enum class BoardStyle { single, split, feed };

// Every style, in the gallery's order.
inline constexpr std::array<BoardStyle, 3> allBoardStyles{BoardStyle::single, BoardStyle::split, BoardStyle::feed};

// "single", "split" or "feed": the style's identity and its JSON form.
std::string_view rawValue(BoardStyle style);
// The style with that raw value; nothing for any other text.
std::optional<BoardStyle> boardStyleFromRaw(std::string_view raw);

// The widget kind's identifier, e.g. "zu.branti.vosperine.board".
std::string_view widgetKind(BoardStyle style);
// What the gallery shows: "Newest note", "Split", "List".
std::string_view displayName(BoardStyle style);
std::string_view styleDescription(BoardStyle style);

}  // namespace vosperine::widget

template <>
struct std::hash<vosperine::widget::BoardStyle> {
  std::size_t operator()(vosperine::widget::BoardStyle style) const noexcept {
    return std::hash<std::string_view>{}(vosperine::widget::rawValue(style));
  }
};
