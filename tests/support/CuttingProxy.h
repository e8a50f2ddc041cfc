#pragma once
// A proxy on loopback in front of a real server (see ServerProcess) that keeps its clients' connections between
// requests, as the server does, and cuts a client's connection (a reset, no answer) at a request the test picked:
// before the request reaches the server, as when the server closes a kept connection just as a request comes, or
// once the server has answered it, as when a connection dies after the server acted (the answer is lost). Each
// request goes on to the server on a connection of its own.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vosperine::test {

class CuttingProxy {
 public:
  enum class Cut { beforeTheServer, afterTheAnswer };

  struct Request {
    std::string method;
    std::string path;    // the target, query included
    int connection = 0;  // the client connections in the order they were accepted, from 1
    int onConnection = 0;  // 1 for a connection's first request, 2 for the next it carried, ...
    bool cut = false;
  };

  explicit CuttingProxy(int serverPort);
  // Waits for every connection to end (the clients' kept ones are closed).
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  std::string baseURL() const;  // "http://127.0.0.1:PORT"

  // Cuts the connection of the next request of this method and exactly this path (the query left out).
  void cutNext(std::string method, std::string path, Cut cut);
  std::vector<Request> requests() const;

 private:
  struct Pick {
    std::string method;
    std::string path;
    Cut cut;
  };

  void serve();
  // Relays the client's requests until it closes its connection or one is cut; true when the connection is to be
  // reset.
  bool relay(int client, int connection);
  bool stopping() const;
  std::optional<Cut> takePick(const std::string& method, const std::string& path);

  int listener_ = -1;
  int port_ = 0;
  int serverPort_ = 0;
  mutable std::mutex mutex_;
  bool stop_ = false;
  std::optional<Pick> picked_;
  std::vector<Request> requests_;
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched only by thread_ until it is joined
};

}  // namespace vosperine::test
