#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vosperine {

// The components of a URI reference by the generic syntax of RFC 3986 (scheme ":" "//" authority path "?" query
// "#" fragment, the authority being userinfo "@" host ":" port). Components are kept as written: percent-escapes
// stay, and the scheme keeps its case, so callers compare it exactly. A component that is missing from the text is
// absent; one that is present but empty ("https://host?" has an empty query) is an empty text.
struct UriComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> userInfo;
  std::optional<std::string> host;  // present whenever there is an authority; an IP literal keeps its brackets
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Splits a text into its components, leniently: UTF-8 letters beyond ASCII are taken as they stand (so an address
// with a non-ASCII host parses). Nothing when the text is not a URI reference: a scheme that does not start with a
// letter or holds other characters than letters, digits, "+", "-" and "."; a port that is not a decimal number up to
// 65535; a bracket outside an IP literal, or an IP literal that is not an IPv6 address (a zone, "%25" and its name,
// may follow it); a control character, a space, one of "\"<>\\^`{|}", a second "#"; ill-formed UTF-8; or a "%" not
// followed by two hexadecimal digits.
std::optional<UriComponents> splitUri(std::string_view text);

// Percent-encodes every byte of the UTF-8 text whose Unicode scalar the predicate does not keep: each byte of such a
// scalar becomes "%" and two uppercase hexadecimal digits. Ill-formed bytes are always encoded.
std::string percentEncode(std::string_view text, const std::function<bool(char32_t)>& keep);

// Decodes every "%" with two hexadecimal digits. Nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// Whether a URI fragment may hold the character as it stands (RFC 3986: unreserved characters, sub-delimiters, ":",
// "@", "/" and "?").
bool isAllowedInFragment(char32_t c);

}  // namespace vosperine
