#include "server/BoardServer.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/Base64Url.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "core/RequestSigning.h"
#include "platform/InternetTime.h"
#include "server/HttpTime.h"
#include "server/RequestAuth.h"
#include "server/Routes.h"
#include "server/Signatures.h"

namespace vosperine::server {
namespace {

// A request answered with an error status; the message goes into {"error": …}.
struct Refusal {
  int status;
  std::string message;
};

[[noreturn]] void refuse(int status, std::string message) { throw Refusal{status, std::move(message)}; }

// Every board-level failure looks the same from outside: unknown board, not a member, not approved, a missing or
// wrong board signature, an invite that cannot be used by this device.
[[noreturn]] void notFound() { refuse(404, "not found"); }

// A write the database has no room for (a full disk): the client says so in its own words.
constexpr int noRoomStatus = 507;
constexpr const char* noRoomMessage = "the server has no room to store this";

constexpr std::size_t minimumSealedSize = 29;  // 12-byte nonce + 1 byte + 16-byte tag
constexpr std::size_t handOverSize = 316;

ByteView bytesOf(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The value of a header sent exactly once; a missing or repeated header counts as absent.
std::optional<std::string> singleHeader(const HttpRequest& request, std::string_view name) {
  if (request.count(name) != 1) return std::nullopt;
  return *request.find(name);
}

HttpResponse json(int status, const Json& body) { return {status, {}, json::dump(body)}; }
HttpResponse noContent() { return {204, {}, {}}; }

std::string etagOf(std::int64_t version) { return "\"" + std::to_string(version) + "\""; }

// {"settings":…,"slots":[{"ct":…,"slot":…},…]}, written straight into one buffer: a board's whole content is the
// largest reply there is, and every value is base64url, which JSON never escapes.
std::string boardReply(const ServerStore::BoardContent& content) {
  constexpr auto encoded = [](std::size_t bytes) { return (bytes * 4 + 2) / 3; };
  std::size_t size = 32 + encoded(content.settings.size());
  for (const auto& slot : content.slots) size += 20 + encoded(slot.slot.size()) + encoded(slot.ciphertext.size());
  std::string out;
  out.reserve(size);
  out += "{\"settings\":\"";
  appendBase64url(out, content.settings);
  out += "\",\"slots\":[";
  for (std::size_t i = 0; i < content.slots.size(); ++i) {
    out += i == 0 ? "{\"ct\":\"" : ",{\"ct\":\"";
    appendBase64url(out, content.slots[i].ciphertext);
    out += "\",\"slot\":\"";
    appendBase64url(out, content.slots[i].slot);
    out += "\"}";
  }
  out += "]}";
  return out;
}

// A request body: a JSON object whose values are all texts.
class Body {
 public:
  explicit Body(const std::string& text) {
    try {
      value_ = json::parse(text, 4);
    } catch (const std::exception&) {
      refuse(400, "the body is not JSON");
    }
    if (!value_.is_object()) refuse(400, "the body is not a JSON object");
    for (const auto& item : value_.items())
      if (!item.value().is_string()) refuse(400, "every value in the body must be text");
  }

  std::string text(const char* key) const {
    const auto it = value_.find(key);
    if (it == value_.end()) refuse(400, std::string("\"") + key + "\" is missing");
    return it->get<std::string>();
  }

  // base64url (with or without "=" padding) of the given size range.
  Bytes bytes(const char* key, std::size_t minimum, std::size_t maximum) const {
    auto decoded = base64urlDecode(text(key));
    if (!decoded) refuse(400, std::string("\"") + key + "\" is not base64url");
    if (decoded->size() < minimum || decoded->size() > maximum) {
      refuse(400, std::string("\"") + key + "\" has the wrong size");
    }
    return std::move(*decoded);
  }

 private:
  Json value_;
};

struct ReceivedKey {
  Bytes der;
  EcPublicKey key;
};

// The public key under `key`, named by the algorithm under `algorithmKey`: a complete SPKI of the curve.
ReceivedKey requireKey(const Body& body, const char* algorithmKey, const char* algorithm, const char* key,
                       Curve curve) {
  if (body.text(algorithmKey) != algorithm)
    refuse(400, std::string("\"") + algorithmKey + "\" must be \"" + algorithm + "\"");
  Bytes der = body.bytes(key, 0, SIZE_MAX);
  auto parsed = EcPublicKey::fromDER(curve, der);
  if (!parsed)
    refuse(400, std::string("\"") + key + "\" is not a " + (curve == Curve::p256 ? "P-256" : "P-521") +
                    " public key");
  return {std::move(der), std::move(*parsed)};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot use the TLS certificate and key: cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Refuses, with a clear message, a certificate and key that do not load or do not belong together.
void checkTlsPair(const std::string& certificatePem, const std::string& keyPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> certificateIn(
      BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyIn(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                  BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr), X509_free);
  if (!certificate) throw std::runtime_error("cannot use the TLS certificate and key: no PEM certificate");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot use the TLS certificate and key: no PEM private key");
  if (X509_check_private_key(certificate.get(), key.get()) != 1)
    throw std::runtime_error("cannot use the TLS certificate and key: they do not belong together");
}

// As many connections as the process may open files for, less a margin for the database and the logs.
unsigned connectionCapacity() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 10000;
  return static_cast<unsigned>(std::clamp<rlim_t>(limit.rlim_cur, 164, 100100) - 100);
}

}  // namespace

// One request that passed authentication.
struct BoardServer::Call {
  const HttpRequest& request;
  Route route;
  std::string device;     // lowercase id; empty on the registration, whose device does not exist yet
  std::string nonce;
  std::string canonical;  // the string both signatures cover
  std::optional<Body> body;
  std::optional<Bytes> boardSignature;
  std::optional<ReceivedKey> registeredKey;  // the registration's key, already proved by its signature
  bool nonceRecordedByWrite = false;          // the endpoint records the nonce with its write
};

BoardServer::BoardServer(const ServerOptions& options, std::shared_ptr<ServerStore> store)
    : options_(options),
      store_(std::move(store)),
      perAddress_(options.addressRate, options.addressBurst),
      perDevice_(options.deviceRate, options.deviceBurst) {
  if (!options_.tlsCertificate.empty()) {
    tlsCertificatePem_ = readFile(options_.tlsCertificate);
    tlsKeyPem_ = readFile(options_.tlsKey);
    checkTlsPair(tlsCertificatePem_, tlsKeyPem_);
  }
  store_->setAfterCommit([this] {
    if (committed_.exchange(true)) return;
    std::lock_guard lock(stopMutex_);
    stopWake_.notify_all();
  });
}

BoardServer::~BoardServer() {
  stop();
  if (http_) http_->stop();
  store_->setAfterCommit({});
}

int BoardServer::bind() {
  HttpSettings settings;
  settings.listen = options_.listen;
  settings.port = options_.port;
  settings.tlsCertificatePem = tlsCertificatePem_;
  settings.tlsKeyPem = tlsKeyPem_;
  settings.maxBodyBytes = options_.maxBodyBytes;
  settings.threads = static_cast<unsigned>(options_.threads);
  settings.connectionsPerAddress = static_cast<unsigned>(options_.connectionsPerAddress);
  settings.maxConnections = connectionCapacity();
  settings.headDeadline = std::chrono::seconds(options_.headTimeoutSeconds);
  settings.idleTimeout = std::chrono::seconds(options_.idleTimeoutSeconds);
  settings.logInterval = std::chrono::milliseconds(options_.logIntervalMilliseconds);
  http_ = std::make_unique<HttpServer>(std::move(settings), [this](const HttpRequest& request) { return handle(request); });
  port_ = http_->port();
  return port_;
}

std::string BoardServer::boundAddress() const {
  const bool ipv6 = options_.listen.find(':') != std::string::npos;
  return (ipv6 ? "[" + options_.listen + "]" : options_.listen) + ":" + std::to_string(port_);
}

bool BoardServer::run() {
  if (!http_) return false;
  std::thread maintenance([this] { maintain(); });
  {
    std::unique_lock lock(stopMutex_);
    stopWake_.wait(lock, [this] { return stopping_; });
  }
  http_->stop();
  maintenance.join();
  return true;
}

void BoardServer::stop() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopWake_.notify_all();
}

void BoardServer::maintain() {
  // Checkpoints a second after a commit (and every second while commits go on), so that requests rarely pay for one;
  // purges every 30 seconds. At rest, with nothing committed, it sleeps until the next purge.
  constexpr auto checkpointDelay = std::chrono::seconds(1);
  constexpr auto purgeInterval = std::chrono::seconds(30);
  auto nextPurge = std::chrono::steady_clock::now();
  std::unique_lock lock(stopMutex_);
  while (!stopping_) {
    const bool purgeDue = std::chrono::steady_clock::now() >= nextPurge;
    const bool checkpointDue = committed_.exchange(false);
    lock.unlock();
    try {
      if (purgeDue) {
        nextPurge = std::chrono::steady_clock::now() + purgeInterval;
        const auto now = nowSeconds();
        store_->purge(now - nonceMemorySeconds, now, now - acceptedKeepSeconds);
      }
      if (purgeDue || checkpointDue) store_->checkpoint();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s maintenance failed: %s\n", internetDate(nowSeconds()).c_str(), error.what());
    }
    lock.lock();
    stopWake_.wait_until(lock, nextPurge, [this] { return stopping_ || committed_; });
    // Commits that come together are copied together.
    if (!stopping_ && committed_) stopWake_.wait_for(lock, checkpointDelay, [this] { return stopping_; });
  }
}

BoardServer::Call BoardServer::authenticate(const HttpRequest& request) {
  if (!perAddress_.allow(request.remoteAddress)) refuse(429, "too many requests from this address");
  auto route = matchRoute(request.method, request.target);
  if (!route) notFound();
  // Signatures cover the bytes as sent; a compressed body would have to be expanded before it could be checked.
  if (const auto* encoding = request.find("Content-Encoding"); encoding && !encoding->empty() && *encoding != "identity")
    refuse(415, "compressed bodies are not accepted");

  const auto nonce = singleHeader(request, "Vosperine-Nonce");
  const auto signatureText = singleHeader(request, "Vosperine-Signature");
  if (!nonce || !signatureText) refuse(401, "the request is not signed");
  const auto millis = nonceMillis(*nonce);
  if (!millis) refuse(401, "malformed nonce");
  if (!isFresh(*millis, nowMillis(), freshnessWindowMillis)) refuse(401, "the nonce is not fresh: check the clock");
  const auto signature = base64urlDecode(*signatureText);
  if (!signature || signature->empty()) refuse(401, "malformed signature");

  const bool registration = route->endpoint == Endpoint::registerDevice;
  std::string deviceLine = "-";
  std::string device;
  if (request.find("Vosperine-Device")) {
    const auto value = singleHeader(request, "Vosperine-Device");
    if (!value) refuse(401, "malformed device id");
    deviceLine = *value;
    if (!registration) {
      const auto id = Uuid::parse(*value);
      if (!id) refuse(401, "malformed device id");
      device = id->lowercase();
    }
  } else if (!registration) {
    refuse(401, "no device id");
  }
  // A device over its rate is refused before anything is verified; it is counted only once its signature holds,
  // so requests that merely name a device cannot use up its allowance.
  if (!registration && !perDevice_.wouldAllow(device)) refuse(429, "too many requests from this device");

  Call call{request, std::move(*route), std::move(device), *nonce,
            canonicalRequest(request.method, request.target, deviceLine, *nonce, bytesOf(request.body)),
            std::nullopt, std::nullopt, std::nullopt, false};
  const ByteView canonical = bytesOf(call.canonical);

  if (registration) {
    call.body.emplace(request.body);
    call.registeredKey = requireKey(*call.body, "alg", "p256", "pk", Curve::p256);
    if (!call.registeredKey->key.verify(canonical, *signature)) refuse(401, "the device signature does not verify");
    return call;
  }

  const auto storedKey = store_->devicePublicKey(call.device);
  if (!storedKey) refuse(401, "unknown device");
  const auto deviceKey = keys_.key(*storedKey, Curve::p256);
  if (!deviceKey || !deviceKey->verify(canonical, *signature)) refuse(401, "the device signature does not verify");
  // Slot and settings writes record their nonce in the write's own transaction: one commit instead of two.
  call.nonceRecordedByWrite = call.route.endpoint == Endpoint::putSlot || call.route.endpoint == Endpoint::putSettings;
  if (!call.nonceRecordedByWrite && !store_->recordNonce(call.device, call.nonce, nowSeconds()))
    refuse(401, "the nonce was used before");
  if (!perDevice_.allow(call.device)) refuse(429, "too many requests from this device");

  if (hasBody(call.route.endpoint)) call.body.emplace(request.body);
  if (needsBoardSignature(call.route.endpoint))
    if (const auto text = singleHeader(request, "Vosperine-Board-Signature")) call.boardSignature = base64urlDecode(*text);
  return call;
}

HttpResponse BoardServer::handle(const HttpRequest& request) {
  // A durable write commits on this network thread, but its answer waits for the disk elsewhere: the other
  // connections of the thread are served meanwhile. Requests that write nothing durable are answered at once. A
  // thread that serves no one else waits for the disk itself: handing the answer to the sync thread and back would
  // cost more than it saves.
  if (request.aloneOnThread) return respond(request);
  ServerStore::LaterSync laterSync(*store_);
  HttpResponse response = respond(request);
  if (!laterSync.needed()) return response;
  HttpResponse held;
  // The HTTP server waits for every held answer before it stops, and it stops before the store goes.
  held.later = [store = store_.get(), response = std::move(response)](HttpResponse::Release release) {
    store->afterSync([response, release = std::move(release)](std::exception_ptr failure) {
      if (!failure) return release(response);
      // A write that did not reach the disk is never acknowledged.
      std::string what = "the sync failed";
      bool noRoom = false;
      try {
        std::rethrow_exception(failure);
      } catch (const DatabaseError& error) {
        what = error.what();
        noRoom = error.noRoom();
      } catch (const std::exception& error) {
        what = error.what();
      } catch (...) {
      }
      std::fprintf(stderr, "%s %s: %s\n", internetDate(nowSeconds()).c_str(),
                   noRoom ? "no room for a write" : "internal error", what.c_str());
      release(noRoom ? json(noRoomStatus, {{"error", noRoomMessage}}) : json(500, {{"error", "internal error"}}));
    });
  };
  return held;
}

HttpResponse BoardServer::respond(const HttpRequest& request) {
  try {
    Call call = authenticate(request);
    return (this->*handlerOf(call.route.endpoint))(call);
  } catch (const Refusal& refusal) {
    HttpResponse response = json(refusal.status, {{"error", refusal.message}});
    if (refusal.status == 429) response.headers.emplace_back("Retry-After", "1");
    return response;
  } catch (const DatabaseError& error) {
    const bool noRoom = error.noRoom();
    std::fprintf(stderr, "%s %s: %s\n", internetDate(nowSeconds()).c_str(),
                 noRoom ? "no room for a write" : "internal error", error.what());
    return noRoom ? json(noRoomStatus, {{"error", noRoomMessage}}) : json(500, {{"error", "internal error"}});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s internal error: %s\n", internetDate(nowSeconds()).c_str(), error.what());
    return json(500, {{"error", "internal error"}});
  }
}

BoardServer::EndpointHandler BoardServer::handlerOf(Endpoint endpoint) {
  struct Entry {
    Endpoint endpoint;
    EndpointHandler handler;
  };
  static constexpr std::array<Entry, 12> table = {{
      {Endpoint::registerDevice, &BoardServer::registerDevice},
      {Endpoint::createBoard, &BoardServer::createBoard},
      {Endpoint::boardApproved, &BoardServer::boardApproved},
      {Endpoint::fetchBoard, &BoardServer::fetchBoard},
      {Endpoint::putSlot, &BoardServer::putSlotOrSettings},
      {Endpoint::putSettings, &BoardServer::putSlotOrSettings},
      {Endpoint::leaveBoard, &BoardServer::leaveBoard},
      {Endpoint::createInvite, &BoardServer::createInvite},
      {Endpoint::redeemInvite, &BoardServer::redeemInvite},
      {Endpoint::listInvites, &BoardServer::listInvites},
      {Endpoint::acceptInvite, &BoardServer::acceptInvite},
      {Endpoint::deleteInvite, &BoardServer::deleteInvite},
  }};
  static_assert([] {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (static_cast<std::size_t>(table[i].endpoint) != i) return false;
    return true;
  }(), "the table follows the order of Endpoint");
  return table.at(static_cast<std::size_t>(endpoint)).handler;
}

void BoardServer::checkBoardSignature(const Call& call, ByteView boardKeyDer) {
  const auto key = keys_.key(boardKeyDer, Curve::p521);
  if (!key || !call.boardSignature || call.boardSignature->empty() ||
      !key->verify(bytesOf(call.canonical), *call.boardSignature))
    notFound();
}

ServerStore::BoardAccess BoardServer::memberBoard(const Call& call, bool mustBeApproved) {
  auto access = store_->boardAccess(call.route.board, call.device);
  if (!access || (mustBeApproved && !access->approved)) notFound();
  checkBoardSignature(call, access->publicKey);
  return std::move(*access);
}

HttpResponse BoardServer::registerDevice(Call& call) {
  const auto now = nowSeconds();
  const auto registration = store_->registerDevice(call.registeredKey->der, now);
  if (!store_->recordNonce(registration.device, call.nonce, now)) refuse(401, "the nonce was used before");
  if (!perDevice_.allow(registration.device)) refuse(429, "too many requests from this device");
  return json(registration.created ? 201 : 200, {{"device", registration.device}});
}

HttpResponse BoardServer::createBoard(Call& call) {
  const auto boardKey = requireKey(*call.body, "alg", "p521", "board_pk", Curve::p521);
  const Bytes settings = call.body->bytes("settings", minimumSealedSize, SIZE_MAX);
  if (!call.boardSignature || call.boardSignature->empty() ||
      !boardKey.key.verify(bytesOf(call.canonical), *call.boardSignature))
    notFound();
  const auto board = store_->createBoard(boardKey.der, settings, call.device, options_.autoApprove, nowSeconds());
  if (!board) refuse(409, "that board key is already in use");
  return json(201, {{"board", *board}});
}

HttpResponse BoardServer::boardApproved(Call& call) {
  const auto access = memberBoard(call, false);
  return json(200, {{"approved", access.approved}});
}

HttpResponse BoardServer::fetchBoard(Call& call) {
  const auto access = memberBoard(call, true);
  if (const auto* ifNoneMatch = call.request.find("If-None-Match"); ifNoneMatch && *ifNoneMatch == etagOf(access.version))
    return {304, {{"ETag", etagOf(access.version)}}, {}};
  const auto content = store_->boardContent(call.route.board, call.device);
  if (!content) notFound();
  return {200, {{"ETag", etagOf(content->version)}}, boardReply(*content)};
}

HttpResponse BoardServer::putSlotOrSettings(Call& call) {
  const bool isSlot = call.route.endpoint == Endpoint::putSlot;
  const Bytes sealed = call.body->bytes(isSlot ? "ct" : "settings", minimumSealedSize, SIZE_MAX);
  memberBoard(call, true);
  const auto now = nowSeconds();
  const auto result = isSlot ? store_->putSlot(call.route.board, call.device, call.route.slot, sealed,
                                               options_.maxSlotsPerBoard, now, call.nonce)
                             : store_->putSettings(call.route.board, call.device, sealed, now, call.nonce);
  if (result == ServerStore::WriteResult::replayed) refuse(401, "the nonce was used before");
  if (result == ServerStore::WriteResult::notFound) notFound();
  if (result == ServerStore::WriteResult::tooManySlots) refuse(413, "this board has too many slots");
  return noContent();
}

HttpResponse BoardServer::leaveBoard(Call& call) {
  if (!store_->leaveBoard(call.route.board, call.device)) notFound();
  return noContent();
}

HttpResponse BoardServer::createInvite(Call& call) {
  const Bytes commitment = call.body->bytes("commit", 32, 32);
  memberBoard(call, true);
  const auto invite = store_->createInvite(call.route.board, call.device, commitment, nowSeconds(),
                                           inviteLifetimeSeconds);
  if (!invite) notFound();
  return json(201, {{"invite", invite->invite}, {"expires", internetDate(invite->expires)}});
}

HttpResponse BoardServer::redeemInvite(Call& call) {
  const Bytes redeem = call.body->bytes("redeem", 32, 32);
  const Bytes x = call.body->bytes("x", 0, SIZE_MAX);
  if (!EcPublicKey::fromDER(Curve::p521, x)) refuse(400, "\"x\" is not a P-521 public key");
  if (!store_->redeemInvite(call.route.invite, call.device, sha256(redeem), x, nowSeconds())) notFound();
  return noContent();
}

HttpResponse BoardServer::listInvites(Call& call) {
  const auto lists = store_->invitesOf(call.device, nowSeconds());
  Json sent = Json::array();
  for (const auto& invite : lists.sent) {
    Json entry = {{"invite", invite.invite}, {"board", invite.board}, {"state", invite.state}};
    if (invite.receiver)
      entry["receiver"] = {{"device", invite.receiver->device},
                           {"device_pk", base64urlEncode(invite.receiver->devicePublicKey)},
                           {"x", base64urlEncode(invite.receiver->x)}};
    sent.push_back(std::move(entry));
  }
  Json received = Json::array();
  for (const auto& invite : lists.received) {
    Json entry = {{"invite", invite.invite}, {"board", invite.board}, {"state", invite.state}};
    if (invite.sealed) entry["sealed"] = base64urlEncode(*invite.sealed);
    received.push_back(std::move(entry));
  }
  return json(200, {{"sent", std::move(sent)}, {"received", std::move(received)}});
}

HttpResponse BoardServer::acceptInvite(Call& call) {
  const Bytes sealed = call.body->bytes("sealed", handOverSize, handOverSize);
  const auto target = store_->acceptTarget(call.route.invite, call.device, nowSeconds());
  if (!target) notFound();
  checkBoardSignature(call, target->boardKey);
  if (!store_->acceptInvite(call.route.invite, call.device, sealed, nowSeconds())) notFound();
  return noContent();
}

HttpResponse BoardServer::deleteInvite(Call& call) {
  if (!store_->deleteInvite(call.route.invite, call.device)) notFound();
  return noContent();
}

}  // namespace vosperine::server
