/*
 * Fills a buffer from OpenSSL's RAND_bytes, whose int length limits count to INT_MAX; larger
 * requests throw.
 */
#include "core/RandomBytes.h"

#include <openssl/rand.h>

#include <climits>

#include "core/CryptoError.h"

namespace vosperine {

Bytes randomBytes(std::size_t count) {
  Bytes bytes(count);
  if (count == 0) return bytes;
  if (count > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw CryptoError::randomFailed();
  return bytes;
}

}  // namespace vosperine
