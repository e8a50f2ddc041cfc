#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vosperine {

// Standard Base64 with "-" and "_" in place of "+" and "/", never padded with "=".
std::string base64urlEncode(ByteView bytes);
// The same text appended to `out`, for replies written straight into one buffer.
void appendBase64url(std::string& out, ByteView bytes);

// The one decoder of stored and received byte strings: "-" becomes "+", "_" becomes "/", "=" is appended up to a
// multiple of 4, and the result must be strict standard Base64 (no white space, no other characters). So plain
// standard Base64, padded or not, is accepted as well. Nothing when the text does not decode.
std::optional<Bytes> base64urlDecode(std::string_view text);

}  // namespace vosperine
