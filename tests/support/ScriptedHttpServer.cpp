/*
 * Plays back scripted HTTP answers on a loopback port. One thread accepts connections and starts a
 * thread for each, which reads a request, records it and writes the answer at the front of the
 * queue. The test and these threads share the queue, the recorded requests and the stop flag under
 * mutex_. Shutdown sets the flag first, then wakes the pauses and joins the threads.
 */
#include "support/ScriptedHttpServer.h"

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

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the test process. A send may take part of the data, hence the loop.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A status not listed here, such as the 500 for a missing script, goes out as "500 Status".
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

// Header names match in any case. The first of several equal names wins, and an absent header
// differs from an empty one.
std::optional<std::string> ScriptedHttpServer::Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::nullopt;
}

ScriptedHttpServer::ScriptedHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reports.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since serve uses the listening socket.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Wakes connections that sleep in pause; those waiting for input see the flag after at most one
  // 50 ms poll.
  stopping_.notify_all();
  // The accept thread must end first, as it may still be adding to the connections joined next.
  thread_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
}

std::string ScriptedHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedHttpServer::enqueue(Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptedHttpServer::pause(double seconds) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so a pause begun after the stop returns false at
  // once.
  return !stopping_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

void ScriptedHttpServer::serve() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pollfd p{listener_, POLLIN, 0};
    // The short time-out lets the loop check the stop flag again; a blocking accept would hang the
    // destructor.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Each connection on its own thread, so a stalled answer does not hold up the next request.
    connections_.emplace_back([this, client, connection = ++accepted_] {
      handle(client, connection);
      ::close(client);
    });
  }
}

bool ScriptedHttpServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void ScriptedHttpServer::handle(int client, int connection) {
  while (answerOne(client, connection)) {
  }
}

bool ScriptedHttpServer::answerOne(int client, int connection) {
  // Starts empty for each request, so on a kept-open connection the client has to wait for the
  // answer before it sends the next request.
  std::string received;
  char buffer[4096];
  std::size_t headerEnd = std::string::npos;
  std::size_t contentLength = 0;
  // Five seconds for the whole request, including the idle time before it on a kept-open
  // connection.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stopping()) return false;
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
    // Searches everything received, as the blank line may be split between two reads.
    if (headerEnd == std::string::npos && (headerEnd = received.find("\r\n\r\n")) != std::string::npos) {
      const auto at = received.find("\r\n");
      std::size_t line = at + 2;
      Request request;
      request.connection = connection;
      const std::string first = received.substr(0, at);
      request.method = first.substr(0, first.find(' '));
      // "GET /a?x=1 HTTP/1.1" has its outer spaces at 3 and 10, so the path is the 6 characters
      // "/a?x=1", query included.
      request.path = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      while (line < headerEnd) {
        const auto end = received.find("\r\n", line);
        const std::string h = received.substr(line, end - line);
        const auto colon = h.find(':');
        std::string value = h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(h.substr(0, colon), value);
        if (strcasecmp(h.substr(0, colon).c_str(), "Content-Length") == 0) contentLength = std::stoul(value);
        line = end + 2;
      }
      std::lock_guard lock(mutex_);
      // Recorded as soon as the headers are in, so a test can see a request while its answer is
      // still delayed.
      requests_.push_back(std::move(request));
    }
    // The 4 is the blank line's length: headers ending at 100 with a body of 20 are complete at
    // 124 bytes.
    if (headerEnd != std::string::npos && received.size() >= headerEnd + 4 + contentLength) break;
  }
  if (headerEnd == std::string::npos) return false;
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    requests_.back().body = received.substr(headerEnd + 4, contentLength);
    if (answers_.empty()) {
      answer.status = 500;
      answer.body = "no answer scripted";
    } else {
      // Connections share one queue, so answers go out in the order requests are read, whichever
      // connection they came on.
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  if (answer.delaySeconds > 0 && !pause(answer.delaySeconds)) return false;
  if (answer.raw) {
    writeAll(client, *answer.raw);
    // Closes after raw bytes, whatever the answer's afterwards says.
    return false;
  }
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  // Added to every answer that is not raw, so a script should not set this header itself.
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  if (answer.afterwards == Afterwards::close) head += "Connection: close\r\n";
  head += "\r\n";
  writeAll(client, head);
  if (answer.tricklePauseSeconds <= 0) {
    writeAll(client, answer.body);
  } else {
    for (char c : answer.body) {
      writeAll(client, std::string(1, c));
      if (!pause(answer.tricklePauseSeconds)) return false;
    }
  }
  return answer.afterwards == Afterwards::keepOpen;
}

}  // namespace vosperine::test
