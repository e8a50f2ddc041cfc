#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/RateLimiter.h"
#include "server/ServerOptions.h"
#include "server/ServerStore.h"
#include "server/Signatures.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vosperine::server {

// The board server's HTTP side: verifies every request and answers it from the store.
class BoardServer {
 public:
  // How long a nonce's time may be off the server's clock, and how long a used nonce is remembered (at least twice
  // the window, so a nonce cannot come back fresh after being forgotten).
  static constexpr std::int64_t freshnessWindowMillis = 300'000;
  static constexpr std::int64_t nonceMemorySeconds = 900;
  static constexpr std::int64_t inviteLifetimeSeconds = 24 * 3600;
  // Accepted invites wait this long for the joiner to collect the hand-over.
  static constexpr std::int64_t acceptedKeepSeconds = 3 * 24 * 3600;

  // Throws std::runtime_error when TLS files do not load.
  BoardServer(const ServerOptions& options, std::shared_ptr<ServerStore> store);
  ~BoardServer();
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  // Binds the listening socket; returns the port (the chosen one for port 0). Throws std::runtime_error.
  int bind();
  // "ADDR:PORT" as bound ("[ADDR]:PORT" for IPv6).
  std::string boundAddress() const;
  // Serves until stop(); in-flight requests finish first. Returns false when serving failed.
  bool run();
  // Safe from any thread.
  void stop();

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void maintain();

  ServerOptions options_;
  std::shared_ptr<ServerStore> store_;
  std::unique_ptr<httplib::Server> http_;
  RateLimiter perAddress_;
  RateLimiter perDevice_;
  KeyCache keys_;
  int port_ = -1;

  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  std::thread maintenance_;
};

}  // namespace vosperine::server
