/*
 * Builds invite links and reads them back. Writing goes from fragment to url, which gives nothing
 * for an invite that is not complete. Reading takes pasted text or a link through splitUri to
 * parseLinkComponents, which checks where the link points and decodes its fragment, and then to
 * parseFragment, which splits the items and validates them. A step that fails yields nullopt
 * rather than a partly filled invite.
 */
#include "core/BoardInvite.h"

#include <unicode/uchar.h>

#include <map>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/Text.h"
#include "core/Uri.h"
#include "vosperine/BuildConfig.h"

namespace vosperine {
namespace {

// Letters (general category L) and decimal digits (Nd) of Unicode stay in the server item; everything else is
// escaped, so ":", "/", "." and "&" never reach the fragment as they stand.
bool isLetterOrDigit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

std::optional<BoardInvite> parseLinkComponents(const UriComponents& parts) {
  const bool appScheme = parts.scheme && *parts.scheme == "vosperine";
  const bool webLink = parts.scheme && *parts.scheme == "https" && parts.host && *parts.host == buildconfig::webHost &&
                       parts.path.starts_with("/b");
  if (!appScheme && !webLink) return std::nullopt;
  if (!parts.fragment) return std::nullopt;
  // Takes off the outer layer of encoding only. A server address is still encoded after this, so
  // an "&" inside it stays "%26" and cannot split the item in parseFragment.
  const auto fragment = percentDecode(*parts.fragment);
  if (!fragment) return std::nullopt;
  return BoardInvite::parseFragment(*fragment);
}

}  // namespace

std::string BoardInvite::fragment() const {
  std::string out = "b=" + board + "&i=" + invite + "&l=" + base64urlEncode(link);
  if (server) out += "&s=" + percentEncode(server->baseURL(), isLetterOrDigit);
  return out;
}

std::optional<std::string> BoardInvite::url() const {
  if (!isComplete()) return std::nullopt;
  // Encodes the "%" signs of the server item again: a ":" is "%3A" in the fragment and "%253A" in
  // the link. parseLinkComponents and parseFragment each undo one layer.
  return "vosperine://join#" + percentEncode(fragment(), isAllowedInFragment);
}

bool BoardInvite::isComplete() const {
  return boardUUID(board).has_value() && boardUUID(invite).has_value() && link.size() == 64;
}

std::optional<BoardInvite> BoardInvite::parseText(std::string_view text) {
  const auto parts = splitUri(trimmedWhitespaceAndNewlines(text));
  if (!parts) return std::nullopt;
  return parseLinkComponents(*parts);
}

std::optional<BoardInvite> BoardInvite::parseURL(std::string_view link) {
  const auto parts = splitUri(link);
  if (!parts) return std::nullopt;
  return parseLinkComponents(*parts);
}

std::optional<BoardInvite> BoardInvite::parseFragment(std::string_view text) {
  std::map<std::string, std::string> items;
  while (!text.empty()) {
    const auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);

    // A name of at least one character, "=" and a value that is not empty; leading "=" signs are skipped.
    const auto nameStart = piece.find_first_not_of('=');
    // Passes over pieces that are empty or all "=", as between the two signs of "b=1&&i=2". In
    // "=b=x" the first sign is dropped and the piece reads as b with value x.
    if (nameStart == std::string_view::npos) continue;
    piece.remove_prefix(nameStart);
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos || equals + 1 == piece.size()) continue;
    const std::string_view rawValue = piece.substr(equals + 1);
    std::string value = percentDecode(rawValue).value_or(std::string(rawValue));
    // Names are matched without regard to case, and a repeated name keeps its last value:
    // "b=1&B=2" leaves 2.
    items[lowercased(piece.substr(0, equals))] = std::move(value);
  }

  const auto item = [&](const char* name) -> const std::string* {
    const auto it = items.find(name);
    return it == items.end() ? nullptr : &it->second;
  };

  BoardInvite invite;
  const std::string* b = item("b");
  const auto boardID = b ? boardUUID(*b) : std::nullopt;
  if (!boardID) return std::nullopt;
  invite.board = *boardID;

  const std::string* i = item("i");
  const auto inviteID = i ? boardUUID(*i) : std::nullopt;
  if (!inviteID) return std::nullopt;
  invite.invite = *inviteID;

  const std::string* l = item("l");
  auto secret = l ? base64urlDecode(*l) : std::nullopt;
  if (!secret) return std::nullopt;
  invite.link = std::move(*secret);

  if (const std::string* s = item("s"); s && !s->empty()) {
    std::string address = trimmedSpacesAndTabs(*s);
    if (address.find("://") == std::string::npos) address = "https://" + address;
    while (!address.empty() && address.back() == '/') address.pop_back();
    // The identifier is drawn anew on each parse, so it cannot tell whether two links name the
    // same server.
    ServerConfig server{Uuid::random(), "", address};
    // A server the link names but that may not be used refuses the link; it is not joined without it.
    if (!server.isValid()) return std::nullopt;
    invite.server = std::move(server);
  }

  // The decoding above does not settle the length of the secret; the 64-byte rule is applied here.
  if (!invite.isComplete()) return std::nullopt;
  return invite;
}

bool BoardInvite::isOldLink(std::string_view text) {
  const std::string trimmed = trimmedWhitespaceAndNewlines(text);
  // A current link has an "l=" item, so "k=" without one marks the old kind.
  return trimmed.starts_with("vosperine://") && trimmed.find("k=") != std::string::npos &&
         trimmed.find("l=") == std::string::npos;
}

}  // namespace vosperine
