/*
 * Keeps posted jobs in ready_ and delayed ones in delayed_, sorted by due time, until a test
 * thread runs them. promoteDue() moves due jobs over to ready_, and runOne() takes one job from
 * its front; drain(), runUntil() and advance() are loops around these. mutex_ guards both lists
 * and closed_, and is released before a job or a caller's condition runs, since either may call
 * back into the queue.
 */
#include "platform/ManualMainQueue.h"

#include <algorithm>
#include <cmath>

namespace vosperine::platform {
namespace {

// Longest wait between two looks at a caller's condition that other threads may change without posting.
constexpr auto recheckInterval = std::chrono::milliseconds(50);
// Delays beyond about thirty years are treated as thirty years, so the time arithmetic cannot overflow.
constexpr double longestDelay = 1e9;

std::chrono::steady_clock::duration delayOf(double seconds) {
  // Written as a negation so that a NaN, which fails each comparison, also counts as no delay.
  if (!(seconds > 0)) return {};
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, longestDelay)));
}

}  // namespace

ManualMainQueue::ManualMainQueue() : mainThread_(std::this_thread::get_id()) {}

ManualMainQueue::~ManualMainQueue() { close(); }

void ManualMainQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // `job` is destroyed on return, outside the lock
    ready_.push_back(std::move(job));
  }
  posted_.notify_all();
}

void ManualMainQueue::postAfter(double seconds, Job job) {
  const auto due = Clock::steadyNow() + delayOf(seconds);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // The sequence number keeps keys unique and puts jobs with equal due times in posting order.
    delayed_.emplace(DelayedKey{due, nextSequence_++}, std::move(job));
  }
  posted_.notify_all();
}

bool ManualMainQueue::isMain() const { return mainThread_.load() == std::this_thread::get_id(); }

void ManualMainQueue::becomeMain() { mainThread_.store(std::this_thread::get_id()); }

// The unused parameter makes the caller show that it holds a lock; it must be the one on mutex_.
void ManualMainQueue::promoteDue(const std::unique_lock<std::mutex>&) {
  if (delayed_.empty()) return;
  const auto now = Clock::steadyNow();
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    auto node = delayed_.extract(delayed_.begin());
    ready_.push_back(std::move(node.mapped()));
  }
}

bool ManualMainQueue::runOne() {
  Job job;
  {
    std::unique_lock lock(mutex_);
    promoteDue(lock);
    if (ready_.empty()) return false;
    // The job leaves the list before it runs, so one that throws is not run again.
    job.swap(ready_.front());
    ready_.pop_front();
  }
  job();
  return true;
}

std::size_t ManualMainQueue::drain() {
  becomeMain();
  std::size_t count = 0;
  while (runOne()) ++count;
  return count;
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  becomeMain();
  for (;;) {
    if (done()) return true;
    if (runOne()) continue;
    std::unique_lock lock(mutex_);
    promoteDue(lock);
    // Another thread may have posted between runOne() and taking the lock.
    if (!ready_.empty()) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // `done` may call pendingCount() or post(), which would deadlock on a held mutex_.
      lock.unlock();
      return done();
    }
    auto wakeAt = std::min(deadline, now + recheckInterval);
    // Due times are on Clock, the wait is on real time, so only the remaining distance is carried
    // over: a job due in 20 ms shortens the 50 ms wait to 20.
    if (!delayed_.empty()) wakeAt = std::min(wakeAt, now + (delayed_.begin()->first.first - Clock::steadyNow()));
    posted_.wait_until(lock, wakeAt, [&] { return !ready_.empty(); });
  }
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::duration<double> timeout) {
  return runUntil(done, std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
}

std::size_t ManualMainQueue::advance(double seconds) {
  std::size_t count = drain();
  const auto target = Clock::steadyNow() + delayOf(seconds);
  for (;;) {
    Clock::SteadyTime next;
    {
      std::lock_guard lock(mutex_);
      // With advance(10), a job due at 3 that posts another with a delay of 5 makes that one due
      // at 8, so it runs too; a delay of 8 would mean 11 and stay queued.
      if (delayed_.empty() || delayed_.begin()->first.first > target) break;
      next = delayed_.begin()->first.first;
    }
    if (const auto now = Clock::steadyNow(); next > now) Clock::advance(next - now);
    count += drain();
  }
  if (const auto now = Clock::steadyNow(); target > now) Clock::advance(target - now);
  return count + drain();
}

void ManualMainQueue::close() {
  std::deque<Job> ready;
  std::map<DelayedKey, Job> delayed;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swaps, so no post can slip in after the lists are emptied.
    closed_ = true;
    ready.swap(ready_);
    delayed.swap(delayed_);
  }
  posted_.notify_all();
  // The dropped jobs are destroyed here, outside the lock: their captures may post (and be dropped in turn).
}

bool ManualMainQueue::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t ManualMainQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return ready_.size() + delayed_.size();
}

}  // namespace vosperine::platform
