/*
 * Relays one request and its answer per client connection, and can keep back the answer to a
 * picked request until the test lets it go. An accept thread starts a thread per client, which
 * reads the request, fetches the server's answer and, if picked, sleeps in hold() before sending
 * it. A test calls holdNext(), sends its request, waits in waitUntilHeld() and then calls
 * release(). The pick, the stop flag and the two counters behind this are guarded by one mutex,
 * and changed_ signals the changes.
 */
#include "support/HoldingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vosperine::test {
namespace {

using Clock = std::chrono::steady_clock;

// A failed send drops the rest silently; MSG_NOSIGNAL keeps a peer that has gone from raising
// SIGPIPE in the test process.
void sendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The head's lines without any "Connection" or "Keep-Alive" header, and "Connection: close" added: one exchange per
// connection on both sides, so an answer ends where its connection does.
std::string closingHead(const std::string& head) {
  std::string out;
  std::size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    const std::string name = line.substr(0, line.find(':'));
    // The first line is exempt, as it is no header. Content-Length passes through, since the body
    // is sent on unchanged.
    if (!first && (strcasecmp(name.c_str(), "Connection") == 0 || strcasecmp(name.c_str(), "Keep-Alive") == 0))
      continue;
    out += line + "\r\n";
    first = false;
  }
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

HoldingProxy::HoldingProxy(int serverPort) : serverPort_(serverPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HoldingProxy::~HoldingProxy() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // A thread in hold() sleeps on changed_ without polling, so it must be woken to see stop_;
  // otherwise the joins below would never return.
  changed_.notify_all();
  thread_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
}

std::string HoldingProxy::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HoldingProxy::holdNext(std::string method, std::string path) {
  std::lock_guard lock(mutex_);
  picked_ = Hold{std::move(method), std::move(path)};
}

bool HoldingProxy::waitUntilHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // True while some hold is not yet released, so a hold that began before this call counts at
  // once. False means the time ran out first.
  return changed_.wait_for(lock, timeout, [this] { return held_ > released_; });
}

void HoldingProxy::release() {
  {
    std::lock_guard lock(mutex_);
    // Frees the holds begun so far and no later one: with tickets 1 and 2 waiting, released_
    // becomes 2 and both go on, while ticket 3 will wait for another release. A call with nothing
    // held changes nothing.
    released_ = held_;
  }
  changed_.notify_all();
}

bool HoldingProxy::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

// Clears the pick under the same lock that matched it, so one holdNext() holds one answer.
bool HoldingProxy::takePick(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!picked_ || picked_->method != method || picked_->path != path) return false;
  picked_.reset();
  return true;
}

void HoldingProxy::hold() {
  std::unique_lock lock(mutex_);
  const int ticket = ++held_;
  // Tests in waitUntilHeld() and other held threads wait on the same condition, so all are woken
  // and each checks its own predicate.
  changed_.notify_all();
  changed_.wait(lock, [&] { return stop_ || released_ >= ticket; });
}

void HoldingProxy::serve() {
  for (;;) {
    if (stopping()) return;
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connections_.emplace_back([this, client] {
      relay(client);
      ::close(client);
    });
  }
}

void HoldingProxy::relay(int client) {
  // The request, whole: its head and as many body bytes as its Content-Length says.
  std::string request;
  std::size_t headEnd = std::string::npos;
  std::size_t bodyLength = 0;
  char buffer[16384];
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // bodyLength is 0 until the head has been parsed. With headEnd 40 and a length of 5, reading
  // goes on until 49 bytes are there.
  while (headEnd == std::string::npos || request.size() < headEnd + 4 + bodyLength) {
    if (stopping() || Clock::now() >= deadline) return;
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
    // The assignment inside the condition lets the head be parsed once, in the round that
    // completes it. The scan starts after the request line and its last line ends at headEnd, so
    // find() succeeds for each header line.
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      std::size_t at = request.find("\r\n") + 2;
      while (at < headEnd) {
        const std::size_t end = request.find("\r\n", at);
        const std::string line = request.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0)
          bodyLength = std::stoul(line.substr(colon + 1));
        at = end + 2;
      }
    }
  }
  const std::string requestLine = request.substr(0, request.find("\r\n"));
  const std::string method = requestLine.substr(0, requestLine.find(' '));
  const std::size_t targetStart = requestLine.find(' ') + 1;
  const std::string target = requestLine.substr(targetStart, requestLine.rfind(' ') - targetStart);
  // The pick is taken before the request is forwarded, so a later match cannot claim it while this
  // one waits for the server.
  const bool held = takePick(method, target.substr(0, target.find('?')));

  // On to the server, on a connection of its own that it closes after answering.
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (upstream < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(upstream);
    return;
  }
  sendAll(upstream, closingHead(request.substr(0, headEnd + 2)) + request.substr(headEnd + 4));
  std::string answer;
  // No time limit applies here: reading ends when the server closes, an error comes or the proxy
  // is stopped.
  for (;;) {
    if (stopping()) break;
    pollfd p{upstream, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(upstream);
  const std::size_t answerHeadEnd = answer.find("\r\n\r\n");
  if (answerHeadEnd == std::string::npos) return;  // the client sees its connection closed

  // By now the exchange with the server is over, so during the hold a test can see what the server
  // did while its client still waits. Stopping the proxy also ends the hold, and the answer is
  // then still sent.
  if (held) hold();
  sendAll(client, closingHead(answer.substr(0, answerHeadEnd + 2)) + answer.substr(answerHeadEnd + 4));
  ::shutdown(client, SHUT_WR);
}

}  // namespace vosperine::test
