#include "core/DeviceIdentity.h"

#include <optional>

#include "core/Base64Url.h"
#include "core/CryptoError.h"
#include "core/CryptoPrimitives.h"
#include "platform/BoundedCache.h"

namespace vosperine {

DeviceIdentity DeviceIdentity::create(const std::string& server) {
  const EcPrivateKey key = EcPrivateKey::generateCompactRepresentable();
  Bytes scalar = key.rawScalar();
  DeviceIdentity identity{server, std::nullopt, false, base64urlEncode(scalar)};
  wipe(scalar);
  return identity;
}

namespace {

// Built keys and their public form by the key text, kept for the process: every request signs with the identity's
// key, and building it from the scalar and encoding its public point cost as much as a signature.
struct BuiltKey {
  EcPrivateKey key;
  Bytes publicKeyDER;
};

// One identity per server in use; 64 is plenty.
platform::BoundedCache<BuiltKey>& builtKeys() {
  static platform::BoundedCache<BuiltKey> keys(64);
  return keys;
}

}  // namespace

DeviceIdentity::Signer DeviceIdentity::signer() const {
  std::optional<BuiltKey> built = builtKeys().find(key);
  if (!built) {
    auto decoded = base64urlDecode(key);
    if (!decoded) throw CryptoError::badSecret();
    const EcPrivateKey privateKey = EcPrivateKey::fromRawScalar(Curve::p256, *decoded);
    wipe(*decoded);
    built = BuiltKey{privateKey, privateKey.publicKeyDER()};
    builtKeys().insert(key, *built);
  }
  return Signer{std::move(built->publicKeyDER),
                [privateKey = std::move(built->key)](ByteView message) { return privateKey.sign(message); }};
}

DeviceIdentity DeviceIdentity::fromJson(const Json& j) {
  json::requireObject(j, "a device identity");
  DeviceIdentity identity;
  identity.server = json::requireString(j, "server");
  identity.uuid = json::optionalString(j, "uuid");
  identity.enclave = json::requireBool(j, "enclave");
  if (identity.enclave) identity.key = json::requireString(j, "key");
  else identity.key = json::optionalString(j, "key").value_or("");
  return identity;
}

Json DeviceIdentity::toJson() const {
  Json j{{"server", server}, {"enclave", enclave}, {"key", key}};
  json::putOptional(j, "uuid", uuid);
  return j;
}

}  // namespace vosperine
