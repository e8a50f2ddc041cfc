/*
 * Takes the time out of a nonce and tests whether it is close enough to the server's. Both
 * functions work on their arguments alone, in 64-bit arithmetic arranged so that extreme numbers
 * from a client cannot overflow.
 */
#include "server/RequestAuth.h"

#include <limits>

#include "core/ProtocolConstants.h"
#include "server/Signatures.h"

namespace vosperine::server {
namespace {

bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::int64_t> nonceMillis(std::string_view nonce) {
  const auto dot = nonce.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view number = nonce.substr(0, dot);
  const std::string_view random = nonce.substr(dot + 1);
  if (random.size() != 22) return std::nullopt;
  for (char c : random)
    if (!isBase64UrlCharacter(c)) return std::nullopt;

  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number.remove_prefix(1);
  // "0" passses, while "007", an empty number and a lone "-" are refused.
  if (number.empty() || (number.size() > 1 && number.front() == '0')) return std::nullopt;
  // Accumulate as a negative value so the most negative 64-bit number fits too.
  std::int64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests whether the next step still fits, before taking it: after 922337203685477580 a digit 8
    // gives exactly the minimum, and a 9 is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

bool isFresh(std::int64_t nonce, std::int64_t now, std::int64_t window) {
  // Compare without overflow: the difference of two arbitrary 64-bit numbers may not fit.
  if (nonce >= now) return static_cast<std::uint64_t>(nonce) - static_cast<std::uint64_t>(now) <=
                           static_cast<std::uint64_t>(window);
  // With now 1000, nonce 400 and window 500 the distance is 600, so the nonce is stale. The window
  // must not be negative, as the cast would make it huge.
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(nonce) <= static_cast<std::uint64_t>(window);
}

}  // namespace vosperine::server
