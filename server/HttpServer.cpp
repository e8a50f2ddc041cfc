#include "server/HttpServer.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <future>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <thread>
#include <unordered_map>
#include <vector>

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
  // Set before serving starts: whether lines are gathered, and an eventfd told of the first line of each batch
  // (the watchdog, which then writes the batch; at rest it has nothing to write and sleeps).
  void setGathering(bool gather) { gather_ = gather; }
  void setWake(int eventFd) { wake_ = eventFd; }
  void add(const std::string& line) {
    bool now = false, first = false;
    {
      std::lock_guard lock(mutex_);
      first = pending_.empty();
      pending_ += line;
      now = !gather_ || pending_.size() >= mostPending;
    }
    if (now) {
      flush();
    } else if (first && wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }
  // A line that goes out at once, after those gathered before it.
  void addNow(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      pending_ += line;
    }
    flush();
  }
  bool gathered() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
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
  int wake_ = -1;
  std::mutex writeMutex_;
  mutable std::mutex mutex_;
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
// comes before the socket is closed, so the watchdog (or a new connection that takes this one's place) may shut the
// socket down while it holds the registry lock.
struct Connection {
  int fd = -1;
  std::string address;   // the client's, as the limit per address counts connections
  // Where the connection stands as the head limit sees it, shared by the thread serving it and the watchdog; changed
  // under the mutex (through HttpServer::Impl::moveTo).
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
  std::int64_t idleSince = 0;       // Wait::idle: steady milliseconds
  // What the socket had received once the request being handled was read whole: anything after it is the next
  // request's (the client may send it as soon as it has the answer, before libmicrohttpd reports the exchange done).
  // Used only by the thread serving the connection.
  std::optional<std::uint64_t> bytesOfRequest;
  // Guarded by the registry lock: shut down (cut, refused or its place taken), where it is in the registry's list,
  // and whether and where it counts against its address's limit.
  bool cut = false;
  std::size_t place = 0;
  bool counted = false;
  std::size_t placeOfAddress = 0;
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
  std::vector<Connection*> connections;                 // every one, in no order, for the watchdog's rounds
  std::unordered_map<int, Connection*> bySocket;        // the signals that bytes came name the socket
  std::unordered_map<std::string, std::vector<Connection*>> byAddress;  // those that count against each limit
  std::atomic<std::size_t> refused{0};  // new connections refused at their address's limit, not yet logged
  // Connections in Wait::head, changed under each connection's mutex: at rest there are none, and the watchdog then
  // looks at no connection for an overdue head and sleeps (`resting`) until a head begins.
  std::atomic<std::size_t> heads{0};
  std::atomic<bool> resting{false};

  // Connections set aside for an answer given later, and whether stop() waits for them (nothing is set aside then).
  std::mutex heldMutex;
  std::condition_variable heldWake;
  std::size_t held = 0;
  bool refusingHold = false;

  std::mutex watchMutex;
  bool stopping = false;
  // Every socket sends the watchdog thread a signal (bytesSignal, with the socket's number) when bytes come: the
  // kernel queues it as they come, so the watchdog learns of the first bytes of a kept connection's next request
  // even when libmicrohttpd has read them before it looked. The watchdog takes them through signalFd, which only it
  // reads, as the signals are blocked in it alone. An eventfd wakes it (to stop, for a head that begins, for the
  // log's first line).
  int bytesSignal = 0;
  pid_t watchdogThread = 0;
  int signalFd = -1;
  int watchWake = -1;
  std::thread watchdog;

  // The listening socket, taken over from libmicrohttpd: one thread accepts and hands each connection to the pool.
  int listenFd = -1;
  int acceptorWake = -1;  // an eventfd that tells the acceptor to stop
  std::thread acceptor;

  ~Impl() {
    stopWatchdog();
    if (signalFd >= 0) ::close(signalFd);
    if (watchWake >= 0) ::close(watchWake);
  }

  void start();
  // Starts the watchdog thread and returns once it takes the signals of bytes that come.
  void startWatchdog();
  void watch();
  void stopWatchdog();
  void acceptConnections();
  // What bytes that came on these sockets tell: `all` when the signals did not fit the kernel's queue (every idle
  // connection is looked at then).
  void sawBytes(const std::vector<int>& sockets, bool all, std::int64_t now);

  // A connection begins to wait for a head: a resting watchdog wakes to keep the head limit.
  void headBegins();
  // Moves the connection to another Wait (its mutex held), keeping count of heads.
  void moveTo(Connection& connection, Connection::Wait next, std::int64_t now);
  // A new connection: registered, and admitted against its address's limit or refused there (shut down at once).
  void admit(Connection* connection);
  void forget(Connection* connection);
  // The registry lock held: shuts the socket down (libmicrohttpd then closes the connection on its own thread), and
  // the connection no longer counts against its address's limit.
  void cutLocked(Connection& connection);
  void uncountLocked(Connection& connection);
  // Has the socket signal the watchdog whenever bytes come. Four system calls, once per connection.
  void watchForBytes(const Connection& connection) const;
  // The registry lock held: an idle connection whose socket has received bytes since it went idle has begun a
  // request, and is held to the head limit from now. One system call.
  void lookForBytes(Connection& connection, std::int64_t now);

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

void* HttpServer::Impl::onRequestLine(void* self, const char* uri, MHD_Connection* connection) {
  // The raw target is only available here; libmicrohttpd later splits off the query and decodes the path. The
  // exchange belongs to the connection so it is freed even when the request never reaches the handler.
  Connection* owner = connectionOf(connection);
  if (!owner) return nullptr;
  {
    // A request line on a kept-alive connection: the head limit runs from now, if the watchdog has not yet seen the
    // request's first bytes come in.
    std::lock_guard lock(owner->mutex);
    if (owner->wait == Connection::Wait::idle)
      static_cast<Impl*>(self)->moveTo(*owner, Connection::Wait::head, steadyMillis());
  }
  owner->exchange = std::make_unique<Exchange>();
  owner->exchange->request.target = uri;
  return owner->exchange.get();
}

void HttpServer::Impl::onCompleted(void* self, MHD_Connection* connection, void** context,
                                   MHD_RequestTerminationCode) {
  *context = nullptr;
  Connection* owner = connectionOf(connection);
  if (!owner) return;
  auto* impl = static_cast<Impl*>(self);
  owner->exchange.reset();
  // Kept alive, the connection waits for the client's next request with no head limit (only the idle time-out)
  // until that request's first bytes arrive: bytes that come from now on signal the watchdog, and bytes that came
  // since the request was read whole (the client may send the next one as soon as it has the answer) are counted
  // here. Without the socket's count of bytes, the limit runs from now.
  std::optional<std::uint64_t> ofRequest;
  ofRequest.swap(owner->bytesOfRequest);
  const auto received = owner->fd >= 0 ? bytesReceived(owner->fd) : std::nullopt;
  const std::int64_t now = steadyMillis();
  std::lock_guard lock(owner->mutex);
  if (received && (!ofRequest || *received <= *ofRequest)) {
    impl->moveTo(*owner, Connection::Wait::idle, now);
    owner->bytesWhenIdle = *received;
    owner->idleSince = now;
  } else {
    impl->moveTo(*owner, Connection::Wait::head, now);
  }
}

void HttpServer::Impl::onConnection(void* self, MHD_Connection* connection, void** socketContext,
                                    MHD_ConnectionNotificationCode code) {
  auto* impl = static_cast<Impl*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto owner = std::make_unique<Connection>();
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    owner->fd = info ? info->connect_fd : -1;
    if (const auto* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
      owner->address = sockaddrText(client->client_addr);
    // A new connection is made to send a request: the limit runs from the start (a TLS handshake included).
    owner->headSince = steadyMillis();
    impl->headBegins();
    ++connectionsOfThisThread;
    impl->admit(owner.get());
    impl->watchForBytes(*owner);
    *socketContext = owner.release();
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto* owner = static_cast<Connection*>(*socketContext);
    if (!owner) return;
    if (connectionsOfThisThread > 0) --connectionsOfThisThread;
    impl->forget(owner);
    {
      std::lock_guard lock(owner->mutex);
      impl->moveTo(*owner, Connection::Wait::handling, 0);
    }
    // libmicrohttpd closes the socket right after this notice; the lingering copy keeps the connection until the
    // client has read the refusal.
    if (owner->lingerOnClose && owner->fd >= 0) {
      // What the client still sends is thrown away there, without a signal each time.
      (void)::fcntl(owner->fd, F_SETFL, ::fcntl(owner->fd, F_GETFL) & ~O_ASYNC);
      impl->lingeringClose.add(owner->fd);
    }
    delete owner;
    *socketContext = nullptr;
  }
}

void HttpServer::Impl::moveTo(Connection& connection, Connection::Wait next, std::int64_t now) {
  const bool wasHead = connection.wait == Connection::Wait::head;
  const bool isHead = next == Connection::Wait::head;
  if (wasHead && !isHead) --heads;
  if (isHead && !wasHead) headBegins();
  connection.wait = next;
  if (isHead != wasHead) connection.headSince = isHead ? now : 0;
}

void HttpServer::Impl::headBegins() {
  // The watchdog marks itself resting before it counts heads, and this counts before it looks at the mark: one of
  // the two sees the other.
  if (heads.fetch_add(1) == 0 && resting.exchange(false)) {
    const std::uint64_t one = 1;
    (void)!::write(watchWake, &one, sizeof one);
  }
}

void HttpServer::Impl::admit(Connection* connection) {
  std::lock_guard lock(registryMutex);
  connection->place = connections.size();
  connections.push_back(connection);
  if (connection->fd >= 0) bySocket[connection->fd] = connection;
  // At the limit the address's longest-idle kept connection makes room: its client opens another when it next has a
  // request, while the new one has a request now. Connections inside a request (a new one, a head arriving,
  // trickling or not, a request being handled) keep their place: when every one is, the new one is refused.
  if (byAddress[connection->address].size() >= settings.connectionsPerAddress) {
    Connection* longestIdle = nullptr;
    const std::int64_t now = steadyMillis();
    while (true) {
      longestIdle = nullptr;
      for (Connection* other : byAddress[connection->address]) {
        std::lock_guard state(other->mutex);
        if (other->wait == Connection::Wait::idle && (!longestIdle || other->idleSince < longestIdle->idleSince))
          longestIdle = other;
      }
      // Its socket tells whether its next request has begun to arrive (the watchdog may not have heard yet).
      if (!longestIdle) break;
      lookForBytes(*longestIdle, now);
      std::lock_guard state(longestIdle->mutex);
      if (longestIdle->wait == Connection::Wait::idle) break;
    }
    if (!longestIdle) {
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
      connection->cut = true;
      ++refused;
      return;
    }
    cutLocked(*longestIdle);
  }
  auto& ofAddress = byAddress[connection->address];
  connection->placeOfAddress = ofAddress.size();
  connection->counted = true;
  ofAddress.push_back(connection);
}

void HttpServer::Impl::cutLocked(Connection& connection) {
  if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
  connection.cut = true;
  uncountLocked(connection);
}

void HttpServer::Impl::uncountLocked(Connection& connection) {
  if (!connection.counted) return;
  connection.counted = false;
  const auto found = byAddress.find(connection.address);
  if (found == byAddress.end()) return;
  auto& ofAddress = found->second;
  Connection* last = ofAddress.back();
  ofAddress[connection.placeOfAddress] = last;
  last->placeOfAddress = connection.placeOfAddress;
  ofAddress.pop_back();
  if (ofAddress.empty()) byAddress.erase(found);
}

void HttpServer::Impl::forget(Connection* connection) {
  std::lock_guard lock(registryMutex);
  uncountLocked(*connection);
  Connection* last = connections.back();
  connections[connection->place] = last;
  last->place = connection->place;
  connections.pop_back();
  if (const auto found = bySocket.find(connection->fd); found != bySocket.end() && found->second == connection)
    bySocket.erase(found);
}

void HttpServer::Impl::watchForBytes(const Connection& connection) const {
  if (connection.fd < 0 || watchdogThread == 0) return;
  // Without the signal a connection is looked at as before: its next request line starts its head limit.
  const f_owner_ex owner{F_OWNER_TID, watchdogThread};
  const int flags = ::fcntl(connection.fd, F_GETFL);
  if (flags < 0 || ::fcntl(connection.fd, F_SETOWN_EX, &owner) != 0 ||
      ::fcntl(connection.fd, F_SETSIG, bytesSignal) != 0)
    return;
  (void)::fcntl(connection.fd, F_SETFL, flags | O_ASYNC);
}

void HttpServer::Impl::lookForBytes(Connection& connection, std::int64_t now) {
  if (connection.cut || connection.fd < 0) return;
  std::lock_guard state(connection.mutex);
  if (connection.wait != Connection::Wait::idle) return;
  const auto received = bytesReceived(connection.fd);
  if (!received || *received > connection.bytesWhenIdle) moveTo(connection, Connection::Wait::head, now);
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
      impl->moveTo(*owner, Connection::Wait::handling, 0);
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

  // Before the daemon starts: its threads direct each socket's signals to the watchdog.
  startWatchdog();

  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME;
  if (ipv6) flags |= MHD_USE_IPv6;
  if (tls) flags |= MHD_USE_TLS;
  const auto idleSeconds = static_cast<unsigned>(std::max<std::int64_t>(1, settings.idleTimeout.count()));
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Impl::onLog), this},
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(settings.threads), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(settings.maxConnections), nullptr},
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
}

void HttpServer::Impl::acceptConnections() {
  (void)::pthread_setname_np(::pthread_self(), "http-acceptor");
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

void HttpServer::Impl::startWatchdog() {
  watchWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watchWake < 0) throw std::runtime_error("cannot serve: no eventfd: " + std::string(std::strerror(errno)));
  requestLog.setWake(watchWake);
  // A real-time signal, so that one is queued per arrival, each with its socket's number. The plain SIGIO comes
  // instead when the queue is full.
  bytesSignal = SIGRTMIN + 3;
  std::promise<void> ready;
  watchdog = std::thread([this, &ready] {
    (void)::pthread_setname_np(::pthread_self(), "http-watchdog");
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, bytesSignal);
    sigaddset(&taken, SIGIO);
    // Blocked in this thread alone, which they are sent to: they wait there for signalFd.
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    signalFd = ::signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd >= 0) watchdogThread = static_cast<pid_t>(::syscall(SYS_gettid));
    ready.set_value();
    watch();
  });
  ready.get_future().wait();
}

void HttpServer::Impl::stopWatchdog() {
  {
    std::lock_guard lock(watchMutex);
    stopping = true;
  }
  if (watchWake >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(watchWake, &one, sizeof one);
  }
  if (watchdog.joinable()) watchdog.join();
}

void HttpServer::Impl::watch() {
  // Cuts connections whose request head is overdue, looking at every connection four times per head limit while any
  // connection waits for a head. Shutting the socket down wakes libmicrohttpd, which then closes the connection on
  // its own thread. A kept-alive connection between requests has no head limit; the first bytes of its next request
  // start one. A request line that comes complete starts it at once; the first bytes of one that does not are told
  // by their socket's signal, taken at most every drainMillis: such a connection is cut within about one head limit
  // of its first byte. At rest (no head waited for, no log line to write, no bytes coming) the watchdog sleeps: a
  // connection that begins to wait for a head wakes it (headBegins), and so does a first line for the log.
  constexpr std::int64_t drainMillis = 250;
  const std::int64_t logMillis = settings.logInterval.count() > 0 ? settings.logInterval.count() : 250;
  const std::int64_t roundMillis = std::max<std::int64_t>(1, settings.headDeadline.count() / 4);
  std::int64_t lastRound = steadyMillis();
  std::int64_t drainFrom = 0;  // signals are taken from then on
  std::int64_t flushAt = 0;    // when the gathered lines are written; 0: none gathered
  std::vector<int> sockets;
  std::vector<signalfd_siginfo> signals(256);
  while (true) {
    {
      std::lock_guard wait(watchMutex);
      if (stopping) break;
    }
    resting = true;
    const bool rest = heads == 0;
    if (!rest) resting = false;
    std::int64_t now = steadyMillis();
    std::int64_t due = rest ? -1 : lastRound + roundMillis;
    if (flushAt > 0) due = due < 0 ? flushAt : std::min(due, flushAt);
    const bool draining = signalFd >= 0 && now >= drainFrom;
    if (!draining) due = due < 0 ? drainFrom : std::min(due, drainFrom);
    pollfd waits[2] = {{watchWake, POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int timeout = due < 0 ? -1 : static_cast<int>(std::clamp<std::int64_t>(due - now, 0, 60'000));
    const int woken = ::poll(waits, draining ? 2 : 1, timeout);
    resting = false;
    now = steadyMillis();
    if (woken > 0 && waits[0].revents != 0) {
      // The stop, a head that began, or a first line for the log.
      std::uint64_t count = 0;
      (void)!::read(watchWake, &count, sizeof count);
    }
    if (woken > 0 && draining && waits[1].revents != 0) {
      sockets.clear();
      bool all = false;
      while (true) {
        const ssize_t got = ::read(signalFd, signals.data(), signals.size() * sizeof signals[0]);
        if (got <= 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof signals[0]; ++i) {
          if (static_cast<int>(signals[i].ssi_signo) == SIGIO) all = true;
          else sockets.push_back(signals[i].ssi_fd);
        }
      }
      sawBytes(sockets, all, now);
      drainFrom = now + drainMillis;
    }
    if (const std::size_t refusedNow = refused.exchange(0); refusedNow > 0)
      requestLog.addNow(internetDate(nowSeconds()) + " refused " + std::to_string(refusedNow) +
                        " connection(s) from addresses whose every connection was inside a request\n");
    if (flushAt == 0 && requestLog.gathered()) flushAt = now + logMillis;
    if (flushAt > 0 && now >= flushAt) {
      flushAt = 0;
      requestLog.flush();
    }
    if (heads == 0 || now < lastRound + roundMillis) continue;
    lastRound = now;

    const std::int64_t overdue = now - settings.headDeadline.count();
    int cut = 0;
    {
      std::lock_guard lock(registryMutex);
      for (Connection* connection : connections) {
        if (connection->cut || connection->fd < 0) continue;
        // A head that comes complete just now may still be cut: it is overdue all the same.
        const std::int64_t since = connection->headSince;
        if (since == 0 || since > overdue) continue;
        cutLocked(*connection);
        ++cut;
      }
    }
    if (cut > 0)
      requestLog.addNow(internetDate(nowSeconds()) + " closed " + std::to_string(cut) +
                        " connection(s) whose request did not arrive in time\n");
  }
  requestLog.flush();
}

void HttpServer::Impl::sawBytes(const std::vector<int>& sockets, bool all, std::int64_t now) {
  std::lock_guard lock(registryMutex);
  if (all) {
    for (Connection* connection : connections) lookForBytes(*connection, now);
    return;
  }
  // A signal may be old: its connection gone (and its number given to another), or answered and idle again since.
  // lookForBytes asks the socket whether it received bytes since it went idle.
  for (const int socket : sockets)
    if (const auto found = bySocket.find(socket); found != bySocket.end()) lookForBytes(*found->second, now);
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
  }
  impl_->stopWatchdog();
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
