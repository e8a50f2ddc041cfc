#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace vosperine::server {

// Closes connections whose request was refused before its body was read, without losing the refusal. Closing a
// socket that still holds unread data makes the kernel reset the connection, and a reset can reach a client that
// is still sending before the client has read the answer. So the connection's writing side is shut down (the answer
// goes out, followed by the end of the stream), and what the client still sends is read and thrown away until it
// closes its side, a byte budget is spent or a short time has passed; only then is the socket closed. One thread
// serves every such connection.
class LingeringClose {
 public:
  struct Limits {
    std::chrono::milliseconds time = std::chrono::seconds(10);
    std::size_t bytes = 8 * 1024 * 1024;  // read and thrown away per connection at most
    std::size_t connections = 256;        // beyond these, a connection is closed at once
  };

  explicit LingeringClose(Limits limits);
  LingeringClose() : LingeringClose(Limits{}) {}
  // Closes every connection still lingering.
  ~LingeringClose();
  LingeringClose(const LingeringClose&) = delete;
  LingeringClose& operator=(const LingeringClose&) = delete;

  // Takes over a duplicate of the socket (the caller closes its own descriptor as it would anyway, which then no
  // longer ends the connection) and lingers on it. Any thread.
  void add(int socket);

 private:
  struct Lingering {
    int fd;
    std::chrono::steady_clock::time_point until;
    std::size_t budget;
  };

  void run();

  const Limits limits_;
  int wakeFd_ = -1;  // an eventfd that tells the thread a connection was added or the end has come
  std::mutex mutex_;
  std::vector<Lingering> added_;
  std::size_t count_ = 0;  // added and not yet closed
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vosperine::server
