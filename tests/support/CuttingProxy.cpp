/*
 * Listens on a loopback port the kernel picks, reads each client's requests one by one, passes
 * each to the server over a fresh connection and writes the answer back on the kept one. The
 * accept loop has its own thread and gives each client a further thread running relay(), whose
 * result chooses between a reset and a plain close. The pick, the request log and the stop flag
 * are shared with the test's thread under one mutex.
 */
#include "support/CuttingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vosperine::test {
namespace {

// send() may take part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an error
// instead of a SIGPIPE that would end the test process; on an error the rest is dropped without a
// report.
void sendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The head's lines (status or request line first) without the headers named, each line ending in CRLF.
std::string headWithout(const std::string& head, const std::vector<const char*>& names) {
  std::string out;
  std::size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    bool dropped = false;
    if (!first) {
      const std::string name = line.substr(0, line.find(':'));
      for (const char* unwanted : names) dropped = dropped || strcasecmp(name.c_str(), unwanted) == 0;
    }
    if (!dropped) out += line + "\r\n";
    first = false;
  }
  return out;
}

// Expects a head whose last header line still ends in CRLF. Header names match in any case, and a
// head without this header gives 0.
std::size_t contentLength(const std::string& head) {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, (end == std::string::npos ? head.size() : end) - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0)
      return std::stoul(line.substr(colon + 1));
    at = end;
  }
  return 0;
}

// Ends the connection with a reset: the client gets no answer and no orderly close.
void reset(int fd) {
  // Linger on with a time of zero makes close() drop unsent data and send RST, where a plain close
  // would send FIN.
  const linger abrupt{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  ::close(fd);
}

}  // namespace

CuttingProxy::CuttingProxy(int serverPort) : serverPort_(serverPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the kernel chooses a free one. No destructor runs when
  // a constructor throws, so the socket is closed here by hand.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

CuttingProxy::~CuttingProxy() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The accept thread is joined first: after that connections_ no longer grows and can be walked
  // without a lock. The polls last 50 ms, so waiting threads notice stop_ soon.
  thread_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
}

std::string CuttingProxy::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void CuttingProxy::cutNext(std::string method, std::string path, Cut cut) {
  std::lock_guard lock(mutex_);
  // One pick is kept: a second call before the first was met replaces it.
  picked_ = Pick{std::move(method), std::move(path), cut};
}

std::vector<CuttingProxy::Request> CuttingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool CuttingProxy::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

// The match and the removal share one lock, so a pick cuts a single request even when two
// connections bring a match at once.
std::optional<CuttingProxy::Cut> CuttingProxy::takePick(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!picked_ || picked_->method != method || picked_->path != path) return std::nullopt;
  const Cut cut = picked_->cut;
  picked_.reset();
  return cut;
}

void CuttingProxy::serve() {
  int accepted = 0;
  for (;;) {
    if (stopping()) return;
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The number is raised in the accept thread and captured by value, so it follows accept order.
    // relay() leaves the descriptor open; this lambda closes it.
    connections_.emplace_back([this, client, connection = ++accepted] {
      if (relay(client, connection))
        reset(client);
      else
        ::close(client);
    });
  }
}

bool CuttingProxy::relay(int client, int connection) {
  char buffer[16384];
  std::string received;  // what the client sent and is not relayed yet
  for (int onConnection = 1;; ++onConnection) {
    // The next request, whole: its head and as many body bytes as its Content-Length says.
    std::size_t headEnd = std::string::npos;
    for (;;) {
      headEnd = received.find("\r\n\r\n");
      // With the head's end found at offset 40 and a Content-Length of 5, the request is whole at
      // 49 bytes.
      if (headEnd != std::string::npos && received.size() >= headEnd + 4 + contentLength(received.substr(0, headEnd + 2)))
        break;
      if (stopping()) return false;
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = received.substr(0, headEnd + 2);
    const std::size_t requestSize = headEnd + 4 + contentLength(head);
    const std::string body = received.substr(headEnd + 4, requestSize - headEnd - 4);
    // Bytes past this request stay as the start of the next one.
    received.erase(0, requestSize);

    const std::string requestLine = head.substr(0, head.find("\r\n"));
    const std::string method = requestLine.substr(0, requestLine.find(' '));
    const std::size_t targetStart = requestLine.find(' ') + 1;
    const std::string target = requestLine.substr(targetStart, requestLine.rfind(' ') - targetStart);
    // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1" and the path compared with the pick is
    // "/a".
    const std::optional<Cut> cut = takePick(method, target.substr(0, target.find('?')));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(Request{method, target, connection, onConnection, cut.has_value()});
    }
    if (cut == Cut::beforeTheServer) return true;

    // On to the server, on a connection of its own that it closes after answering.
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (upstream < 0) return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(upstream);
      return true;
    }
    // Told to close, the server marks the end of its answer by ending the connection, so the
    // reading loop need not parse a length.
    sendAll(upstream, headWithout(head, {"Connection", "Keep-Alive"}) + "Connection: close\r\n\r\n" + body);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stopping() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{upstream, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(upstream);
    const std::size_t answerHeadEnd = answer.find("\r\n\r\n");
    // An answer without a whole head, as when the server closed early, ends in a reset too,
    // although the log then has cut as false for an unpicked request.
    if (answerHeadEnd == std::string::npos || cut == Cut::afterTheAnswer) return true;

    // Back to the client on its kept connection: the answer's length given, nothing said about closing.
    const std::string answerBody = answer.substr(answerHeadEnd + 4);
    const int status = std::stoi(answer.substr(answer.find(' ') + 1, 3));
    std::string answerHead =
        headWithout(answer.substr(0, answerHeadEnd + 2), {"Connection", "Keep-Alive", "Content-Length"});
    // The client's connection stays open, so the length tells it where the body ends. By the HTTP
    // standard 204 and 304 answers have no body.
    if (status != 204 && status != 304) answerHead += "Content-Length: " + std::to_string(answerBody.size()) + "\r\n";
    sendAll(client, answerHead + "\r\n" + answerBody);
  }
}

}  // namespace vosperine::test
