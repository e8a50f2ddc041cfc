#pragma once
#include <cstdint>
#include <string>

namespace vosperine::server {

// Seconds and milliseconds since 1970 by the server's wall clock.
std::int64_t nowSeconds();
std::int64_t nowMillis();

// "Sun, 06 Nov 1994 08:49:37 GMT": the HTTP date form, written with fixed English names whatever the locale.
std::string httpDate(std::int64_t unixSeconds);
// "1994-11-06T08:49:37Z".
std::string rfc3339(std::int64_t unixSeconds);

}  // namespace vosperine::server
