#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Thread.h"

namespace vosperine::platform {

// Worker threads taking jobs from one FIFO list: the engine of SerialQueue (one worker) and ConcurrentQueue.
// The list and counters live in a block the workers share, so a worker never touches the group object itself:
// the group may be destroyed from inside one of its own jobs.
class WorkerGroup {
 public:
  using Job = std::function<void()>;

  WorkerGroup(std::string label, std::size_t workers, std::size_t stackSize);
  // Lets the workers run every job already queued, then joins them (a worker running the destructor detaches
  // itself and ends after the queued jobs instead).
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  const std::string& label() const;
  void async(Job job);
  // Drops the jobs that have not started; the running ones finish.
  void discardQueued();
  // Blocks until no job is queued or running. Throws std::logic_error on one of the workers (it would never end).
  void waitUntilIdle();
  bool isWorkerThread() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<Thread> workers_;
};

}  // namespace vosperine::platform
