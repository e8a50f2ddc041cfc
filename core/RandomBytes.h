#pragma once
#include <cstddef>

#include "platform/Bytes.h"

namespace vosperine {

// The single source of random bytes (the system's secure generator); fails with CryptoError::randomFailed.
Bytes randomBytes(std::size_t count);

}  // namespace vosperine
