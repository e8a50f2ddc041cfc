#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vosperine::server {

// One request as the HTTP layer received it, body complete.
struct HttpRequest {
  std::string method;
  std::string target;  // exactly as received: not percent-decoded, with any query
  std::string remoteAddress;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // No other connection is served by the network thread handling this request: that thread may wait (for the disk,
  // say) without keeping anyone else waiting.
  bool aloneOnThread = false;

  // How many times a header (any letter case) was sent, and the first value, or nullptr.
  std::size_t count(std::string_view name) const;
  const std::string* find(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent as application/json when not empty

  // Sends the answer; may be called from any thread, exactly once.
  using Release = std::function<void(HttpResponse)>;
  // When set, the fields above are not sent: the server calls this once with a release, and sends what the release
  // is given, whenever that comes. Meanwhile the connection is set aside, so the other connections of its network
  // thread go on being served (an answer that waits for the disk holds up no one else).
  std::function<void(Release)> later = {};
};

// `{"error": message}` with the status.
HttpResponse jsonError(int status, std::string_view message);

struct HttpSettings {
  std::string listen = "127.0.0.1";
  int port = 0;                     // 0: a free port
  std::string tlsCertificatePem;    // both empty: plain HTTP
  std::string tlsKeyPem;
  std::size_t maxBodyBytes = 64 * 1024;
  unsigned threads = 16;
  // Connections one client address may hold. At the limit a new connection takes the place of the address's
  // longest-idle kept connection; it is refused only when every connection of the address is inside a request.
  unsigned connectionsPerAddress = 256;
  unsigned maxConnections = 4000;
  unsigned listenBacklog = 4096;
  std::size_t memoryPerConnection = 32 * 1024;  // request head and buffers; a larger head is refused
  // From a new connection's start, or the first byte of a later request on a kept-alive one, until the request's
  // head is complete.
  std::chrono::milliseconds headDeadline = std::chrono::seconds(10);
  // A connection with no traffic at all for this long is closed. Longer than the apps' poll interval (a minute), so
  // a polling app keeps its connection (and, over HTTPS, its TLS session) from one poll to the next.
  std::chrono::seconds idleTimeout = std::chrono::seconds(90);
  // Request log lines are gathered and written together at least this often; 0 writes each one as it is answered.
  std::chrono::milliseconds logInterval = std::chrono::milliseconds(250);
};

// An HTTP/1.1 server on libmicrohttpd: event-driven (epoll) with a pool of threads, so a slow client holds no
// thread. One thread accepts connections and hands them to the pool's threads in turn, so connections opened together
// are spread over the pool. Bodies are held to maxBodyBytes however they are framed; every answer carries Date; one log line per
// request goes to stderr (method, target, status, time; never headers or bodies), written in batches (by default at
// least every quarter of a second).
class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Starts serving. Throws std::runtime_error ("cannot listen on …") when the address cannot be bound or TLS is
  // not available.
  HttpServer(HttpSettings settings, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Stops accepting and closes every connection; in-flight handlers finish first, and answers given `later` are
  // waited for (one whose connection is closed before it goes out is not sent). Idempotent.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vosperine::server
