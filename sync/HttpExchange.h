#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace vosperine {

// One blocking HTTP exchange over libcurl, on the calling thread. Redirects are never followed (a redirect would
// carry a signed request to another host), only http and https are spoken, TLS peers are verified, and the body of
// an answer is capped. The whole exchange is aborted at its hard limit. The connections a thread's exchanges used stay
// open for its next exchanges to the same server, as long as the server keeps them.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::optional<Bytes> body;
  double timeoutSeconds = 8;  // connect and idle limit
  double hardLimitSeconds = 10;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

inline constexpr std::size_t maximumResponseBody = 4 * 1024 * 1024;
// The status line and headers of an answer, all lines together. The server's are a few hundred bytes.
inline constexpr std::size_t maximumResponseHeaders = 64 * 1024;

// Prepares libcurl for the process; call once from main before any thread starts (the exchange also makes sure).
void initializeHttp();

// Whether curl takes the text as a URL.
bool isValidURL(const std::string& url);

// Throws BackendError: connectionFailed with the client's own description when no connection was made, io when the
// hard limit passed or a connection was made and the answer did not come in time, malformed for an answer that is
// not HTTP or is too large. Runs under the thread's CancellationScope, if any: throws
// OperationCancelled when that cancellation comes first.
HttpResponse performExchange(const HttpRequest& request);

}  // namespace vosperine
