#include "server/HttpServer.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <thread>
#include <unordered_set>

#include "core/Json.h"
#include "platform/InternetTime.h"
#include "server/HttpTime.h"
#include "server/LingeringClose.h"

namespace vosperine::server {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A header's value without the white space HTTP allows around it (spaces and tabs), which is no part of the value.
std::string_view fieldValue(const char* value) {
  std::string_view text = value ? value : "";
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Content Too Large";
    default: return "Error";
  }
}

// Method and target as they go into the log: printable ASCII only, cut short.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) out += (c > 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > 200) out += "...";
  return out;
}

void writeLog(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The request lines, gathered and written together at least every quarter of a second (by the watchdog) rather than
// one write per request. A crash of the process can lose the last of them; lines about faults go out at once. The
// network threads only append to the batch: a write to the log file that waits (for the disk, or for whoever reads
// the pipe) holds up the watchdog alone.
class RequestLog {
 public:
  // Set before serving starts.
  void setGathering(bool gather) { gather_ = gather; }
  void add(const std::string& line) {
    bool now = false;
    {
      std::lock_guard lock(mutex_);
      pending_ += line;
      now = !gather_ || pending_.size() >= mostPending;
    }
    if (now) flush();
  }
  // A line that goes out at once, after those gathered before it.
  void addNow(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      pending_ += line;
    }
    flush();
  }
  void flush() {
    // One writer at a time keeps the batches in order; lines keep being gathered meanwhile.
    std::lock_guard writing(writeMutex_);
    std::string batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(pending_);
    }
    if (!batch.empty()) writeLog(batch);
  }

 private:
  // A log that cannot be written for a long while holds up requests rather than filling the memory.
  static constexpr std::size_t mostPending = 4 * 1024 * 1024;
  bool gather_ = true;
  std::mutex writeMutex_;
  std::mutex mutex_;
  std::string pending_;
};

// One request in progress on a connection.
struct Exchange {
  Clock::time_point started = Clock::now();
  HttpRequest request;
  bool headRead = false;
  bool answered = false;
  bool held = false;                   // the connection is set aside until the answer comes (see answerLater)
  std::optional<HttpResponse> ready;   // the answer that came; guarded by the server's heldMutex
};

// One client connection. Owned by the server from libmicrohttpd's "started" notice to its "closed" notice, which
// comes before the socket is closed, so the watchdog may shut the socket down while it holds the registry lock.
struct Connection {
  int fd = -1;
  // Where the connection stands as the head limit sees it, shared by the thread serving it and the watchdog; changed
  // under the mutex.
  std::mutex mutex;
  enum class Wait {
    head,      // a request is arriving: its head is due headSince + the limit
    handling,  // the head is complete; the request is being read, handled or answered
    idle,      // kept alive after an answer, nothing of the next request received yet: no head limit
  };
  Wait wait = Wait::head;
  // While Wait::head, the steady milliseconds the limit runs from; 0 otherwise. The watchdog reads it without the
  // mutex on each of its rounds, which then cost no more than a look at each connection.
  std::atomic<std::int64_t> headSince{0};
  std::uint64_t bytesWhenIdle = 0;  // Wait::idle: what the socket had received when the connection went idle
  // What the socket had received once the request being handled was read whole: anything after it is the next
  // request's (the client may send it as soon as it has the answer, before libmicrohttpd reports the exchange done).
  // Used only by the thread serving the connection.
  std::optional<std::uint64_t> bytesOfRequest;
  bool cut = false;
  // Refused with the request body unread: closed through the server's LingeringClose.
  bool lingerOnClose = false;
  std::unique_ptr<Exchange> exchange;  // used only by the thread serving the connection
};

// Bytes the kernel has received on a TCP socket so far (for HTTPS, TLS records): the first byte of a request on a
// kept-alive connection is seen as this count grows, before libmicrohttpd has a whole request line to report.
std::optional<std::uint64_t> bytesReceived(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return std::nullopt;
  return info.tcpi_bytes_received;
}

// Connections served by this network thread (libmicrohttpd starts, serves and closes each one on the thread of the
// pool it was handed to).
thread_local std::size_t connectionsOfThisThread = 0;

std::string sockaddrText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (!address) return text;
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

std::size_t HttpRequest::count(std::string_view name) const {
  std::size_t found = 0;
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) ++found;
  return found;
}

const std::string* HttpRequest::find(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return &value;
  return nullptr;
}

HttpResponse jsonError(int status, std::string_view message) {
  return {status, {}, json::dump({{"error", std::string(message)}})};
}

struct HttpServer::Impl {
  HttpSettings settings;
  Handler handler;
  MHD_Daemon* daemon = nullptr;
  int port = 0;

  std::mutex startMutex;
  std::string startError;  // libmicrohttpd's last message while starting

  mutable RequestLog requestLog;
  LingeringClose lingeringClose;

  std::mutex registryMutex;
  std::unordered_set<Connection*> connections;

  // Connections set aside for an answer given later, and whether stop() waits for them (nothing is set aside then).
  std::mutex heldMutex;
  std::condition_variable heldWake;
  std::size_t held = 0;
  bool refusingHold = false;

  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool stopping = false;
  std::thread watchdog;

  // The listening socket, taken over from libmicrohttpd: one thread accepts and hands each connection to the pool.
  int listenFd = -1;
  int acceptorWake = -1;  // an eventfd that tells the acceptor to stop
  std::thread acceptor;

  void start();
  void watch();
  void acceptConnections();

  // The first call for a request: the head is complete. Refuses framing it cannot hold to the body limit.
  std::optional<HttpResponse> readHead(MHD_Connection* connection, Exchange& exchange, const char* method);
  MHD_Result answer(MHD_Connection* connection, Exchange& exchange, const HttpResponse& response);
  // Suspends the connection until the response's `later` releases the answer; the access handler, called again once
  // the connection is resumed, sends it. Once stopping, waits for the answer on this thread instead.
  MHD_Result answerLater(MHD_Connection* connection, Exchange& exchange, HttpResponse response);
  // Waits until no connection is set aside, and sets none aside from then on.
  void releaseHeld();
  // A body grew past the limit while libmicrohttpd was reading it, where it no longer lets a response be queued:
  // the refusal goes straight onto the connection, which is then closed.
  void refuseMidBody(MHD_Connection* connection, Exchange& exchange);
  void logRequest(const Exchange& exchange, int status) const;

  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, std::size_t* uploadSize, void** context);
  static void* onRequestLine(void* self, const char* uri, MHD_Connection* connection);
  static void onCompleted(void* self, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code);
  static void onConnection(void* self, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static void onLog(void* self, const char* format, va_list arguments);
};

namespace {

Connection* connectionOf(MHD_Connection* connection) {
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

}  // namespace

void* HttpServer::Impl::onRequestLine(void*, const char* uri, MHD_Connection* connection) {
  // The raw target is only available here; libmicrohttpd later splits off the query and decodes the path. The
  // exchange belongs to the connection so it is freed even when the request never reaches the handler.
  Connection* owner = connectionOf(connection);
  if (!owner) return nullptr;
  {
    // A request line on a kept-alive connection: the head limit runs from now, if the watchdog has not yet seen the
    // request's first bytes come in.
    std::lock_guard lock(owner->mutex);
    if (owner->wait == Connection::Wait::idle) {
      owner->wait = Connection::Wait::head;
      owner->headSince = steadyMillis();
    }
  }
  owner->exchange = std::make_unique<Exchange>();
  owner->exchange->request.target = uri;
  return owner->exchange.get();
}

void HttpServer::Impl::onCompleted(void*, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
  *context = nullptr;
  if (Connection* owner = connectionOf(connection)) {
    owner->exchange.reset();
    // Kept alive, the connection waits for the client's next request with no head limit (only the idle time-out)
    // until that request's first bytes arrive. Without the socket's count of bytes, the limit runs from now.
    std::optional<std::uint64_t> received;
    received.swap(owner->bytesOfRequest);
    if (!received && owner->fd >= 0) received = bytesReceived(owner->fd);
    std::lock_guard lock(owner->mutex);
    if (received) {
      owner->wait = Connection::Wait::idle;
      owner->bytesWhenIdle = *received;
      owner->headSince = 0;
    } else {
      owner->wait = Connection::Wait::head;
      owner->headSince = steadyMillis();
    }
  }
}

void HttpServer::Impl::onConnection(void* self, MHD_Connection* connection, void** socketContext,
                                    MHD_ConnectionNotificationCode code) {
  auto* impl = static_cast<Impl*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto owner = std::make_unique<Connection>();
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    owner->fd = info ? info->connect_fd : -1;
    // A new connection is made to send a request: the limit runs from the start (a TLS handshake included).
    owner->headSince = steadyMillis();
    ++connectionsOfThisThread;
    std::lock_guard lock(impl->registryMutex);
    impl->connections.insert(owner.get());
    *socketContext = owner.release();
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto* owner = static_cast<Connection*>(*socketContext);
    if (!owner) return;
    if (connectionsOfThisThread > 0) --connectionsOfThisThread;
    {
      std::lock_guard lock(impl->registryMutex);
      impl->connections.erase(owner);
    }
    // libmicrohttpd closes the socket right after this notice; the lingering copy keeps the connection until the
    // client has read the refusal.
    if (owner->lingerOnClose && owner->fd >= 0) impl->lingeringClose.add(owner->fd);
    delete owner;
    *socketContext = nullptr;
  }
}

void HttpServer::Impl::onLog(void* self, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  auto* impl = static_cast<Impl*>(self);
  {
    std::lock_guard lock(impl->startMutex);
    impl->startError = message;
  }
  impl->requestLog.addNow(internetDate(nowSeconds()) + " http: " + message + "\n");
}

void HttpServer::Impl::logRequest(const Exchange& exchange, int status) const {
  const double millis = std::chrono::duration<double, std::milli>(Clock::now() - exchange.started).count();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1fms", millis);
  requestLog.add(internetDate(nowSeconds()) + " " + printable(exchange.request.method) + " " +
                 printable(exchange.request.target) + " " + std::to_string(status) + " " + duration + "\n");
}

std::optional<HttpResponse> HttpServer::Impl::readHead(MHD_Connection* connection, Exchange& exchange,
                                                       const char* method) {
  HttpRequest& request = exchange.request;
  request.method = method;
  if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
    request.remoteAddress = sockaddrText(info->client_addr);
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* into, MHD_ValueKind, const char* key, const char* value) {
        static_cast<HttpRequest*>(into)->headers.emplace_back(key ? key : "", fieldValue(value));
        return MHD_YES;
      },
      &request);

  // Framing that two parties could read differently is refused outright, before any body is read.
  const std::string* length = nullptr;
  for (const auto& [key, value] : request.headers) {
    if (!sameName(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) continue;
    if (length && *length != value) return jsonError(400, "conflicting Content-Length headers");
    length = &value;
  }
  if (length && request.find(MHD_HTTP_HEADER_TRANSFER_ENCODING))
    return jsonError(400, "both Content-Length and Transfer-Encoding");
  if (length) {
    std::size_t declared = 0;
    for (char c : *length) {
      if (c < '0' || c > '9') return jsonError(400, "malformed Content-Length");
      if (declared > settings.maxBodyBytes) break;
      declared = declared * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length->empty()) return jsonError(400, "malformed Content-Length");
    if (declared > settings.maxBodyBytes) return jsonError(413, "the request is too big");
    request.body.reserve(declared);
  }
  return std::nullopt;
}

MHD_Result HttpServer::Impl::answer(MHD_Connection* connection, Exchange& exchange, const HttpResponse& response) {
  exchange.answered = true;
  MHD_Response* reply = MHD_create_response_from_buffer(response.body.size(),
                                                        const_cast<char*>(response.body.data()),
                                                        MHD_RESPMEM_MUST_COPY);
  if (!reply) return MHD_NO;
  // Our own Date on every answer (libmicrohttpd adds one only when there is none).
  MHD_add_response_header(reply, MHD_HTTP_HEADER_DATE, httpDate(nowSeconds()).c_str());
  if (!response.body.empty()) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  for (const auto& [name, value] : response.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
  MHD_destroy_response(reply);
  logRequest(exchange, response.status);
  return queued;
}

void HttpServer::Impl::refuseMidBody(MHD_Connection* connection, Exchange& exchange) {
  exchange.answered = true;
  const HttpResponse refusal = jsonError(413, "the request is too big");
  const std::string text = "HTTP/1.1 413 " + std::string(reasonPhrase(413)) + "\r\nDate: " + httpDate(nowSeconds()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(refusal.body.size()) + "\r\nConnection: close\r\n\r\n" + refusal.body;
  // The send buffer is empty while a request is being read, so this short answer goes out at once; when it does not,
  // the client just sees the connection close.
  if (const auto* tls = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
      tls && tls->tls_session) {
    (void)gnutls_record_send(static_cast<gnutls_session_t>(tls->tls_session), text.data(), text.size());
  } else if (const auto* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
    (void)::send(fd->connect_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd->connect_fd, SHUT_WR);
  }
  logRequest(exchange, 413);
}

MHD_Result HttpServer::Impl::onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                       const char*, const char* uploadData, std::size_t* uploadSize, void** context) {
  auto* impl = static_cast<Impl*>(self);
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) {
    // Without the request-line notice (which always comes first) there is nowhere to keep the request.
    Connection* owner = connectionOf(connection);
    if (!owner) return MHD_NO;
    owner->exchange = std::make_unique<Exchange>();
    owner->exchange->request.target = url ? url : "";
    exchange = owner->exchange.get();
    *context = exchange;
  }
  if (exchange->answered) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (exchange->held) {
    // Resumed: the answer has come.
    std::optional<HttpResponse> ready;
    {
      std::lock_guard lock(impl->heldMutex);
      ready.swap(exchange->ready);
    }
    if (!ready) return MHD_YES;
    exchange->held = false;
    return impl->answer(connection, *exchange, *ready);
  }
  if (!exchange->headRead) {
    exchange->headRead = true;
    Connection* owner = connectionOf(connection);
    if (owner) {
      std::lock_guard lock(owner->mutex);
      owner->wait = Connection::Wait::handling;
      owner->headSince = 0;
    }
    if (auto refusal = impl->readHead(connection, *exchange, method)) {
      // Answered before the body is read: libmicrohttpd closes the connection after the answer.
      if (owner) owner->lingerOnClose = true;
      return impl->answer(connection, *exchange, *refusal);
    }
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    if (*uploadSize > impl->settings.maxBodyBytes - exchange->request.body.size()) {
      impl->refuseMidBody(connection, *exchange);
      if (Connection* owner = connectionOf(connection)) owner->lingerOnClose = true;
      return MHD_NO;
    }
    exchange->request.body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (Connection* owner = connectionOf(connection); owner && owner->fd >= 0)
    owner->bytesOfRequest = bytesReceived(owner->fd);
  HttpResponse response;
  exchange->request.aloneOnThread = connectionsOfThisThread <= 1;
  try {
    response = impl->handler(exchange->request);
  } catch (const std::exception& error) {
    impl->requestLog.addNow(internetDate(nowSeconds()) + " internal error: " + error.what() + "\n");
    response = jsonError(500, "internal error");
  }
  if (response.later) return impl->answerLater(connection, *exchange, std::move(response));
  return impl->answer(connection, *exchange, response);
}

MHD_Result HttpServer::Impl::answerLater(MHD_Connection* connection, Exchange& exchange, HttpResponse response) {
  std::unique_lock lock(heldMutex);
  if (refusingHold) {
    // Stopping: libmicrohttpd must find no connection suspended, so this thread waits for the answer itself.
    lock.unlock();
    response.later([this, &exchange](HttpResponse answer) {
      std::lock_guard released(heldMutex);
      exchange.ready = std::move(answer);
      heldWake.notify_all();
    });
    lock.lock();
    heldWake.wait(lock, [&exchange] { return exchange.ready.has_value(); });
    const HttpResponse answer = std::move(*exchange.ready);
    exchange.ready.reset();
    lock.unlock();
    return this->answer(connection, exchange, answer);
  }
  ++held;
  lock.unlock();
  exchange.held = true;
  // Suspended before the release can run, so the resume always comes after. libmicrohttpd neither reads nor closes
  // a suspended connection (nor times it out), so the exchange stays until the access handler is called again.
  MHD_suspend_connection(connection);
  response.later([this, connection, &exchange](HttpResponse answer) {
    {
      std::lock_guard released(heldMutex);
      exchange.ready = std::move(answer);
    }
    MHD_resume_connection(connection);
    // From here the connection may be answered and gone at once: only the count is touched. Notified under the
    // lock: once the count is down, stop() may go on and destroy the server.
    std::lock_guard released(heldMutex);
    --held;
    heldWake.notify_all();
  });
  return MHD_YES;
}

void HttpServer::Impl::releaseHeld() {
  std::unique_lock lock(heldMutex);
  refusingHold = true;
  heldWake.wait(lock, [this] { return held == 0; });
}

void HttpServer::Impl::start() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = settings.listen + " port " + std::to_string(settings.port);
  if (::getaddrinfo(settings.listen.c_str(), std::to_string(settings.port).c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("cannot listen on " + where + ": unknown address");
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof address));
  const bool ipv6 = found->ai_family == AF_INET6;
  ::freeaddrinfo(found);

  const bool tls = !settings.tlsCertificatePem.empty();
  if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
    throw std::runtime_error("this libmicrohttpd was built without TLS support: cannot serve HTTPS");

  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME;
  if (ipv6) flags |= MHD_USE_IPv6;
  if (tls) flags |= MHD_USE_TLS;
  const auto idleSeconds = static_cast<unsigned>(std::max<std::int64_t>(1, settings.idleTimeout.count()));
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Impl::onLog), this},
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(settings.threads), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(settings.maxConnections), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(settings.connectionsPerAddress), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idleSeconds), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(settings.memoryPerConnection), nullptr},
      {MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<intptr_t>(settings.listenBacklog), nullptr},
      // MHD_OPTION_LISTENING_ADDRESS_REUSE stays unset: then the listening socket gets SO_REUSEADDR alone, so a
      // restart binds at once although the last run's connections linger in TIME_WAIT, while a second server on a
      // port in use still fails (SO_REUSEPORT, which would let it share the port, is never set).
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::onRequestLine), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::onCompleted), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::onConnection), this},
      // Paths reach the handler exactly as sent: signatures cover the undecoded bytes.
      {MHD_OPTION_UNESCAPE_CALLBACK,
       reinterpret_cast<intptr_t>(+[](void*, MHD_Connection*, char* text) -> std::size_t { return std::strlen(text); }),
       nullptr},
  };
  if (tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(settings.tlsCertificatePem.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(settings.tlsKeyPem.c_str())});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});

  daemon = MHD_start_daemon(flags, static_cast<std::uint16_t>(settings.port), nullptr, nullptr, &Impl::onRequest, this,
                            MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (!daemon) {
    std::lock_guard lock(startMutex);
    throw std::runtime_error("cannot listen on " + where + (startError.empty() ? "" : ": " + startError));
  }
  const auto* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  port = info ? info->port : settings.port;

  // Left to the pool, every thread waits on the listening socket and the first one awake accepts a whole burst, so
  // connections opened together end up on one thread while others hold none. One thread accepts instead and hands
  // each connection over; libmicrohttpd gives a handed connection to the pool thread its descriptor number points
  // at, so connections opened one after another go to the threads in turn.
  acceptorWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listenFd = acceptorWake < 0 ? -1 : MHD_quiesce_daemon(daemon);
  if (listenFd < 0 || ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK) != 0) {
    MHD_stop_daemon(daemon);
    daemon = nullptr;
    if (acceptorWake >= 0) ::close(acceptorWake);
    if (listenFd >= 0) ::close(listenFd);
    acceptorWake = listenFd = -1;
    throw std::runtime_error("cannot listen on " + where + ": cannot take over the listening socket");
  }
  acceptor = std::thread([this] { acceptConnections(); });
  watchdog = std::thread([this] { watch(); });
}

void HttpServer::Impl::acceptConnections() {
  pollfd waits[2] = {{listenFd, POLLIN, 0}, {acceptorWake, POLLIN, 0}};
  while (true) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      requestLog.addNow(internetDate(nowSeconds()) + " http: cannot wait for connections: " +
                        std::strerror(errno) + "\n");
      return;
    }
    if (waits[1].revents != 0) return;
    while (true) {
      sockaddr_storage from{};
      socklen_t fromSize = sizeof from;
      const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fromSize, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // Refused (connection limits) or not: libmicrohttpd owns the socket now and closes it when it refuses it.
        (void)MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&from), fromSize);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Out of descriptors or memory: the pending connections wait in the backlog until some are freed.
      requestLog.addNow(internetDate(nowSeconds()) + " http: cannot accept a connection: " + std::strerror(errno) +
                        "\n");
      pollfd stop = {acceptorWake, POLLIN, 0};
      if (::poll(&stop, 1, 100) > 0) return;
      break;
    }
  }
}

void HttpServer::Impl::watch() {
  // Cuts connections whose request head is overdue, looking at every connection four times per head limit (kept
  // connections make many, and looking costs time at rest). Shutting the socket down wakes libmicrohttpd, which then
  // closes the connection on its own thread. A kept-alive connection between requests has no head limit; the first
  // bytes of its next request start one. A request line that comes complete starts it at once; a line that does not
  // is seen by the watchdog, which looks for new bytes on idle connections once per head limit (a system call per
  // idle connection each time): such a connection is cut within about two head limits of its first byte.
  const auto logTick = settings.logInterval.count() > 0 ? settings.logInterval : std::chrono::milliseconds(250);
  const auto scanMillis = std::max<std::int64_t>(1, settings.headDeadline.count() / 4);
  const auto idleScanMillis = std::max<std::int64_t>(1, settings.headDeadline.count());
  const auto tick = std::min<Clock::duration>(logTick, std::chrono::milliseconds(scanMillis));
  std::int64_t nextScan = 0, nextIdleScan = 0;
  std::unique_lock wait(watchMutex);
  while (!stopping) {
    wait.unlock();
    const std::int64_t now = steadyMillis();
    const std::int64_t overdue = now - settings.headDeadline.count();
    const bool scan = now >= nextScan;
    if (scan) nextScan = now + scanMillis;
    const bool scanIdle = scan && now >= nextIdleScan;
    if (scanIdle) nextIdleScan = now + idleScanMillis;
    int cut = 0;
    if (scan) {
      std::lock_guard lock(registryMutex);
      for (Connection* connection : connections) {
        if (connection->cut || connection->fd < 0) continue;
        if (scanIdle) {
          std::lock_guard state(connection->mutex);
          if (connection->wait == Connection::Wait::idle) {
            const auto received = bytesReceived(connection->fd);
            if (!received || *received > connection->bytesWhenIdle) {
              connection->wait = Connection::Wait::head;
              connection->headSince = now;
            }
            continue;
          }
        }
        // A head that comes complete just now may still be cut: it is overdue all the same.
        const std::int64_t since = connection->headSince;
        if (since == 0 || since > overdue) continue;
        ::shutdown(connection->fd, SHUT_RDWR);
        connection->cut = true;
        ++cut;
      }
    }
    if (cut > 0)
      requestLog.addNow(internetDate(nowSeconds()) + " closed " + std::to_string(cut) +
                        " connection(s) whose request did not arrive in time\n");
    else
      requestLog.flush();
    wait.lock();
    watchWake.wait_for(wait, tick, [this] { return stopping; });
  }
}

HttpServer::HttpServer(HttpSettings settings, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->handler = std::move(handler);
  impl_->requestLog.setGathering(impl_->settings.logInterval.count() > 0);
  impl_->start();
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::port() const { return impl_->port; }

void HttpServer::stop() {
  {
    std::lock_guard lock(impl_->watchMutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  impl_->watchWake.notify_all();
  if (impl_->watchdog.joinable()) impl_->watchdog.join();
  if (impl_->acceptor.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(impl_->acceptorWake, &one, sizeof one);
    impl_->acceptor.join();
  }
  // Every suspended connection is resumed before the daemon goes, which must find none.
  impl_->releaseHeld();
  if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
  // Closed only now: until the daemon is stopped a pool thread may still look at it.
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  if (impl_->acceptorWake >= 0) ::close(impl_->acceptorWake);
  impl_->listenFd = impl_->acceptorWake = -1;
  impl_->requestLog.flush();
}

}  // namespace vosperine::server
