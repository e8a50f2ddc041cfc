#include "platform/ConcurrentQueue.h"

namespace vosperine::platform {

ConcurrentQueue& globalUtilityQueue() {
  // Four workers: forced refreshes block on the network for seconds, one per opened board window.
  static ConcurrentQueue* const queue = new ConcurrentQueue("vosperine.utility", 4);
  return *queue;
}

}  // namespace vosperine::platform
