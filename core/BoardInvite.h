#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "core/ServerConfig.h"

namespace vosperine {

// A parsed invite link: the board and the invite on the server, the invite's 64-byte link secret and, optionally,
// the board's server. A link never carries a board key.
//
// Text form: "vosperine://join#b=<board>&i=<invite>&l=<link secret, base64url>[&s=<server base address>]". The
// server address has every character but Unicode letters (general category L) and decimal digits (Nd)
// percent-encoded as UTF-8; the fragment is then percent-encoded once more for the characters a URI fragment may
// not hold, so the address travels encoded twice. An https link on the product's web host, with a path beginning
// "/b" and the same fragment, is read too.
struct BoardInvite {
  std::string board;
  std::string invite;
  Bytes link;
  std::optional<ServerConfig> server;

  std::string fragment() const;
  // The link in the system's own form; nothing when the invite is not complete.
  std::optional<std::string> url() const;
  // Board and invite hold a UUID-shaped text and the link secret is exactly 64 bytes.
  bool isComplete() const;

  // Pasted text: trimmed of white space and line breaks, then read as a link.
  static std::optional<BoardInvite> parseText(std::string_view text);
  // A link of scheme "vosperine" (any host or path), or an https link on the web host with a path beginning "/b".
  static std::optional<BoardInvite> parseURL(std::string_view link);
  // The fragment of a link, once decoded. A server address that is not valid refuses the whole link.
  static std::optional<BoardInvite> parseFragment(std::string_view text);

  // Whether the text is a link of the old kind, which carried the board's key itself.
  static bool isOldLink(std::string_view text);

  friend bool operator==(const BoardInvite&, const BoardInvite&) = default;
};

}  // namespace vosperine
