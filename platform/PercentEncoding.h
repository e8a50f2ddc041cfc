#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vosperine {

// Percent-escapes as links and our file names use them: "%" and two hexadecimal digits per byte.

// Appends "%" and the byte as two uppercase hexadecimal digits.
void appendPercentEscape(std::string& out, unsigned char byte);

// Decodes every escape (digits of either case); every other byte must be one `literal` accepts. Nothing for an
// escape cut short or with a non-hexadecimal digit, or for a refused byte. The result may be any bytes.
std::optional<std::string> percentDecodeBytes(std::string_view text,
                                              const std::function<bool(unsigned char)>& literal);

}  // namespace vosperine
