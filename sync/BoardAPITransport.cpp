#include <cmath>
#include <limits>
#include <mutex>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/CryptoPrimitives.h"
#include "core/ProtocolConstants.h"
#include "core/RandomBytes.h"
#include "core/RequestSigning.h"
#include "core/SharedStore.h"
#include "core/Uri.h"
#include "platform/Clock.h"
#include "sync/BoardAPI.h"
#include "sync/HttpExchange.h"

namespace vosperine {
namespace {

std::string clockKey(const ServerConfig& server) { return "clock." + server.baseURL(); }

// Serialises the lookup, creation, registration and storing of identities within the process; the container's
// registration lock does the same between the app and the widget.
std::mutex& deviceLock() {
  static std::mutex lock;
  return lock;
}

class RegistrationLock {
 public:
  explicit RegistrationLock(const SharedStore& store) : local_(deviceLock()), shared_(store.lockDeviceRegistration()) {}

 private:
  std::unique_lock<std::mutex> local_;
  std::optional<platform::FileLock> shared_;
};

void learnClock(const SharedStore& store, const ServerConfig& server, Date serverDate) {
  const double offset = serverDate.unixSeconds() - platform::Clock::wallSecondsSince1970();
  store.sharedDefaults().setReal(clockKey(server), offset);
}

// A base address with user information, a query or a fragment would carry the signed path somewhere else, and only
// http and https are spoken.
bool carriesRequests(const std::string& base) {
  const auto parts = splitUri(base);
  return parts && parts->host && !parts->host->empty() && (parts->scheme == "https" || parts->scheme == "http") &&
         !parts->userInfo && !parts->query && !parts->fragment;
}

Bytes jsonBody(const Json& object) { return bytesOf(json::dump(object)); }

}  // namespace

std::int64_t correctedMillis(const SharedStore& store, const ServerConfig& server) {
  double offset = store.sharedDefaults().real(clockKey(server)).value_or(0);
  if (!std::isfinite(offset)) offset = 0;  // offsets come from parsed dates; anything else is ignored
  const double millis = (platform::Clock::wallSecondsSince1970() + offset) * 1000;
  constexpr double limit = 9.2e18;
  return std::llround(std::clamp(millis, -limit, limit));
}

namespace BoardAPI {

DeviceCredentials deviceCredentials(const SharedStore& store, const ServerConfig& server, double timeout) {
  const std::string base = server.baseURL();
  // An identity that is registered already is only read, which needs no lock: the item is replaced whole.
  if (std::optional<DeviceIdentity> registered = store.storedIdentity(base); registered && registered->uuid) {
    DeviceIdentity::Signer signer = registered->signer();
    return DeviceCredentials{std::move(*registered), std::move(signer.publicKey), std::move(signer.sign)};
  }
  RegistrationLock lock(store);
  // A stored identity whose key cannot be read throws here: a new identity must never replace it.
  const std::optional<DeviceIdentity> stored = store.storedIdentity(base);
  DeviceIdentity identity = stored ? *stored : DeviceIdentity::create(base);
  if (!identity.uuid) identity.uuid = registerDevice(store, identity, server, timeout);
  if (identity != stored) store.saveIdentity(identity);
  DeviceIdentity::Signer signer = identity.signer();
  return DeviceCredentials{std::move(identity), std::move(signer.publicKey), std::move(signer.sign)};
}

std::string registerDevice(const SharedStore& store, const DeviceIdentity& identity, const ServerConfig& server,
                           double timeout) {
  const DeviceIdentity::Signer signer = identity.signer();
  const Bytes body = jsonBody(Json{{"alg", "p256"}, {"pk", base64urlEncode(signer.publicKey)}});
  auto send = [&] {
    return sendSigned(store, server, "POST", "/v2/devices", body, timeout, std::nullopt, signer.sign, nullptr, {});
  };
  Reply reply;
  try {
    reply = send();
  } catch (const BackendError& e) {
    if (e.kind() != BackendError::Kind::unauthorized) throw;
    if (!e.date()) throw BackendError::signatureRefused();
    learnClock(store, server, *e.date());
    try {
      reply = send();
    } catch (const BackendError& again) {
      if (again.kind() == BackendError::Kind::unauthorized) throw BackendError::signatureRefused();
      throw;
    }
  }
  if (const auto object = reply.jsonObject()) {
    if (auto it = object->find("device"); it != object->end() && it->is_string())
      if (auto id = boardUUID(it->get<std::string>())) return *id;
  }
  throw BackendError::malformed("no device id in the answer");
}

namespace {

// One signed exchange: a new nonce, and signatures over it.
HttpResponse exchangeSigned(const SharedStore& store, const ServerConfig& server, std::string_view method,
                            std::string_view path, const std::optional<Bytes>& body, double timeout,
                            const std::optional<std::string>& deviceID, const std::function<Bytes(ByteView)>& sign,
                            const BoardKeys* boardKeys, const ExtraHeaders& extraHeaders) {
  const std::string url = server.baseURL() + std::string(path);
  if (!carriesRequests(server.baseURL()) || !isValidURL(url)) throw BackendError::notConfigured();

  const std::string nonce =
      std::to_string(correctedMillis(store, server)) + "." + base64urlEncode(randomBytes(16));
  const Bytes canonicalBytes =
      bytesOf(canonicalRequest(method, path, deviceID.value_or("-"), nonce, body ? ByteView(*body) : ByteView()));

  HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.body = body;
  request.timeoutSeconds = timeout;
  request.hardLimitSeconds = timeout + 2;
  auto& headers = request.headers;
  headers.emplace_back("Accept", "application/json");
  if (body) headers.emplace_back("Content-Type", "application/json");
  if (deviceID) headers.emplace_back("Vosperine-Device", *deviceID);
  headers.emplace_back("Vosperine-Nonce", nonce);
  headers.emplace_back("Vosperine-Signature", base64urlEncode(sign(canonicalBytes)));
  if (boardKeys) headers.emplace_back("Vosperine-Board-Signature", base64urlEncode(boardKeys->signing.sign(canonicalBytes)));
  for (const auto& extra : extraHeaders) {
    const std::string& name = extra.first;
    std::erase_if(headers, [&](const auto& header) {
      return header.first.size() == name.size() &&
             std::equal(name.begin(), name.end(), header.first.begin(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b)); });
    });
    headers.push_back(extra);
  }

  return performExchange(request);
}

// Whether the server may be asked again what it may have done already: reads, and writes that put the same state
// again (a slot or the settings, a membership or an invite deleted). A registration is answered with the same device
// id for a key the server knows. Other posts make something new each time (a board, an invite, an admission).
bool repeatable(std::string_view method, const std::optional<std::string>& deviceID) {
  return method != "POST" || !deviceID;
}

}  // namespace

Reply sendSigned(const SharedStore& store, const ServerConfig& server, std::string_view method, std::string_view path,
                 const std::optional<Bytes>& body, double timeout, const std::optional<std::string>& deviceID,
                 const std::function<Bytes(ByteView)>& sign, const BoardKeys* boardKeys,
                 const ExtraHeaders& extraHeaders) {
  const auto exchange = [&] {
    return exchangeSigned(store, server, method, path, body, timeout, deviceID, sign, boardKeys, extraHeaders);
  };
  HttpResponse response = exchange();
  if (response.status == 401 && response.timesSent > 1) {
    // The request first went out on a kept connection that the server closed without answering, and went again, the
    // same bytes, on a fresh one. The server takes a nonce once: if it acted on the first copy before the connection
    // closed, this refusal is of the second copy's nonce, not of the device. A request that may be repeated goes once
    // more with a new nonce; any other is not, as whether the server acted on it is not known.
    if (!repeatable(method, deviceID)) throw BackendError::io("the server did not answer in time");
    response = exchange();
  }
  Reply reply;
  reply.status = response.status;
  reply.data = std::move(response.body);  // a whole board's body is not copied
  reply.etag = response.header("ETag");
  if (const auto date = response.header("Date")) reply.date = parseHTTPDate(*date);
  if ((reply.status >= 200 && reply.status <= 299) || reply.status == 304) return reply;
  throw errorForReply(reply);
}

Reply signedCall(const SharedStore& store, const ServerConfig& server, std::string_view method, std::string_view path,
                 const std::optional<Bytes>& body, const BoardKeys* boardKeys, const ExtraHeaders& extraHeaders,
                 double timeout) {
  const BodyMaker sameBody = body ? BodyMaker([&body] { return *body; }) : BodyMaker();
  return signedCall(store, server, method, path, sameBody, boardKeys, extraHeaders, timeout);
}

Reply signedCall(const SharedStore& store, const ServerConfig& server, std::string_view method, std::string_view path,
                 const BodyMaker& makeBody, const BoardKeys* boardKeys, const ExtraHeaders& extraHeaders,
                 double timeout) {
  const DeviceCredentials credentials = deviceCredentials(store, server, timeout);
  std::optional<Bytes> body;
  if (makeBody) body = makeBody();
  try {
    return sendSigned(store, server, method, path, body, timeout, credentials.identity.uuid, credentials.sign,
                      boardKeys, extraHeaders);
  } catch (const BackendError& e) {
    if (e.kind() != BackendError::Kind::unauthorized) throw;
    if (e.date()) learnClock(store, server, *e.date());
    {
      // Forget the refused id, unless another thread or process has already stored a newer registration.
      RegistrationLock lock(store);
      const auto stored = store.storedIdentity(credentials.identity.server);
      if (stored && stored->key == credentials.identity.key && stored->uuid == credentials.identity.uuid) {
        DeviceIdentity unregistered = *stored;
        unregistered.uuid.reset();
        store.saveIdentity(unregistered);
      }
    }
  }
  const DeviceCredentials again = deviceCredentials(store, server, timeout);
  // Made again: a record in the body takes the clock just learnt.
  if (makeBody) body = makeBody();
  try {
    return sendSigned(store, server, method, path, body, timeout, again.identity.uuid, again.sign, boardKeys,
                      extraHeaders);
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::unauthorized) throw BackendError::signatureRefused();
    throw;
  }
}

}  // namespace BoardAPI
}  // namespace vosperine
