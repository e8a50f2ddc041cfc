#pragma once
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Bytes.h"
#include "core/CryptoPrimitives.h"

namespace vosperine::server {

// Parsed keys by their DER bytes. Reading a key is slower than verifying with it and serialises threads inside the
// crypto library, so the keys of known devices and boards are read once. Bounded by the memory the keys take rather
// than by their number, so that every key in use stays read however many devices there are; when the bound is
// reached, the key used longest ago goes.
// Keys are read strictly (EcPublicKey::fromDER): a complete, canonical SPKI of the curve with an uncompressed point.
class KeyCache {
 public:
  // What one parsed key is counted as: the crypto library's key object (measured with OpenSSL 3: about 2.1 KB for
  // P-256 and 2.2 KB for P-521) plus its DER bytes and our bookkeeping.
  static std::size_t bytesPerKey(Curve curve);

  // 256 MiB holds about 100,000 keys: 50,000 devices, each with a board.
  explicit KeyCache(std::size_t capacityBytes = std::size_t{256} << 20) : capacityBytes_(capacityBytes) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  std::optional<EcPublicKey> key(ByteView der, Curve curve);

  std::size_t capacityBytes() const { return capacityBytes_; }
  bool holds(ByteView der, Curve curve) const;
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string name;  // the curve's letter, then the DER bytes
    EcPublicKey key;
  };

  std::size_t capacityBytes_;
  mutable std::mutex mutex_;
  std::size_t bytes_ = 0;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace vosperine::server
