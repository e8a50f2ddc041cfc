#include "sync/Cancellation.h"

#include <utility>
#include <vector>

namespace vosperine {
namespace {
thread_local std::shared_ptr<Cancellation> currentCancellation;
}  // namespace

void Cancellation::cancel() {
  // The wakes run under the lock, so a registration that is being destroyed waits for its wake to finish and the
  // wake never reaches what its owner has already released.
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& [id, wake] : wakes_) wake();
  wakes_.clear();
}

bool Cancellation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

Cancellation::Registration Cancellation::onCancel(const std::shared_ptr<Cancellation>& cancellation,
                                                  std::function<void()> wake) {
  if (!cancellation) return {};
  std::unique_lock lock(cancellation->mutex_);
  if (cancellation->cancelled_) {
    lock.unlock();
    wake();
    return {};
  }
  const std::uint64_t id = cancellation->nextID_++;
  cancellation->wakes_.emplace(id, std::move(wake));
  return Registration(cancellation, id);
}

Cancellation::Registration::~Registration() {
  if (id_ == 0) return;
  if (const auto owner = owner_.lock()) {
    std::lock_guard lock(owner->mutex_);
    owner->wakes_.erase(id_);
  }
}

CancellationScope::CancellationScope(std::shared_ptr<Cancellation> cancellation)
    : previous_(std::exchange(currentCancellation, std::move(cancellation))) {}

CancellationScope::~CancellationScope() { currentCancellation = std::move(previous_); }

const std::shared_ptr<Cancellation>& CancellationScope::current() { return currentCancellation; }

}  // namespace vosperine
