/*
 * Lets half-closed sockets run out on one background thread. add() queues a duplicated descriptor
 * under the mutex and writes to the eventfd, which ends the thread's poll. run() moves the queue
 * into a list of its own, which it then uses without the lock, and closes the sockets that are
 * finished. count_ covers the queue and the list together, so the connection limit holds across
 * both.
 */
#include "server/LingeringClose.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace vosperine::server {
namespace {

using Clock = std::chrono::steady_clock;

void wake(int fd) {
  const std::uint64_t one = 1;
  (void)::write(fd, &one, sizeof one);
}

// Reads and throws away what has arrived. True when the connection is done with: the client closed its side or
// reset the connection, or the budget is spent.
bool drain(int fd, std::size_t& budget) {
  static thread_local char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      // The budget is unsigned: with 1000 bytes left and 4096 read, taking off the smaller number
      // gives 0 instead of wrapping round to a huge budget.
      budget -= std::min(budget, static_cast<std::size_t>(got));
      if (budget == 0) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Only "nothing more for now" keeps the connection; end of stream (0) and other errors count
    // as finished.
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

}  // namespace

LingeringClose::LingeringClose(Limits limits) : limits_(limits) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::runtime_error("cannot create an eventfd");
  thread_ = std::thread([this] { run(); });
}

LingeringClose::~LingeringClose() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The flag is set before the wake, so the thread sees it on its next pass. The eventfd is closed
  // only after the join, because run() polls it until then.
  wake(wakeFd_);
  thread_.join();
  ::close(wakeFd_);
}

void LingeringClose::add(int socket) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || count_ >= limits_.connections) return;
    const int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    added_.push_back({fd, Clock::now() + limits_.time, limits_.bytes});
    ++count_;
  }
  wake(wakeFd_);
}

void LingeringClose::run() {
  std::vector<Lingering> sockets;
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      sockets.insert(sockets.end(), added_.begin(), added_.end());
      added_.clear();
    }
    // Entry 0 is the eventfd, so sockets[i] belongs to polled[i + 1] below.
    polled.assign(1, pollfd{wakeFd_, POLLIN, 0});
    auto next = Clock::time_point::max();
    for (const auto& socket : sockets) {
      polled.push_back(pollfd{socket.fd, POLLIN, 0});
      next = std::min(next, socket.until);
    }
    int timeout = -1;
    if (!sockets.empty()) {
      // Rounded up: cut down to 0, the last 0.4 ms before a deadline would be spent calling poll
      // over and over.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) continue;
    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      (void)::read(wakeFd_, &count, sizeof count);
    }
    const auto now = Clock::now();
    std::size_t closed = 0, kept = 0;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      Lingering& socket = sockets[i];
      if ((polled[i + 1].revents != 0 && drain(socket.fd, socket.budget)) || now >= socket.until) {
        ::close(socket.fd);
        ++closed;
      } else {
        sockets[kept++] = socket;
      }
    }
    sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(kept), sockets.end());
    if (closed > 0) {
      std::lock_guard lock(mutex_);
      count_ -= closed;
    }
  }
  for (const auto& socket : sockets) ::close(socket.fd);
  // A connection added after the last pass is still in the queue, and stopping_ keeps later ones
  // out.
  std::lock_guard lock(mutex_);
  for (const auto& socket : added_) ::close(socket.fd);
  added_.clear();
}

}  // namespace vosperine::server
