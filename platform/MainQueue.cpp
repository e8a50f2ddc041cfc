#include "platform/MainQueue.h"

#include <mutex>
#include <stdexcept>

namespace vosperine::platform {
namespace {

struct SharedSlot {
  std::mutex mutex;
  std::shared_ptr<MainQueue> queue;
};

SharedSlot& slot() {
  static SharedSlot s;
  return s;
}

}  // namespace

std::shared_ptr<MainQueue> MainQueue::shared() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.queue) throw std::logic_error("no main queue installed");
  return s.queue;
}

void MainQueue::setShared(std::shared_ptr<MainQueue> queue) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.queue.swap(queue);  // the old queue, if any, is released after the lock
}

}  // namespace vosperine::platform
