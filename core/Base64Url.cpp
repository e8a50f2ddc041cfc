#include "core/Base64Url.h"

#include <array>

namespace vosperine {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a character in the URL alphabet or the standard one ("-" and "+" are 62, "_" and "/" 63); -1 for
// any other.
constexpr std::array<int, 256> makeAnyAlphabetValues() {
  std::array<int, 256> values{};
  values.fill(-1);
  constexpr std::string_view standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < standard.size(); ++i) values[static_cast<unsigned char>(standard[i])] = static_cast<int>(i);
  values[static_cast<unsigned char>('-')] = 62;
  values[static_cast<unsigned char>('_')] = 63;
  return values;
}
constexpr std::array<int, 256> anyAlphabetValues = makeAnyAlphabetValues();

}  // namespace

std::string base64urlEncode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<Bytes> base64urlDecode(std::string_view text) {
  // Strict Base64 in either alphabet, its padding optional: groups of four once padded, "=" only in the last
  // group's last one or two places. Decoded in place, without a padded copy.
  const std::size_t padded = (text.size() + 3) / 4 * 4;
  Bytes out;
  out.reserve(padded / 4 * 3);
  for (std::size_t i = 0; i < padded; i += 4) {
    const bool last = i + 4 == padded;
    int padding = 0;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = i + j < text.size() ? text[i + j] : '=';
      if (c == '=') {
        if (!last || j < 2) return std::nullopt;
        ++padding;
        v <<= 6;
        continue;
      }
      if (padding > 0) return std::nullopt;  // a character after "="
      const int value = anyAlphabetValues[static_cast<unsigned char>(c)];
      if (value < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace vosperine
