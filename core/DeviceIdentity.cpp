#include "core/DeviceIdentity.h"

#include "core/Base64Url.h"
#include "core/CryptoError.h"
#include "core/CryptoPrimitives.h"

namespace vosperine {

DeviceIdentity DeviceIdentity::create(const std::string& server) {
  const EcPrivateKey key = EcPrivateKey::generateCompactRepresentable();
  Bytes scalar = key.rawScalar();
  DeviceIdentity identity{server, std::nullopt, false, base64urlEncode(scalar)};
  wipe(scalar);
  return identity;
}

DeviceIdentity::Signer DeviceIdentity::signer() const {
  auto decoded = base64urlDecode(key);
  if (!decoded) throw CryptoError::badSecret();
  const EcPrivateKey privateKey = EcPrivateKey::fromRawScalar(Curve::p256, *decoded);
  wipe(*decoded);
  return Signer{privateKey.publicKeyDER(), [privateKey](ByteView message) { return privateKey.sign(message); }};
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
