/*
 * Reads the system's wall clock and returns the time since its epoch as a whole count, dropping
 * the started unit rather than rounding.
 */
#include "server/HttpTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vosperine::server {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vosperine::server
