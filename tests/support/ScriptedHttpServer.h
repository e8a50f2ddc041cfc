#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vosperine::test {

// A tiny HTTP server on loopback that answers each request with the next scripted answer, for the cases a real
// server will not produce: odd statuses and headers, stalls, trickles, garbage. One request per connection, unless
// an answer keeps its connection open.
class ScriptedHttpServer {
 public:
  // What becomes of the connection after an answer: closed as the answer says ("Connection: close"), kept open for
  // the next request, or closed although the answer let the client keep it (a server whose keep-alive time ran out).
  enum class Afterwards { close, keepOpen, closeUnannounced };

  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    double delaySeconds = 0;               // before anything is written
    double tricklePauseSeconds = 0;        // write the body a byte at a time with this pause
    std::optional<std::string> raw{};      // written as it stands instead of an HTTP answer
    Afterwards afterwards = Afterwards::close;
  };

  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // the connections in the order they were accepted, from 1
    std::optional<std::string> header(const std::string& name) const;
  };

  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string baseURL() const;
  // Answers are used in order; with none left, the server answers 500 "no answer scripted".
  void enqueue(Answer answer);
  std::vector<Request> requests() const;

 private:
  void serve();
  void handle(int client, int connection);
  // Answers one request; true when the connection stays open for another.
  bool answerOne(int client, int connection);
  bool stopping() const;
  bool pause(double seconds);  // false when stopping

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::deque<Answer> answers_;
  std::vector<Request> requests_;
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched only by thread_ until it is joined
  int accepted_ = 0;                      // touched only by thread_
};

}  // namespace vosperine::test
