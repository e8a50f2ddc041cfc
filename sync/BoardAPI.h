#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/BoardKeys.h"
#include "core/Bytes.h"
#include "core/Date.h"
#include "core/Json.h"
#include "sync/BackendError.h"

namespace vosperine {

// The board server's client: every exchange with a server goes through this namespace.
namespace BoardAPI {

// One HTTP answer the transport accepted.
struct Reply {
  long status = 0;
  Bytes data;
  std::optional<std::string> etag;
  std::optional<Date> date;

  // The body as a JSON object, or nothing (empty, not JSON, or another JSON value).
  std::optional<Json> jsonObject() const;
};

// The error for an answer whose status did not pass.
BackendError errorForReply(const Reply& reply);

// An HTTP date in the RFC 1123 form ("Sun, 06 Nov 1994 08:49:37 GMT"), or nothing for any other form.
std::optional<Date> parseHTTPDate(std::string_view text);

// Lowercase hexadecimal, two digits per byte.
std::string hexString(ByteView digest);

}  // namespace BoardAPI
}  // namespace vosperine
