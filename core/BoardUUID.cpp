/*
 * Tests each start position from the left for the exact shape and returns the first match
 * lowercased, so IDs differing only in case compare equal.
 */
#include "core/BoardUUID.h"

#include "platform/Bytes.h"

namespace vosperine {
namespace {

// Whether a UUID-shaped run of 36 characters starts at text[at].
bool uuidAt(std::string_view text, std::size_t at) {
  static constexpr std::size_t groups[] = {8, 4, 4, 4, 12};
  std::size_t i = at;
  for (std::size_t g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= text.size() || text[i] != '-') return false;
      ++i;
    }
    for (std::size_t n = 0; n < groups[g]; ++n, ++i)
      if (i >= text.size() || hexDigitValue(text[i]) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> boardUUID(std::string_view text) {
  if (text.size() < 36) return std::nullopt;
  // Moving one character at a time copes with extra digits in front: in "a" plus a UUID, position
  // 0 fails and 1 matches.
  for (std::size_t at = 0; at + 36 <= text.size(); ++at) {
    if (!uuidAt(text, at)) continue;
    std::string out(text.substr(at, 36));
    for (char& c : out)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return std::nullopt;
}

}  // namespace vosperine
