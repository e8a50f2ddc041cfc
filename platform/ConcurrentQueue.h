#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "platform/WorkerGroup.h"

namespace vosperine::platform {

// A fixed number of worker threads taking jobs in queueing order; jobs may run at the same time and finish in
// any order. Errors and destruction behave as in SerialQueue.
class ConcurrentQueue {
 public:
  ConcurrentQueue(std::string label, std::size_t workers, std::size_t stackSize = 0)
      : group_(std::move(label), workers, stackSize) {}

  const std::string& label() const { return group_.label(); }
  void async(std::function<void()> job) { group_.async(std::move(job)); }
  void discardQueued() { group_.discardQueued(); }
  void waitUntilIdle() { group_.waitUntilIdle(); }
  bool isCurrent() const { return group_.isWorkerThread(); }

 private:
  WorkerGroup group_;
};

// The process's queue for fire-and-forget background work (a forced board refresh). Made on first use; at exit the
// jobs not yet started are dropped and the running ones finish before its threads are joined, so none of them runs
// past the end of main. Its jobs hold what they need weakly and follow their owner's cancellation, so they end
// soon once their owner is gone.
ConcurrentQueue& globalUtilityQueue();

}  // namespace vosperine::platform
