#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "core/Json.h"

namespace vosperine {

// This device's signing identity on one server. Linux has no secure enclave: every identity is a software P-256
// key, kept as its 32-byte raw scalar in base64url. The key is secret; the shared store keeps it in the secret store.
struct DeviceIdentity {
  std::string server;               // the server's base address; also its key in "devices"
  std::optional<std::string> uuid;  // the device id the server gave; absent until registered
  bool enclave = false;
  std::string key;                  // base64url, no padding

  struct Signer {
    Bytes publicKey;                                // P-256 SPKI DER, 91 bytes
    std::function<Bytes(ByteView)> sign;            // ECDSA P-256 / SHA-256, DER
  };

  // A new identity for a server: no uuid, a fresh software key. Never fails.
  static DeviceIdentity create(const std::string& server);

  // CryptoError::badSecret when the key text is not base64url; the crypto library's key error when the bytes are
  // no P-256 scalar. The signing operation holds the built key; keys are built once per key text in the process.
  Signer signer() const;

  // "key" may be missing for a software identity (the shared store fills it from the secret store); an empty key
  // then stands for "not known".
  static DeviceIdentity fromJson(const Json& json);
  Json toJson() const;

  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

}  // namespace vosperine
