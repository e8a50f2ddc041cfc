/*
 * Finds parsed keys under a curve character plus their DER bytes, in a list ordered by use and an
 * index into it that one mutex guards together. A miss is parsed with the mutex released, so
 * lookups of cached keys go on meanwhile.
 */
#include "server/Signatures.h"

namespace vosperine::server {

std::size_t KeyCache::bytesPerKey(Curve curve) {
  constexpr std::size_t bookkeeping = 160;  // list node, index entry, the name's own allocation
  return (curve == Curve::p256 ? 2176 : 2240) + publicKeyDERSize(curve) + bookkeeping;
}

std::optional<EcPublicKey> KeyCache::key(ByteView der, Curve curve) {
  std::string name(1, curve == Curve::p256 ? '2' : '5');
  name.append(der.begin(), der.end());
  {
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(name); it != index_.end()) {
      // Moving the node leaves its iterator valid, so the index needs no update.
      recent_.splice(recent_.begin(), recent_, it->second);
      return it->second->key;
    }
  }
  auto parsed = EcPublicKey::fromDER(curve, der);
  if (!parsed) return std::nullopt;
  const std::size_t cost = bytesPerKey(curve);
  std::lock_guard lock(mutex_);
  // Another thread may have read the same key meanwhile.
  if (index_.contains(name)) return parsed;
  while (!recent_.empty() && bytes_ + cost > capacityBytes_) {
    const Entry& oldest = recent_.back();
    bytes_ -= bytesPerKey(oldest.key.curve());
    // Must precede pop_back: the index's key is a view into this entry's name.
    index_.erase(oldest.name);
    recent_.pop_back();
  }
  // A key costing more than the whole capacity has emptied the cache by now and is returned
  // unkept.
  if (cost > capacityBytes_) return parsed;
  recent_.push_front(Entry{std::move(name), *parsed});
  // The view must be taken from the list node, whose name stays in place until eviction.
  index_.emplace(recent_.front().name, recent_.begin());
  bytes_ += cost;
  return parsed;
}

bool KeyCache::holds(ByteView der, Curve curve) const {
  std::string name(1, curve == Curve::p256 ? '2' : '5');
  name.append(der.begin(), der.end());
  std::lock_guard lock(mutex_);
  // Leaves the order of use unchanged, unlike key().
  return index_.contains(name);
}

std::size_t KeyCache::size() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

std::size_t KeyCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace vosperine::server
