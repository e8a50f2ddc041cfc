#include "app/UrlRouting.h"

#include "core/Uri.h"

namespace vosperine::ui {

std::optional<std::string> firstQueryItem(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const auto equals = item.find('=');
    const auto itemName = percentDecode(item.substr(0, equals));
    if (itemName && *itemName == name) {
      // Only the first item of that name counts, even when it has no value.
      if (equals == std::string_view::npos) return std::nullopt;
      return percentDecode(item.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

UrlRoute routeURL(std::string_view url) {
  UrlRoute route;
  const auto parts = splitUri(url);
  if (!parts) {
    // A link of ours that cannot be split has no host and no query items: it opens the usual board window.
    if (url.starts_with("vosperine:")) route.kind = UrlRoute::Kind::editor;
    return route;
  }
  if (!parts->scheme || *parts->scheme != "vosperine") return route;

  const std::string host = parts->host.value_or("");
  if (host == "join" || host == "setup" || host == "b") {
    route.kind = UrlRoute::Kind::invite;
    route.invite = BoardInvite::parseURL(url);
    return route;
  }
  if (host == "settings") {
    route.kind = UrlRoute::Kind::settings;
    return route;
  }
  route.kind = UrlRoute::Kind::editor;
  if (parts->query) {
    if (const auto board = firstQueryItem(*parts->query, "board")) route.board = Uuid::parse(*board);
    if (auto author = firstQueryItem(*parts->query, "author")) route.author = std::move(*author);
  }
  return route;
}

}  // namespace vosperine::ui
