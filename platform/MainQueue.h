#pragma once
#include <functional>
#include <memory>

namespace vosperine::platform {

// The queue of the thread that owns all user-visible state. Work posted from any thread runs there, one job at a
// time, strictly in the order it was posted (callers rely on it: a watcher's "heard", then its content, then its
// status). Held by shared_ptr and injected, so a test process can run several stores, each on its own queue.
// The app's implementation rides the UI event loop (queued invocation and single-shot timers); tests use
// ManualMainQueue.
class MainQueue {
 public:
  using Job = std::function<void()>;

  virtual ~MainQueue() = default;

  // Any thread. Jobs posted after the queue was closed are dropped (destroyed unrun, on the posting thread).
  virtual void post(Job job) = 0;
  // Any thread. Runs the job on the main thread once `seconds` have passed (negative or not-a-number counts as 0).
  // Jobs that fall due at the same time run in the order they were posted.
  virtual void postAfter(double seconds, Job job) = 0;
  // Whether the caller is the main thread; for assertions.
  virtual bool isMain() const = 0;

  // The process's main queue, which the app installs at start; throws std::logic_error before that.
  static std::shared_ptr<MainQueue> shared();
  static void setShared(std::shared_ptr<MainQueue> queue);
};

}  // namespace vosperine::platform
