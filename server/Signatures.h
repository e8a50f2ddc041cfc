#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>

#include "core/Bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vosperine::server {

// The two key kinds of the protocol: device keys sign with P-256 over SHA-256, board keys (and the joiner's
// key-agreement key) are P-521, board signatures over SHA-512.
enum class Curve { p256, p521 };

// Size of a SubjectPublicKeyInfo in DER with an uncompressed point: 91 bytes for P-256, 158 for P-521.
std::size_t spkiSize(Curve curve);

// An EC public key read from SubjectPublicKeyInfo DER.
class PublicKey {
 public:
  // Only a complete, canonical SPKI of the named curve with an uncompressed point of the exact size: the bytes must
  // parse to their end, name the curve by OID, hold a point on the curve and encode back to themselves. Nothing
  // otherwise.
  static std::optional<PublicKey> fromSpki(ByteView der, Curve curve);

  // ECDSA over the message, hashed with SHA-256 (P-256) or SHA-512 (P-521); signature in DER. False for a signature
  // that is malformed or does not verify.
  bool verify(ByteView message, ByteView derSignature) const;

  Curve curve() const { return curve_; }

 private:
  PublicKey(EVP_PKEY* key, Curve curve);
  std::shared_ptr<EVP_PKEY> key_;
  Curve curve_;
};

// Parsed keys by their DER bytes. Reading a key is slower than verifying with it and serialises threads inside the
// crypto library, so the keys of known devices and boards are read once. Bounded: a full cache drops an entry.
class KeyCache {
 public:
  explicit KeyCache(std::size_t capacity = 4096) : capacity_(capacity) {}
  std::optional<PublicKey> key(ByteView der, Curve curve);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, PublicKey> keys_;
};

Bytes sha256(ByteView data);
std::string lowercaseHex(ByteView bytes);

}  // namespace vosperine::server
