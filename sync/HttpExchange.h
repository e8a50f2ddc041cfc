#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace vosperine {

// One blocking HTTP exchange over libcurl, on the calling thread. Redirects are never followed (a redirect would
// carry a signed request to another host), only http and https are spoken, TLS peers are verified, and the body of
// an answer is capped. The whole exchange is aborted at its hard limit, counted from the call.
//
// Connections are kept per server (scheme, host and port) for the whole process, not per thread: every thread's
// exchanges with one server share at most `keptConnectionsPerServer` connections, which stay open between exchanges as
// long as the server keeps them. An exchange that finds them all busy waits up to `keptConnectionWait` (within its hard
// limit) for one to come free; failing that it goes on a connection of its own, closed as soon as it ends. A kept
// connection that the server closed without a byte of answer is left for a fresh one, and curl sends the request
// again there, the same bytes once more (see HttpResponse::timesSent).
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
  // How often the request went out: 2 when it first went out on a kept connection that closed without answering and
  // was sent again on a fresh one. The server may have acted on the first copy before the connection closed.
  int timesSent = 0;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

inline constexpr std::size_t maximumResponseBody = 4 * 1024 * 1024;
inline constexpr int keptConnectionsPerServer = 2;
inline constexpr double keptConnectionWait = 1;  // seconds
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
