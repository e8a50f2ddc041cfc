/*
 * Turns bytes into unpadded URL-alphabet Base64 and back. One encoder does the work: it grows the
 * caller's string once and writes through a pointer, and the form that returns a string runs it on
 * an empty one. The decoder looks characters up in a table built at compile time, writes whole
 * groups into a buffer sized for the largest result, then takes the last group apart, since
 * padding may stand only there.
 */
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

void appendBase64url(std::string& out, ByteView bytes) {
  const std::size_t at = out.size();
  // The exact length without padding, rounded up: 3 bytes give 4 characters, 2 give (8 + 2) / 3 =
  // 3 and 1 gives (4 + 2) / 3 = 2. The writes below must fill exactly this much.
  out.resize(at + (bytes.size() * 4 + 2) / 3);
  char* to = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *to++ = alphabet[(v >> 18) & 63];
    *to++ = alphabet[(v >> 12) & 63];
    *to++ = alphabet[(v >> 6) & 63];
    *to++ = alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The 8 bits left need two characters; the second carries the byte's low 2 bits and four zero
    // bits.
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    *to++ = alphabet[(v >> 18) & 63];
    *to++ = alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    *to++ = alphabet[(v >> 18) & 63];
    *to++ = alphabet[(v >> 12) & 63];
    *to++ = alphabet[(v >> 6) & 63];
  }
}

std::string base64urlEncode(ByteView bytes) {
  std::string out;
  appendBase64url(out, bytes);
  return out;
}

std::optional<Bytes> base64urlDecode(std::string_view text) {
  // Strict Base64 in either alphabet, its padding optional: groups of four once padded, "=" only in the last
  // group's last one or two places. Decoded in place, without a padded copy.
  const std::size_t padded = (text.size() + 3) / 4 * 4;
  // Room for three bytes in every group, cut to what was written at the end: "QQ" pads to 4,
  // reserves 3 and keeps 1.
  Bytes out(padded / 4 * 3);
  std::uint8_t* to = out.data();
  // Every group but the last is four characters of the alphabet.
  const std::size_t whole = padded == 0 ? 0 : padded - 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    const int a = anyAlphabetValues[static_cast<unsigned char>(text[i])];
    const int b = anyAlphabetValues[static_cast<unsigned char>(text[i + 1])];
    const int c = anyAlphabetValues[static_cast<unsigned char>(text[i + 2])];
    const int d = anyAlphabetValues[static_cast<unsigned char>(text[i + 3])];
    // -1 has every bit set, so one bad character makes the whole OR negative.
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    *to++ = static_cast<std::uint8_t>(v >> 16);
    *to++ = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    *to++ = static_cast<std::uint8_t>(v & 0xFF);
  }
  if (padded > 0) {
    int padding = 0;
    std::uint32_t v = 0;
    for (std::size_t j = whole; j < padded; ++j) {
      // Places past the end of the text count as "=". With 5 characters the last group has one
      // real character, so "=" falls on its second place and the text is refused.
      const char c = j < text.size() ? text[j] : '=';
      if (c == '=') {
        if (j - whole < 2) return std::nullopt;
        ++padding;
        v <<= 6;
        continue;
      }
      if (padding > 0) return std::nullopt;  // a character after "="
      const int value = anyAlphabetValues[static_cast<unsigned char>(c)];
      if (value < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(value);
    }
    *to++ = static_cast<std::uint8_t>(v >> 16);
    if (padding < 2) *to++ = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    if (padding < 1) *to++ = static_cast<std::uint8_t>(v & 0xFF);
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

}  // namespace vosperine
