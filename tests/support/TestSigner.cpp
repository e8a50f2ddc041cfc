/*
 * Builds signed requests and sends them over one HTTP client. signatureHeaders joins method, path,
 * device line, nonce and body digest into one canonical text, which the device key and the board
 * key each sign when present. send adds the caller's extra headers and passes everything to
 * sendRaw, which turns the outcome into a Reply. registerDevice comes first for a new device,
 * since createBoard and later requests name it by the id stored there.
 */
#include "support/TestSigner.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <stdexcept>

#include "core/Base64Url.h"
#include "core/ProtocolConstants.h"
#include "core/RandomBytes.h"

namespace vosperine::test {

// The shared_ptr takes ownership of the key, so copies of an EcKey share one EVP_PKEY and the last
// one frees it.
EcKey::EcKey(EVP_PKEY* key, bool p521) : key_(key, EVP_PKEY_free), p521_(p521) {
  if (!key) throw std::runtime_error("EC key generation failed");
}

EcKey EcKey::p256() { return EcKey(EVP_EC_gen("P-256"), false); }
EcKey EcKey::p521() { return EcKey(EVP_EC_gen("P-521"), true); }

Bytes EcKey::spki() const {
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, which is why it is copied
  // and then released with OPENSSL_free.
  const int length = i2d_PUBKEY(key_.get(), &der);
  if (length <= 0) throw std::runtime_error("SPKI export failed");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::string EcKey::spkiText() const { return base64urlEncode(spki()); }

Bytes EcKey::sign(ByteView message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestSignInit(ctx.get(), nullptr, p521_ ? EVP_sha512() : EVP_sha256(), nullptr, key_.get()) != 1)
    throw std::runtime_error("sign init failed");
  std::size_t length = 0;
  // A null output buffer only asks for the largest possible signature size; nothing is signed yet.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
    throw std::runtime_error("sign failed");
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1)
    throw std::runtime_error("sign failed");
  // The DER encoding of an ECDSA signature varies in length: for P-256 the buffer has 72 bytes
  // while the signature may take 70 or 71, so the unused tail is cut off.
  signature.resize(length);
  return signature;
}

std::int64_t currentMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 16 random bytes are 128 bits, which at 6 bits per character gives the 22 characters after the
// dot.
std::string makeNonce(std::int64_t millis) { return std::to_string(millis) + "." + base64urlEncode(randomBytes(16)); }

std::string canonicalRequest(const std::string& method, const std::string& path, const std::string& deviceLine,
                             const std::string& nonce, const std::string& body) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string digestHex;
  for (unsigned char b : digest) {
    // High half first: the byte 0xAF gives index 10, then 15, and so "af". The 32 bytes become 64
    // lowercase digits, also for an empty body.
    digestHex += hex[b >> 4];
    digestHex += hex[b & 15];
  }
  return std::string(protocol::requestSigningLabel) + "\n" + method + "\n" + path + "\n" + deviceLine + "\n" + nonce +
         "\n" + digestHex;
}

std::string Reply::header(const char* name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

Json Reply::json() const { return Json::parse(body); }

std::string jsonText(const Json& value) { return value.dump(); }

SignedClient::SignedClient(const std::string& baseURL) : client_(baseURL) {
  client_.set_keep_alive(true);
  client_.set_tcp_nodelay(true);
  client_.set_connection_timeout(5);
  client_.set_read_timeout(20);
}

httplib::Headers SignedClient::signatureHeaders(const Outgoing& request) {
  httplib::Headers headers;
  const std::string nonce = request.nonce.value_or(makeNonce());
  // A request without a device, or with one that has no id yet, signs "-" in this place and sends
  // no Vosperine-Device header. A device without an id still signs.
  const std::string deviceLine = request.device && !request.device->id.empty() ? request.device->id : "-";
  const std::string canonical = canonicalRequest(request.method, request.path, deviceLine, nonce, request.body);
  if (deviceLine != "-") headers.emplace("Vosperine-Device", deviceLine);
  headers.emplace("Vosperine-Nonce", nonce);
  if (request.device) headers.emplace("Vosperine-Signature", base64urlEncode(request.device->key.sign(bytesOf(canonical))));
  if (request.board) headers.emplace("Vosperine-Board-Signature", base64urlEncode(request.board->sign(bytesOf(canonical))));
  return headers;
}

Reply SignedClient::send(const Outgoing& request) {
  httplib::Headers headers = signatureHeaders(request);
  // Headers is a multimap, so an extra header with a name already present is added beside the
  // first and does not replace it.
  for (const auto& header : request.extra) headers.emplace(header);
  return sendRaw(request.method, request.path, request.body, headers);
}

Reply SignedClient::sendRaw(const std::string& method, const std::string& path, const std::string& body,
                            const httplib::Headers& headers) {
  httplib::Headers all = headers;
  all.emplace("Accept", "application/json");
  const char* type = "application/json";
  const auto exchange = [&] {
    if (method == "GET") return client_.Get(path, all);
    if (method == "POST") return client_.Post(path, all, body, type);
    if (method == "PUT") return client_.Put(path, all, body, type);
    // An empty body takes the overload without a content type, so such a DELETE carries neither.
    if (method == "DELETE") return body.empty() ? client_.Delete(path, all) : client_.Delete(path, all, body, type);
    throw std::invalid_argument("unsupported method " + method);
  };
  const httplib::Result result = exchange();
  Reply reply;
  // No response arrived, for example on a refused connection or a timeout; the status stays 0 and
  // callers have to check for it.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.headers = result->headers;
  return reply;
}

std::string SignedClient::registerDevice(TestDevice& device) {
  const std::string body = jsonText({{"alg", "p256"}, {"pk", device.key.spkiText()}});
  // Signs with the same key but an empty id, so the device line is "-" even when the device
  // already had an id from an earlier registration.
  TestDevice unregistered{device.key, {}};
  const Reply reply = send({"POST", "/v2/devices", body, &unregistered, nullptr, std::nullopt, {}});
  if (reply.status != 200 && reply.status != 201)
    throw std::runtime_error("registration answered " + std::to_string(reply.status) + " " + reply.body);
  // Assigned only after an accepted answer; if the call throws on the status, the device keeps the
  // id it had.
  device.id = reply.json().at("device").get<std::string>();
  return device.id;
}

std::string SignedClient::createBoard(const TestDevice& device, const EcKey& board, std::size_t settingsSize) {
  const std::string body = jsonText(
      {{"alg", "p521"}, {"board_pk", board.spkiText()}, {"settings", base64urlEncode(randomBytes(settingsSize))}});
  // Both signatures cover the same canonical text: the device's says who asks, the board's proves
  // possession of the private key behind board_pk.
  const Reply reply = send({"POST", "/v2/boards", body, &device, &board, std::nullopt, {}});
  if (reply.status != 201)
    throw std::runtime_error("board creation answered " + std::to_string(reply.status) + " " + reply.body);
  return reply.json().at("board").get<std::string>();
}

}  // namespace vosperine::test
