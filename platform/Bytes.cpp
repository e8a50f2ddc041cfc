#include "platform/Bytes.h"

#include <string.h>

namespace vosperine {

void wipe(Bytes& bytes) noexcept {
  // explicit_bzero is not optimised away even though the memory is released right after.
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace vosperine
