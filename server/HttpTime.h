#pragma once
#include <cstdint>
#include <string>

namespace vosperine::server {

// Seconds and milliseconds since 1970 by the server's wall clock.
std::int64_t nowSeconds();
std::int64_t nowMillis();

}  // namespace vosperine::server
