/*
 * Writes single bytes as percent-escapes and decodes text containing them, stopping at the first
 * malformed escape or refused byte.
 */
#include "platform/PercentEncoding.h"

#include "platform/Bytes.h"

namespace vosperine {

void appendPercentEscape(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

std::optional<std::string> percentDecodeBytes(std::string_view text,
                                              const std::function<bool(unsigned char)>& literal) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!literal(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out += text[i];
      continue;
    }
    // Both digits must exist: in "a%4" the escape starts at 1 and index 3 is past the end.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash; decoded bytes are not shown to `literal`.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace vosperine
