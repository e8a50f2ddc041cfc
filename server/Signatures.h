#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/Bytes.h"
#include "core/CryptoPrimitives.h"

namespace vosperine::server {

// Parsed keys by their DER bytes. Reading a key is slower than verifying with it and serialises threads inside the
// crypto library, so the keys of known devices and boards are read once. Bounded: a full cache drops an entry.
// Keys are read strictly (EcPublicKey::fromDER): a complete, canonical SPKI of the curve with an uncompressed point.
class KeyCache {
 public:
  explicit KeyCache(std::size_t capacity = 4096) : capacity_(capacity) {}
  std::optional<EcPublicKey> key(ByteView der, Curve curve);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, EcPublicKey> keys_;
};

}  // namespace vosperine::server
