#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vosperine::server {

// The time in a nonce, "<milliseconds>.<22 base64url characters>": the milliseconds when the text has exactly that
// form (no sign but "-", no leading zeros, no "+"), nothing otherwise, also when the number does not fit in 64 bits.
std::optional<std::int64_t> nonceMillis(std::string_view nonce);

// Within ±window of now (all milliseconds); safe for any values.
bool isFresh(std::int64_t nonceMillis, std::int64_t nowMillis, std::int64_t windowMillis);

}  // namespace vosperine::server
