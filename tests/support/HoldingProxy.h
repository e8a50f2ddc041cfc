#pragma once
// A proxy on loopback in front of a real server (see ServerProcess), for tests of what overlaps on the way: every
// request goes on to the server as it came and the server's answer comes back unchanged, one request per connection.
// The answer to a request the test picked is held back once the server has given it, until the test releases it, so
// the client gets an answer that the server made before whatever the test does meanwhile.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vosperine::test {

class HoldingProxy {
 public:
  explicit HoldingProxy(int serverPort);
  // Releases what it holds and waits for every connection to end.
  ~HoldingProxy();
  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;

  std::string baseURL() const;  // "http://127.0.0.1:PORT"

  // Holds the answer to the next request of this method and exactly this path (the query left out).
  void holdNext(std::string method, std::string path);
  // Waits until the server has answered the request picked by holdNext and its answer is held. False when that did
  // not happen before the time-out.
  bool waitUntilHeld(std::chrono::milliseconds timeout);
  // Passes the held answer on to the client.
  void release();

 private:
  struct Hold {
    std::string method;
    std::string path;
  };

  void serve();
  void relay(int client);
  bool stopping() const;
  // Whether the request that just came in is the one picked (and then nothing more is picked).
  bool takePick(const std::string& method, const std::string& path);
  // Holds an answer until it is released (or the proxy stops).
  void hold();

  int listener_ = -1;
  int port_ = 0;
  int serverPort_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::optional<Hold> picked_;  // the next request to hold
  int held_ = 0;                // answers held so far
  int released_ = 0;            // of those, the first ones released
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched only by thread_ until it is joined
};

}  // namespace vosperine::test
