/*
 * Splits URI references into components and converts percent-escapes. splitUri first checks the
 * characters of the whole text, then takes off the scheme, the fragment, the query and the
 * authority in that order, and what remains is the path. The helpers for the authority rely on
 * that first check and do not repeat it. The escape functions stand apart from the splitting, and
 * nothing here keeps state between calls.
 */
#include "core/Uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unicode/utf8.h>

#include <string>

#include "platform/Bytes.h"
#include "platform/PercentEncoding.h"

namespace vosperine {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Characters that no part of a URI may hold as they stand, and malformed escapes.
bool hasOnlyUriCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
      case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
      case '%':
        // Both digits must lie inside the text: in "a%4" the "%" is at 1 and the size is 3, so it
        // is refused.
        if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0) return false;
        break;
      default: break;
    }
  }
  // Bytes from 0x80 up passed the loop unjudged; here they must form well-formed UTF-8.
  return isValidUtf8(text);
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAsciiLetter(text.front())) return false;
  for (const char c : text)
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool hasBracket(std::string_view text) { return text.find_first_of("[]") != std::string_view::npos; }

bool isUnreserved(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// What an IP literal's brackets may hold: an IPv6 address, optionally with a zone ("%25" and the zone's name: the
// "%" of "fe80::1%eth0" escaped). The future address forms ("v1.x") are refused: nothing could connect to one.
bool isIpLiteral(std::string_view inside) {
  std::string_view zone;
  if (const auto percent = inside.find('%'); percent != std::string_view::npos) {
    zone = inside.substr(percent);
    inside = inside.substr(0, percent);
    // A zone of exactly three characters is "%25" with no name after it.
    if (!zone.starts_with("%25") || zone.size() == 3) return false;
    for (std::size_t i = 3; i < zone.size(); ++i)
      if (!isUnreserved(zone[i]) && zone[i] != '%') return false;  // escapes were checked with the whole text
  }
  // inet_pton takes no zone, so "fe80::1%25eth0" is tested as "fe80::1". It also needs a
  // terminated string, hence the copy of the view.
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(inside).c_str(), &address) == 1;
}

// Fills userInfo, host and port as it goes, so after a false result `out` may be partly filled;
// splitUri then drops it.
bool splitAuthority(std::string_view authority, UriComponents& out) {
  // The last "@" divides, so "a@b@host" has the user info "a@b" and the host "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.userInfo = std::string(authority.substr(0, at));
    if (hasBracket(*out.userInfo)) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    out.host = std::string(authority.substr(0, close + 1));
    // In "[::1]:8080" the closing bracket is at 4, so the three characters "::1" are tested and
    // ":8080" is left for the port.
    if (!isIpLiteral(authority.substr(1, close - 1))) return false;
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
    }
  } else {
    // Without brackets the first colon ends the host. A bare "::1" thus leaves ":1" as port text,
    // which fails at its colon.
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    if (hasBracket(*out.host)) return false;
  }
  if (portText.empty()) return true;  // "host:" has no port
  unsigned value = 0;
  for (const char c : portText) {
    if (!isAsciiDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value stays small enough that a long run of digits cannot
    // overflow it. Leading zeros are accepted: "0080" is 80.
    if (value > 65535) return false;
  }
  out.port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::optional<UriComponents> splitUri(std::string_view text) {
  if (!hasOnlyUriCharacters(text)) return std::nullopt;
  UriComponents out;
  std::string_view rest = text;

  // Only a colon ahead of any "/", "?" or "#" ends a scheme: "a/b:c" is all path, while "host:80"
  // has the scheme "host" and the path "80".
  if (const auto end = rest.find_first_of(":/?#"); end != std::string_view::npos && rest[end] == ':') {
    // A first segment with a colon is a scheme, or the text is not a URI reference at all.
    if (!isScheme(rest.substr(0, end))) return std::nullopt;
    out.scheme = std::string(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }

  // The fragment goes first because it may itself hold "?" and "/"; the query goes before the
  // authority and path because it may hold "/".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (out.fragment->find('#') != std::string::npos || hasBracket(*out.fragment)) return std::nullopt;
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
    if (hasBracket(*out.query)) return std::nullopt;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // With query and fragment gone, only a "/" can end the authority. The slash stays in the path,
    // and "//host" has an empty one.
    const auto slash = rest.find('/');
    if (!splitAuthority(rest.substr(0, slash), out)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (hasBracket(rest)) return std::nullopt;
  out.path = std::string(rest);
  return out;
}

// The predicate decides about "%" too: with isAllowedInFragment, which refuses it, "%41" becomes
// "%2541".
std::string percentEncode(std::string_view text, const std::function<bool(char32_t)>& keep) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence has a negative c and must not reach the predicate, which expects a
    // scalar.
    if (c >= 0 && keep(static_cast<char32_t>(c))) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    // Every byte of the sequence is escaped, so "é" becomes "%C3%A9".
    for (int32_t b = start; b < i; ++b) appendPercentEscape(out, s[b]);
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  auto out = percentDecodeBytes(text, [](unsigned char) { return true; });
  // Only the decoded bytes show whether the escapes form UTF-8: "%C3%A9" gives "é", but "%C3"
  // alone is refused.
  if (!out || !isValidUtf8(*out)) return std::nullopt;
  return out;
}

bool isAllowedInFragment(char32_t c) {
  // This must come before the narrowing to char, which could turn U+0141 into "A" and let it pass.
  if (c >= 0x80) return false;
  const char a = static_cast<char>(c);
  if (isAsciiLetter(a) || isAsciiDigit(a)) return true;
  switch (a) {
    case '-': case '.': case '_': case '~':                                                   // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':  // sub-delims
    case ';': case '=':
    case ':': case '@': case '/': case '?': return true;
    default: return false;
  }
}

}  // namespace vosperine
