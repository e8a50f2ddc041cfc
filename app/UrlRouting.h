#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/BoardInvite.h"
#include "core/Uuid.h"

namespace vosperine::ui {

// Where a link handed to the app leads.
struct UrlRoute {
  enum class Kind { ignore, editor, invite, settings };
  Kind kind = Kind::ignore;
  std::optional<Uuid> board;            // editor: the first "board" query item, when it reads as a UUID
  std::optional<std::string> author;    // editor: the first "author" query item with a value
  std::optional<BoardInvite> invite;    // invite: the parsed link, nothing when it is unusable
};

// The scheme must be exactly "vosperine" (Qt's own URL type would lowercase it, so links are split by our own
// splitter). Hosts "join", "setup" and "b" carry an invite, "settings" opens the settings window, and no host or any
// other host opens a board window.
UrlRoute routeURL(std::string_view url);

// The value of the first query item of that name, percent-decoded; nothing when there is no such item, it has no
// "=" or the value does not decode.
std::optional<std::string> firstQueryItem(std::string_view query, std::string_view name);

}  // namespace vosperine::ui
