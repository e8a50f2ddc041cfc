#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/MainQueue.h"

namespace vosperine::platform {

// A main queue that the test thread runs by hand. Posts from any thread line up in one FIFO list; nothing runs
// until the test drains it, and then on the draining thread, which is the queue's main thread from then on (the
// creating thread before any drain). Only one thread drains at a time.
//
// Delayed posts fall due on the steady time of Clock: Clock::advance (or advance() below) makes them due without
// sleeping, and real time passing makes them due too. Clock is process-wide, so advancing it moves the delayed
// posts of every queue in the process. A due delayed post joins the end of the FIFO list when a drain next looks
// at it.
//
// A job's exception passes out of drain(), runUntil() or advance() to the test; the rest stays queued.
class ManualMainQueue final : public MainQueue {
 public:
  ManualMainQueue();
  ~ManualMainQueue() override;

  void post(Job job) override;
  void postAfter(double seconds, Job job) override;
  bool isMain() const override;

  // Runs everything that is due, including what those jobs post, until nothing due is left; returns how many
  // jobs ran. A job that always posts itself again keeps it running.
  std::size_t drain();
  // Runs jobs one at a time until `done` answers true (it is asked before the first job, after each job, and at
  // least every 50 ms while waiting) or the real-time deadline passes. Waits for posts from other threads and for
  // delayed posts to fall due. Returns the last answer of `done`.
  bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  bool runUntil(const std::function<bool()>& done, std::chrono::duration<double> timeout);
  // Moves Clock forward by `seconds`, stepping to each delayed post's due time in turn and draining there, so that
  // delays posted by delayed jobs count from the moment their poster ran. Drains at the end; returns the job count.
  std::size_t advance(double seconds);

  // Drops everything queued; later posts are dropped too.
  void close();
  bool isClosed() const;
  // Jobs queued, due or not.
  std::size_t pendingCount() const;

 private:
  using DelayedKey = std::pair<Clock::SteadyTime, std::uint64_t>;

  bool runOne();
  void promoteDue(const std::unique_lock<std::mutex>& lock);
  void becomeMain();

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> ready_;
  std::map<DelayedKey, Job> delayed_;
  std::uint64_t nextSequence_ = 0;
  bool closed_ = false;
  std::atomic<std::thread::id> mainThread_;
};

}  // namespace vosperine::platform
