#include "platform/ConcurrentQueue.h"

namespace vosperine::platform {

namespace {

struct UtilityQueue {
  // Four workers: forced refreshes block on the network for seconds, one per opened board window.
  ConcurrentQueue queue{"vosperine.utility", 4};
  ~UtilityQueue() { queue.discardQueued(); }
};

}  // namespace

ConcurrentQueue& globalUtilityQueue() {
  static UtilityQueue utility;
  return utility.queue;
}

}  // namespace vosperine::platform
