#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vosperine::test {

// Bytes from hexadecimal text; blanks are ignored so vectors can be copied as printed.
inline Bytes fromHex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    const int v = hexDigitValue(c);
    if (v < 0) throw std::invalid_argument("not hexadecimal");
    if (high < 0) high = v;
    else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
  return out;
}

inline std::string toHex(ByteView bytes) { return lowercaseHex(bytes); }

}  // namespace vosperine::test
