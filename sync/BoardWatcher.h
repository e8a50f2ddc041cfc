#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "core/BoardContent.h"
#include "core/BoardRecords.h"
#include "platform/Thread.h"
#include "sync/Cancellation.h"

namespace vosperine {

class SharedStore;
namespace platform {
class MainQueue;
}

// A watcher's state as its owner shows it.
struct WatchStatus {
  enum class Kind { broken, idle, connecting, live };

  Kind kind = Kind::idle;
  std::string message;  // the failure's user-facing text; empty unless broken

  static WatchStatus broken(std::string message) { return {Kind::broken, std::move(message)}; }
  static WatchStatus idle() { return {Kind::idle, {}}; }
  static WatchStatus connecting() { return {Kind::connecting, {}}; }
  static WatchStatus live() { return {Kind::live, {}}; }

  // Same kind, and for broken the same text.
  friend bool operator==(const WatchStatus& x, const WatchStatus& y);
};
std::ostream& operator<<(std::ostream& out, const WatchStatus& status);

// Keeps one board current: while the board is ready, a thread of its own ("vosperine.watcher") fetches it, reports
// each success, waits for its next poll and fetches again; after a failure it reports it and backs off, from the
// first back-off doubling up to the longest. A nudge ends the current wait early; a successful forced refresh (or
// the owner's successful post or reaction, through revive) ends a failure back-off.
//
// Polls fall on the watcher's own moment of the poll interval (its phase, drawn at random), so that the boards of a
// device, started or nudged together, poll at different moments and share a few connections to their server instead
// of each wanting one at the same time: the next poll after a success is the first such moment at least half an
// interval after that fetch began. At rest that is one interval after the previous poll; after a start, a nudge or
// a back-off the first wait is between half an interval and one and a half (one on average).
//
// Threads: start, stop, nudge and refresh are called on the main thread; revive and generation from any thread.
// The callbacks are set on the main thread and run on the watcher's main queue, only while the watcher exists and
// only for the generation that is current when they run: every start and stop begins a new generation, and nothing
// of an older one ever reaches the owner.
//
// Ownership: the owner holds the watcher by shared_ptr. A running loop holds it too, until the loop sees its
// generation end, so the owner stops a watcher before it drops it. Ending a generation (start, stop) cancels its
// exchanges in flight, the loop's and a forced refresh's, and joins its loop thread, so once stop returns no thread
// of the watcher runs. Queued main-queue work and the forced refresh hold the watcher weakly.
class BoardWatcher : public std::enable_shared_from_this<BoardWatcher> {
 public:
  // Seconds. Tests shorten them; the app uses the defaults.
  struct Timing {
    double pollInterval = 60;   // after a success
    double firstBackoff = 1;    // after the first failure in a row; doubles after each further one
    double maxBackoff = 300;
    double fetchTimeout = 8;
    double refreshTimeout = 4;  // a forced refresh
    // Tests: called on the loop's thread as each failure back-off begins, with its length in seconds.
    std::function<void(double)> onBackoff;
    // Tests: called on the loop's thread as each wait after a success begins (under the wait's lock, once a nudge
    // would end it), with the moment it ends.
    std::function<void(std::chrono::steady_clock::time_point)> onPollWait;

    // The back-off after the one given, when that one ran out.
    double nextBackoff(double backoff) const;
  };

  static std::shared_ptr<BoardWatcher> create(std::shared_ptr<SharedStore> store,
                                              std::shared_ptr<platform::MainQueue> mainQueue);
  static std::shared_ptr<BoardWatcher> create(std::shared_ptr<SharedStore> store,
                                              std::shared_ptr<platform::MainQueue> mainQueue, Timing timing);
  ~BoardWatcher();
  BoardWatcher(const BoardWatcher&) = delete;
  BoardWatcher& operator=(const BoardWatcher&) = delete;

  // Main queue only.
  std::function<void()> onHeard;                        // a fetch succeeded
  std::function<void(const BoardContent&)> onContent;   // right after onHeard, when the content changed
  std::function<void(const WatchStatus&)> onStatus;

  // A new generation. For a ready board, a new loop on a thread of its own working on this copy of the board
  // (an older loop ends at its next look at the generation); otherwise reports idle. Throws std::system_error when
  // no thread can be made.
  void start(const BoardConfig& config);
  // A new generation; cancels the loop's fetch and waits for its thread to end; reports idle.
  void stop();
  // Ends the poll wait or the failure back-off now. During a fetch it only ends a back-off that follows it.
  void nudge();
  // One fetch in the background with the refresh time-out, for a ready board: delivered like the loop's, and when
  // it succeeds it ends a failure back-off of the generation it was asked in. Its failure is not reported.
  void refresh(const BoardConfig& config);
  // Ends a failure back-off of that generation with status live; the loop then fetches again quietly.
  void revive(std::int64_t generation);
  std::int64_t generation() const;

  const Timing& timing() const { return timing_; }

 private:
  BoardWatcher(std::shared_ptr<SharedStore> store, std::shared_ptr<platform::MainQueue> mainQueue, Timing timing);

  enum class WaitOutcome { revived, nudged, timedOut };

  static void threadEntry(const std::weak_ptr<BoardWatcher>& weak, std::int64_t generation, const BoardConfig& config,
                          const std::shared_ptr<Cancellation>& cancellation);
  std::shared_ptr<Cancellation> cancellation() const;
  void runLoop(std::int64_t generation, const BoardConfig& config);
  WaitOutcome waitOutBackoff(std::int64_t generation, double seconds);
  // The first moment of the watcher's phase at least half a poll interval after the fetch began, and not before now.
  std::chrono::steady_clock::time_point nextPoll(std::chrono::steady_clock::time_point fetchBegan) const;
  void waitOutPoll(std::int64_t generation, std::chrono::steady_clock::time_point deadline);
  void deliver(std::shared_ptr<const BoardContent> content, std::int64_t generation);
  void postStatus(WatchStatus status, std::int64_t generation, bool force);
  bool isCurrent(std::int64_t generation) const;
  // Ends the current generation and begins the next; cancels the ended one's exchanges and joins its loop.
  std::int64_t newGeneration();

  const std::shared_ptr<SharedStore> store_;
  const std::shared_ptr<platform::MainQueue> mainQueue_;
  const Timing timing_;
  const double pollPhase_;  // seconds into each poll interval, counted on the steady clock

  // Lock order: idleMutex_ may be held while lock_ is taken, never the other way round. No fetch, wait or callback
  // runs under lock_, and no callback under either.
  mutable std::mutex lock_;
  std::int64_t generation_ = 0;  // lock_
  std::shared_ptr<Cancellation> cancellation_ = std::make_shared<Cancellation>();  // lock_: the generation's
  // lock_: the content last delivered in this generation (never null)
  std::shared_ptr<const BoardContent> current_ = std::make_shared<const BoardContent>();

  std::mutex idleMutex_;
  std::condition_variable idle_;
  // idleMutex_: the generation of the loop in a failure back-off or in the wait after a success (0: none), so that
  // a loop of an ended generation, still leaving its wait, never clears a newer loop's state.
  std::int64_t retrying_ = 0;
  std::int64_t polling_ = 0;
  bool revived_ = false;  // idleMutex_: a refresh asked the back-off to end
  bool nudged_ = false;   // idleMutex_
  bool woken_ = false;    // idleMutex_: a nudge ended the wait after a success

  platform::Thread loop_;  // main thread only: the current generation's loop, joined when it ends
};

}  // namespace vosperine
