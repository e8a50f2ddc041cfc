#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vosperine {

// The one normaliser of server identifiers: the first 8-4-4-4-12 run of hexadecimal digits in the text (either case,
// unanchored, no word boundaries), lowercased; nothing when there is none.
std::optional<std::string> boardUUID(std::string_view text);

}  // namespace vosperine
