#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/HttpServer.h"
#include "server/RateLimiter.h"
#include "server/Routes.h"
#include "server/ServerOptions.h"
#include "server/ServerStore.h"
#include "server/Signatures.h"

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

  // Throws std::runtime_error when the TLS files do not load.
  BoardServer(const ServerOptions& options, std::shared_ptr<ServerStore> store);
  ~BoardServer();
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  // Binds the listening socket and starts answering; returns the port (the chosen one for port 0). Throws
  // std::runtime_error ("cannot listen on …").
  int bind();
  // "ADDR:PORT" as bound ("[ADDR]:PORT" for IPv6).
  std::string boundAddress() const;
  // Serves until stop(); in-flight requests finish first. Returns false when serving failed.
  bool run();
  // Safe from any thread.
  void stop();

  // Answers one complete request: authentication, then the endpoint's handler. Called on the HTTP threads. An
  // answer to a durable write is given `later`, once the write is on disk.
  HttpResponse handle(const HttpRequest& request);

 private:
  struct Call;
  using EndpointHandler = HttpResponse (BoardServer::*)(Call&);

  // Everything every request needs before its endpoint runs, cheapest refusals first: address rate, route, the
  // signature headers' form, the nonce's freshness and the device's rate; then the device signature, and the nonce
  // is recorded. Throws the refusal.
  Call authenticate(const HttpRequest& request);
  // handle() but for the wait for the disk.
  HttpResponse respond(const HttpRequest& request);
  void maintain();

  HttpResponse registerDevice(Call& call);
  HttpResponse createBoard(Call& call);
  HttpResponse boardApproved(Call& call);
  HttpResponse fetchBoard(Call& call);
  HttpResponse putSlotOrSettings(Call& call);
  HttpResponse leaveBoard(Call& call);
  HttpResponse createInvite(Call& call);
  HttpResponse redeemInvite(Call& call);
  HttpResponse listInvites(Call& call);
  HttpResponse acceptInvite(Call& call);
  HttpResponse deleteInvite(Call& call);
  static EndpointHandler handlerOf(Endpoint endpoint);

  // The board's state when the caller is a member (and, when asked, the board is approved) and the request carries
  // the board's signature; otherwise a 404.
  ServerStore::BoardAccess memberBoard(const Call& call, bool mustBeApproved);
  void checkBoardSignature(const Call& call, ByteView boardKeyDer);

  ServerOptions options_;
  std::shared_ptr<ServerStore> store_;
  std::string tlsCertificatePem_;
  std::string tlsKeyPem_;
  std::unique_ptr<HttpServer> http_;
  RateLimiter perAddress_;
  RateLimiter perDevice_;
  KeyCache keys_;
  int port_ = -1;

  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  std::atomic<bool> committed_ = false;  // since the last checkpoint
};

}  // namespace vosperine::server
