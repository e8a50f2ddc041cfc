#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "platform/WorkerGroup.h"

namespace vosperine::platform {

// One worker thread running jobs one after another in the order they were queued.
// The label stays whole on the object; the thread's system name is the label cut to 15 bytes.
// A job's exception is logged and the queue carries on with the next job.
// Destroying the queue lets the jobs already queued run, then joins the worker. When the last owner lets go from
// inside one of the queue's own jobs, the worker is detached instead and still runs the rest; jobs should
// therefore hold their owners weakly.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label, std::size_t stackSize = 0) : group_(std::move(label), 1, stackSize) {}

  const std::string& label() const { return group_.label(); }
  void async(std::function<void()> job) { group_.async(std::move(job)); }
  // For tests: returns once nothing is queued or running. Throws std::logic_error from one of the queue's jobs.
  void waitUntilIdle() { group_.waitUntilIdle(); }
  // Whether the caller runs on this queue's worker.
  bool isCurrent() const { return group_.isWorkerThread(); }

 private:
  WorkerGroup group_;
};

}  // namespace vosperine::platform
