#include "server/Signatures.h"

namespace vosperine::server {

std::optional<EcPublicKey> KeyCache::key(ByteView der, Curve curve) {
  std::string name(1, curve == Curve::p256 ? '2' : '5');
  name.append(der.begin(), der.end());
  {
    std::lock_guard lock(mutex_);
    if (const auto it = keys_.find(name); it != keys_.end()) return it->second;
  }
  auto parsed = EcPublicKey::fromDER(curve, der);
  if (!parsed) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (keys_.size() >= capacity_) keys_.erase(keys_.begin());
  keys_.emplace(std::move(name), *parsed);
  return parsed;
}

}  // namespace vosperine::server
