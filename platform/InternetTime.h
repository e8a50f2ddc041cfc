#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"

namespace vosperine {

// The two date forms of the board protocol, written and read in one place for client and server alike. Both are
// written with fixed English names and digits, whatever the locale.

// "Sun, 06 Nov 1994 08:49:37 GMT": the HTTP date (RFC 1123 form).
std::string httpDate(std::int64_t unixSeconds);
// That form exactly; nothing for any other form or an impossible date.
std::optional<Date> parseHTTPDate(std::string_view text);

// "1994-11-06T08:49:37Z": an RFC 3339 date-time in UTC.
std::string internetDate(std::int64_t unixSeconds);
// An RFC 3339 date-time, with or without fractional seconds, with "Z" or an offset; nothing for any other form.
std::optional<Date> parseInternetDate(std::string_view text);

}  // namespace vosperine
