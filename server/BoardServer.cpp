#include "server/BoardServer.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "core/Base64Url.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "server/HttpTime.h"
#include "server/RequestAuth.h"
#include "server/Routes.h"
#include "server/Signatures.h"

namespace vosperine::server {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

// A request answered with an error status; the message goes into {"error": …}.
struct Refusal {
  int status;
  std::string message;
};

[[noreturn]] void refuse(int status, std::string message) { throw Refusal{status, std::move(message)}; }

// Every board-level failure looks the same from outside: unknown board, not a member, not approved, a missing or
// wrong board signature, an invite that cannot be used by this device.
[[noreturn]] void notFound() { refuse(404, "not found"); }

constexpr std::size_t minimumSealedSize = 29;  // 12-byte nonce + 1 byte + 16-byte tag
constexpr std::size_t handOverSize = 316;

const char* statusText(int status) {
  switch (status) {
    case 400: return "bad request";
    case 401: return "this device was not accepted";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "the request is too big";
    case 414: return "the request target is too long";
    case 415: return "unsupported body encoding";
    case 429: return "too many requests";
    case 431: return "request headers too large";
    default: return status >= 500 ? "internal error" : "refused";
  }
}

ByteView bytesOf(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The value of a header sent exactly once; a missing or repeated header counts as absent.
std::optional<std::string> singleHeader(const Request& request, const char* name) {
  if (request.get_header_value_count(name) != 1) return std::nullopt;
  return request.get_header_value(name);
}

void sendJson(Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(json::dump(body), "application/json");
}

void sendNoContent(Response& response) { response.status = 204; }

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

std::string etagOf(std::int64_t version) {
  std::string tag = "\"";
  tag += std::to_string(version);
  tag += '"';
  return tag;
}

// The request path as it goes into the log: printable ASCII only, cut short.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) out += (c > 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > 200) out += "...";
  return out;
}

thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

}  // namespace

BoardServer::BoardServer(const ServerOptions& options, std::shared_ptr<ServerStore> store)
    : options_(options),
      store_(std::move(store)),
      perAddress_(options.addressRate, options.addressBurst),
      perDevice_(options.deviceRate, options.deviceBurst) {
  if (!options_.tlsCertificate.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(options_.tlsCertificate.c_str(), options_.tlsKey.c_str());
    if (!tls->is_valid()) throw std::runtime_error("cannot use the TLS certificate and key");
    http_ = std::move(tls);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  const auto threads = static_cast<std::size_t>(options_.threads);
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_->set_payload_max_length(options_.maxBodyBytes);
  http_->set_keep_alive_max_count(1000);
  // An idle connection holds a worker thread and delays a stop until it times out; keep that short.
  http_->set_keep_alive_timeout(2);
  http_->set_tcp_nodelay(true);

  http_->set_pre_routing_handler([](const Request&, Response& response) {
    requestStart = std::chrono::steady_clock::now();
    response.set_header("Date", httpDate(nowSeconds()));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Also answers what never reached a handler (a malformed request, a body over the limit, a method we do not
  // serve): every answer carries Date and a JSON error.
  http_->set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
    if (!response.has_header("Date")) response.set_header("Date", httpDate(nowSeconds()));
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    response.set_content(json::dump({{"error", statusText(response.status)}}), "application/json");
    // "Handled" makes httplib write the Content-Length of the body set here.
    return httplib::Server::HandlerResponse::Handled;
  }));
  http_->set_logger([](const Request& request, const Response& response) {
    double millis = 0;
    if (requestStart) {
      millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *requestStart).count();
      requestStart.reset();
    }
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1fms", millis);
    const std::string line = rfc3339(nowSeconds()) + " " + printable(request.method) + " " +
                             printable(request.target) + " " + std::to_string(response.status) + " " + duration +
                             "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });

  auto handler = [this](const Request& request, Response& response) { handle(request, response); };
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Delete(".*", handler);
}

BoardServer::~BoardServer() {
  stop();
  if (maintenance_.joinable()) maintenance_.join();
}

int BoardServer::bind() {
  if (options_.port == 0) port_ = http_->bind_to_any_port(options_.listen);
  else port_ = http_->bind_to_port(options_.listen, options_.port) ? options_.port : -1;
  if (port_ < 0)
    throw std::runtime_error("cannot listen on " + options_.listen + " port " + std::to_string(options_.port));
  return port_;
}

std::string BoardServer::boundAddress() const {
  const bool ipv6 = options_.listen.find(':') != std::string::npos;
  return (ipv6 ? "[" + options_.listen + "]" : options_.listen) + ":" + std::to_string(port_);
}

bool BoardServer::run() {
  {
    std::lock_guard lock(stopMutex_);
    if (stopping_) return true;
  }
  maintenance_ = std::thread([this] { maintain(); });

  // httplib's stop() only works once the accept loop runs; this waits for that before passing a stop on.
  std::atomic<bool> ended = false;
  std::thread stopper([this, &ended] {
    {
      std::unique_lock lock(stopMutex_);
      stopWake_.wait(lock, [&] { return stopping_ || ended.load(); });
    }
    while (!ended && !http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    http_->stop();
  });
  const bool served = http_->listen_after_bind();
  {
    std::lock_guard lock(stopMutex_);
    ended = true;
    stopping_ = true;
  }
  stopWake_.notify_all();
  stopper.join();
  maintenance_.join();
  return served;
}

void BoardServer::stop() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopWake_.notify_all();
}

void BoardServer::maintain() {
  std::unique_lock lock(stopMutex_);
  while (!stopping_) {
    lock.unlock();
    try {
      const auto now = nowSeconds();
      store_->purge(now - nonceMemorySeconds, now, now - acceptedKeepSeconds);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s maintenance failed: %s\n", rfc3339(nowSeconds()).c_str(), error.what());
    }
    lock.lock();
    stopWake_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
  }
}

void BoardServer::handle(const Request& request, Response& response) {
  try {
    // Body size was enforced while reading (413). Then: address rate, route, device, nonce, body, board.
    if (!perAddress_.allow(request.remote_addr)) refuse(429, "too many requests from this address");
    const auto route = matchRoute(request.method, request.target);
    if (!route) notFound();
    // Signatures cover the bytes as sent; a body the HTTP layer had to decompress cannot be checked.
    if (const auto encoding = request.get_header_value("Content-Encoding"); !encoding.empty() && encoding != "identity")
      refuse(415, "compressed bodies are not accepted");

    const auto nonce = singleHeader(request, "Vosperine-Nonce");
    const auto signatureText = singleHeader(request, "Vosperine-Signature");
    if (!nonce || !signatureText) refuse(401, "the request is not signed");
    const auto millis = nonceMillis(*nonce);
    if (!millis) refuse(401, "malformed nonce");
    if (!isFresh(*millis, nowMillis(), freshnessWindowMillis))
      refuse(401, "the nonce is not fresh: check the clock");
    const auto signature = base64urlDecode(*signatureText);
    if (!signature || signature->empty()) refuse(401, "malformed signature");

    std::string deviceLine = "-";
    std::string device;
    if (request.has_header("Vosperine-Device")) {
      const auto value = singleHeader(request, "Vosperine-Device");
      if (!value) refuse(401, "malformed device id");
      deviceLine = *value;
      if (route->endpoint != Endpoint::registerDevice) {
        const auto id = Uuid::parse(*value);
        if (!id) refuse(401, "malformed device id");
        device = id->lowercase();
      }
    } else if (route->endpoint != Endpoint::registerDevice) {
      refuse(401, "no device id");
    }
    const std::string canonicalText = canonicalString(request.method, request.target, deviceLine, *nonce,
                                                      bytesOf(request.body));
    const ByteView canonical = bytesOf(canonicalText);

    if (route->endpoint == Endpoint::registerDevice) {
      const Body body(request.body);
      const auto key = requireKey(body, "alg", "p256", "pk", Curve::p256);
      if (!key.key.verify(canonical, *signature)) refuse(401, "the device signature does not verify");
      const auto now = nowSeconds();
      const auto registration = store_->registerDevice(key.der, now);
      if (!store_->recordNonce(registration.device, *nonce, now)) refuse(401, "the nonce was used before");
      if (!perDevice_.allow(registration.device)) refuse(429, "too many requests from this device");
      sendJson(response, registration.created ? 201 : 200, {{"device", registration.device}});
      return;
    }

    const auto storedKey = store_->devicePublicKey(device);
    if (!storedKey) refuse(401, "unknown device");
    const auto deviceKey = keys_.key(*storedKey, Curve::p256);
    if (!deviceKey || !deviceKey->verify(canonical, *signature))
      refuse(401, "the device signature does not verify");
    if (!store_->recordNonce(device, *nonce, nowSeconds())) refuse(401, "the nonce was used before");
    if (!perDevice_.allow(device)) refuse(429, "too many requests from this device");

    std::optional<Body> body;
    if (hasBody(route->endpoint)) body.emplace(request.body);

    std::optional<Bytes> boardSignature;
    if (needsBoardSignature(route->endpoint))
      if (const auto text = singleHeader(request, "Vosperine-Board-Signature")) boardSignature = base64urlDecode(*text);
    const auto checkBoardSignature = [&](const EcPublicKey& boardKey) {
      if (!boardSignature || boardSignature->empty() || !boardKey.verify(canonical, *boardSignature)) notFound();
    };
    const auto checkBoardSignatureWith = [&](ByteView boardKeyDer) {
      const auto key = keys_.key(boardKeyDer, Curve::p521);
      if (!key) notFound();
      checkBoardSignature(*key);
    };
    // The board's key when the device is a member (and, unless asked otherwise, the board is approved).
    const auto memberBoardKey = [&](bool mustBeApproved) {
      auto access = store_->boardAccess(route->board, device);
      if (!access || (mustBeApproved && !access->approved)) notFound();
      checkBoardSignatureWith(access->publicKey);
      return *access;
    };

    switch (route->endpoint) {
      case Endpoint::registerDevice:
        break;

      case Endpoint::createBoard: {
        const auto boardKey = requireKey(*body, "alg", "p521", "board_pk", Curve::p521);
        const Bytes settings = body->bytes("settings", minimumSealedSize, SIZE_MAX);
        checkBoardSignature(boardKey.key);
        const auto board = store_->createBoard(boardKey.der, settings, device,
                                               options_.autoApprove, nowSeconds());
        if (!board) refuse(409, "that board key is already in use");
        sendJson(response, 201, {{"board", *board}});
        return;
      }

      case Endpoint::boardApproved: {
        const auto access = memberBoardKey(false);
        sendJson(response, 200, {{"approved", access.approved}});
        return;
      }

      case Endpoint::fetchBoard: {
        memberBoardKey(true);
        const std::string ifNoneMatch = request.get_header_value("If-None-Match");
        if (!ifNoneMatch.empty()) {
          const auto version = store_->boardVersion(route->board, device);
          if (!version) notFound();
          if (etagOf(*version) == ifNoneMatch) {
            response.set_header("ETag", etagOf(*version));
            response.status = 304;
            return;
          }
        }
        const auto content = store_->boardContent(route->board, device);
        if (!content) notFound();
        Json slots = Json::array();
        for (const auto& slot : content->slots)
          slots.push_back({{"slot", base64urlEncode(slot.slot)}, {"ct", base64urlEncode(slot.ciphertext)}});
        response.set_header("ETag", etagOf(content->version));
        sendJson(response, 200, {{"slots", std::move(slots)}, {"settings", base64urlEncode(content->settings)}});
        return;
      }

      case Endpoint::putSlot:
      case Endpoint::putSettings: {
        const bool isSlot = route->endpoint == Endpoint::putSlot;
        const Bytes sealed = body->bytes(isSlot ? "ct" : "settings", minimumSealedSize, SIZE_MAX);
        memberBoardKey(true);
        const auto result = isSlot ? store_->putSlot(route->board, device, route->slot, sealed,
                                                     options_.maxSlotsPerBoard, nowSeconds())
                                   : store_->putSettings(route->board, device, sealed);
        if (result == ServerStore::WriteResult::notFound) notFound();
        if (result == ServerStore::WriteResult::tooManySlots) refuse(413, "this board has too many slots");
        sendNoContent(response);
        return;
      }

      case Endpoint::leaveBoard:
        if (!store_->leaveBoard(route->board, device)) notFound();
        sendNoContent(response);
        return;

      case Endpoint::createInvite: {
        const Bytes commitment = body->bytes("commit", 32, 32);
        memberBoardKey(true);
        const auto invite = store_->createInvite(route->board, device, commitment, nowSeconds(),
                                                 inviteLifetimeSeconds);
        if (!invite) notFound();
        sendJson(response, 201, {{"invite", invite->invite}, {"expires", rfc3339(invite->expires)}});
        return;
      }

      case Endpoint::redeemInvite: {
        const Bytes redeem = body->bytes("redeem", 32, 32);
        const Bytes x = body->bytes("x", 0, SIZE_MAX);
        if (!EcPublicKey::fromDER(Curve::p521, x)) refuse(400, "\"x\" is not a P-521 public key");
        if (!store_->redeemInvite(route->invite, device, sha256(redeem), x, nowSeconds())) notFound();
        sendNoContent(response);
        return;
      }

      case Endpoint::listInvites: {
        const auto lists = store_->invitesOf(device, nowSeconds());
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
        sendJson(response, 200, {{"sent", std::move(sent)}, {"received", std::move(received)}});
        return;
      }

      case Endpoint::acceptInvite: {
        const Bytes sealed = body->bytes("sealed", handOverSize, handOverSize);
        const auto target = store_->acceptTarget(route->invite, device, nowSeconds());
        if (!target) notFound();
        checkBoardSignatureWith(target->boardKey);
        if (!store_->acceptInvite(route->invite, device, sealed, nowSeconds())) notFound();
        sendNoContent(response);
        return;
      }

      case Endpoint::deleteInvite:
        if (!store_->deleteInvite(route->invite, device)) notFound();
        sendNoContent(response);
        return;
    }
    notFound();
  } catch (const Refusal& refusal) {
    if (refusal.status == 429) response.set_header("Retry-After", "1");
    sendJson(response, refusal.status, {{"error", refusal.message}});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s internal error: %s\n", rfc3339(nowSeconds()).c_str(), error.what());
    sendJson(response, 500, {{"error", "internal error"}});
  }
}

}  // namespace vosperine::server
