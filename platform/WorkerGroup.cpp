#include "platform/WorkerGroup.h"

#include <stdexcept>
#include <utility>

namespace vosperine::platform {
namespace {
// The group whose worker the calling thread is, if any.
thread_local const void* currentGroup = nullptr;
}  // namespace

struct WorkerGroup::Shared {
  explicit Shared(std::string l) : label(std::move(l)) {}

  const std::string label;
  std::mutex mutex;
  std::condition_variable wake;  // a job was queued, or the group stops
  std::condition_variable idle;  // the list emptied and no job runs
  std::deque<Job> jobs;
  std::size_t running = 0;
  bool stopping = false;

  void work() {
    currentGroup = this;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;  // stopping, and nothing left to run
      Job job;
      job.swap(jobs.front());
      jobs.pop_front();
      ++running;
      lock.unlock();
      try {
        job();
      } catch (...) {
        reportBackgroundException(label);
      }
      // What the job captured is released before it counts as done and outside the lock: its destructors may
      // queue more work, or even destroy the group.
      job = nullptr;
      lock.lock();
      --running;
      if (running == 0 && jobs.empty()) idle.notify_all();
    }
  }
};

WorkerGroup::WorkerGroup(std::string label, std::size_t workers, std::size_t stackSize)
    : shared_(std::make_shared<Shared>(std::move(label))) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i)
      workers_.emplace_back(shared_->label, stackSize, [shared = shared_] { shared->work(); });
  } catch (...) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
    }
    shared_->wake.notify_all();
    throw;  // the workers already made are joined as workers_ unwinds
  }
}

WorkerGroup::~WorkerGroup() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  workers_.clear();  // each Thread joins, or detaches when it is the calling thread
}

const std::string& WorkerGroup::label() const { return shared_->label; }

void WorkerGroup::async(Job job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->wake.notify_one();
}

void WorkerGroup::discardQueued() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    dropped.swap(shared_->jobs);
    if (shared_->running == 0) shared_->idle.notify_all();
  }
  // What the dropped jobs captured is released outside the lock: its destructors may queue more work.
}

void WorkerGroup::waitUntilIdle() {
  if (isWorkerThread()) throw std::logic_error("waitUntilIdle called on a worker of " + shared_->label);
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->running == 0 && shared_->jobs.empty(); });
}

bool WorkerGroup::isWorkerThread() const { return currentGroup == shared_.get(); }

}  // namespace vosperine::platform
