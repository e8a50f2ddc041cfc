#pragma once
// A small signing client for driving vosperine-server in tests and benchmarks, written directly on OpenSSL and
// cpp-httplib so that it checks the server against an independent reading of the protocol.
#include <httplib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "core/Json.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vosperine::test {

// An EC private key: P-256 signs with SHA-256 (devices), P-521 with SHA-512 (boards).
class EcKey {
 public:
  static EcKey p256();
  static EcKey p521();

  Bytes spki() const;                      // SubjectPublicKeyInfo DER
  Bytes sign(ByteView message) const;      // DER ECDSA signature
  std::string spkiText() const;            // base64url of spki()
  bool isP521() const { return p521_; }

 private:
  EcKey(EVP_PKEY* key, bool p521);
  std::shared_ptr<EVP_PKEY> key_;
  bool p521_;
};

std::int64_t currentMillis();
// "<millis>.<22 random base64url characters>".
std::string makeNonce(std::int64_t millis = currentMillis());
// The six lines both signatures cover.
std::string canonicalRequest(const std::string& method, const std::string& path, const std::string& deviceLine,
                             const std::string& nonce, const std::string& body);

// A device on one server: its key, and its id once registered.
struct TestDevice {
  EcKey key = EcKey::p256();
  std::string id;
};

struct Reply {
  int status = 0;  // 0 when the exchange failed
  std::string body;
  httplib::Headers headers;

  std::string header(const char* name) const;
  Json json() const;  // the body parsed; throws when it is not JSON
};

// What to sign and send; everything optional can be overridden to build broken requests.
struct Outgoing {
  std::string method;
  std::string path;
  std::string body;                         // sent with Content-Type application/json when not empty
  const TestDevice* device = nullptr;       // signs; its id goes into Vosperine-Device when set
  const EcKey* board = nullptr;             // adds Vosperine-Board-Signature
  std::optional<std::string> nonce;         // default: a fresh one
  httplib::Headers extra;                   // added after the signature headers
};

// Signs with the device (and board) keys and sends over one keep-alive connection.
class SignedClient {
 public:
  explicit SignedClient(const std::string& baseURL);

  // The signature headers of a request, for callers that send by themselves.
  static httplib::Headers signatureHeaders(const Outgoing& request);
  Reply send(const Outgoing& request);
  // Sends exactly the given headers, unsigned.
  Reply sendRaw(const std::string& method, const std::string& path, const std::string& body,
                const httplib::Headers& headers);

  // Closes the kept-alive connection; the next request opens a new one.
  void disconnect() { client_.stop(); }

  // Conveniences for the common paths; each throws std::runtime_error on an unexpected status.
  std::string registerDevice(TestDevice& device);
  // Creates a board signed by `board` with a settings blob of `settingsSize` bytes; returns its id.
  std::string createBoard(const TestDevice& device, const EcKey& board, std::size_t settingsSize = 64);

 private:
  httplib::Client client_;
};

std::string jsonText(const Json& value);

}  // namespace vosperine::test
