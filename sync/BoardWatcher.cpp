#include "sync/BoardWatcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <random>
#include <optional>
#include <utility>
#include <ostream>

#include "core/SharedStore.h"
#include "core/Text.h"
#include "platform/ConcurrentQueue.h"
#include "platform/MainQueue.h"
#include "platform/Thread.h"
#include "sync/SlotSync.h"

namespace vosperine {
namespace {

constexpr std::size_t watcherStackSize = 512 * 1024;

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  seconds = std::min(seconds, 1e9);  // keeps the arithmetic in range
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

double randomPhase(double interval) {
  if (!(interval > 0)) return 0;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0, interval)(generator);
}

double steadySeconds(std::chrono::steady_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

bool operator==(const WatchStatus& x, const WatchStatus& y) {
  if (x.kind != y.kind) return false;
  return x.kind != WatchStatus::Kind::broken || textEquals(x.message, y.message);
}

std::ostream& operator<<(std::ostream& out, const WatchStatus& status) {
  switch (status.kind) {
    case WatchStatus::Kind::broken: return out << "broken(" << status.message << ")";
    case WatchStatus::Kind::idle: return out << "idle";
    case WatchStatus::Kind::connecting: return out << "connecting";
    case WatchStatus::Kind::live: return out << "live";
  }
  return out;
}

double BoardWatcher::Timing::nextBackoff(double backoff) const { return std::min(maxBackoff, backoff * 2); }

std::shared_ptr<BoardWatcher> BoardWatcher::create(std::shared_ptr<SharedStore> store,
                                                   std::shared_ptr<platform::MainQueue> mainQueue) {
  return create(std::move(store), std::move(mainQueue), Timing{});
}

std::shared_ptr<BoardWatcher> BoardWatcher::create(std::shared_ptr<SharedStore> store,
                                                   std::shared_ptr<platform::MainQueue> mainQueue, Timing timing) {
  return std::shared_ptr<BoardWatcher>(new BoardWatcher(std::move(store), std::move(mainQueue), timing));
}

BoardWatcher::BoardWatcher(std::shared_ptr<SharedStore> store, std::shared_ptr<platform::MainQueue> mainQueue,
                           Timing timing)
    : store_(std::move(store)), mainQueue_(std::move(mainQueue)), timing_(timing),
      pollPhase_(randomPhase(timing_.pollInterval)) {}

BoardWatcher::~BoardWatcher() = default;

std::int64_t BoardWatcher::generation() const {
  std::lock_guard guard(lock_);
  return generation_;
}

bool BoardWatcher::isCurrent(std::int64_t generation) const { return this->generation() == generation; }

std::shared_ptr<Cancellation> BoardWatcher::cancellation() const {
  std::lock_guard guard(lock_);
  return cancellation_;
}

std::int64_t BoardWatcher::newGeneration() {
  std::shared_ptr<Cancellation> ended;
  {
    std::lock_guard guard(lock_);
    ++generation_;
    ended = std::exchange(cancellation_, std::make_shared<Cancellation>());
  }
  // Ends an exchange of the ended generation at once, and wakes its loop from a wait so that it ends. The wake-up
  // requests were meant for that loop; the next one starts without them.
  ended->cancel();
  {
    std::lock_guard idle(idleMutex_);
    nudged_ = woken_ = revived_ = false;
    idle_.notify_all();
  }
  // The loop only has to notice: no fetch or wait of the ended generation goes on. (A watcher dropped from within
  // its own loop cannot wait for itself; Thread then lets the loop end on its own.)
  if (loop_.isCurrent())
    loop_.detach();
  else
    loop_.join();
  return generation();
}

void BoardWatcher::start(const BoardConfig& config) {
  const std::int64_t g = newGeneration();
  {
    std::lock_guard guard(lock_);
    current_ = std::make_shared<const BoardContent>();
  }
  if (!config.isReady()) {
    postStatus(WatchStatus::idle(), g, true);
    return;
  }
  std::weak_ptr<BoardWatcher> weak = weak_from_this();
  loop_ = platform::Thread("vosperine.watcher", watcherStackSize,
                           [weak, g, config, cancellation = cancellation()] { threadEntry(weak, g, config, cancellation); });
}

void BoardWatcher::stop() {
  const std::int64_t g = newGeneration();
  postStatus(WatchStatus::idle(), g, true);
}

void BoardWatcher::nudge() {
  std::lock_guard idle(idleMutex_);
  nudged_ = true;
  const std::int64_t g = generation();
  if (polling_ == g) {
    woken_ = true;
    idle_.notify_all();
  } else if (retrying_ == g) {
    idle_.notify_all();
  }
}

void BoardWatcher::refresh(const BoardConfig& config) {
  if (!config.isReady()) return;
  const std::int64_t g = generation();
  platform::globalUtilityQueue().async([weak = weak_from_this(), config, g, cancellation = cancellation()] {
    const CancellationScope scope(cancellation);
    std::shared_ptr<SharedStore> store;
    double timeout = 0;
    {
      // The fetch does not keep a watcher alive that its owner has dropped.
      const auto self = weak.lock();
      if (!self) return;
      store = self->store_;
      timeout = self->timing_.refreshTimeout;
    }
    std::shared_ptr<const BoardContent> content;
    try {
      content = loadSharedBoardContent(*store, config, timeout, [weak, g] {
        const auto self = weak.lock();
        return self && self->isCurrent(g);
      });
    } catch (const std::exception&) {
      return;  // the loop reports failures; a forced refresh only helps
    }
    const auto self = weak.lock();
    if (!self) return;
    self->deliver(std::move(content), g);
    self->revive(g);
  });
}

void BoardWatcher::revive(std::int64_t generation) {
  std::lock_guard idle(idleMutex_);
  if (retrying_ != generation || !isCurrent(generation)) return;
  postStatus(WatchStatus::live(), generation, false);
  revived_ = true;
  idle_.notify_all();
}

void BoardWatcher::threadEntry(const std::weak_ptr<BoardWatcher>& weak, std::int64_t generation,
                               const BoardConfig& config, const std::shared_ptr<Cancellation>& cancellation) {
  const CancellationScope scope(cancellation);
  // The loop keeps its watcher, and with it the store and the main queue, until it ends.
  const auto self = weak.lock();
  if (!self) return;
  self->runLoop(generation, config);
}

void BoardWatcher::runLoop(std::int64_t g, const BoardConfig& config) {
  if (!isCurrent(g)) return;
  double backoff = timing_.firstBackoff;
  bool quiet = false;
  for (;;) {
    if (!quiet) postStatus(WatchStatus::connecting(), g, false);
    std::shared_ptr<const BoardContent> fetched;
    std::string failure;
    const auto fetchBegan = std::chrono::steady_clock::now();
    try {
      fetched = loadSharedBoardContent(*store_, config, timing_.fetchTimeout, [this, g] { return isCurrent(g); });
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!isCurrent(g)) return;  // a stopped or restarted run reports nothing more
    if (!fetched) {
      postStatus(WatchStatus::broken(std::move(failure)), g, false);
      switch (waitOutBackoff(g, backoff)) {
        case WaitOutcome::revived:
          quiet = true;
          backoff = timing_.firstBackoff;
          break;
        case WaitOutcome::nudged:
          quiet = false;
          backoff = timing_.firstBackoff;
          break;
        case WaitOutcome::timedOut:
          quiet = false;
          backoff = timing_.nextBackoff(backoff);
          break;
      }
    } else {
      deliver(std::move(fetched), g);
      postStatus(WatchStatus::live(), g, false);
      waitOutPoll(g, nextPoll(fetchBegan));
      quiet = true;
      backoff = timing_.firstBackoff;
    }
    if (!isCurrent(g)) return;
  }
}

BoardWatcher::WaitOutcome BoardWatcher::waitOutBackoff(std::int64_t g, double seconds) {
  if (timing_.onBackoff) timing_.onBackoff(seconds);
  const auto deadline = deadlineAfter(seconds);
  std::unique_lock idle(idleMutex_);
  retrying_ = g;
  for (;;) {
    if (!isCurrent(g) || revived_ || nudged_) break;
    if (idle_.wait_until(idle, deadline) == std::cv_status::timeout) break;
  }
  if (!isCurrent(g)) {
    // A newer loop may already be running: its flags are not this loop's to clear.
    if (retrying_ == g) retrying_ = 0;
    return WaitOutcome::timedOut;
  }
  retrying_ = 0;
  const WaitOutcome outcome = revived_ ? WaitOutcome::revived : nudged_ ? WaitOutcome::nudged : WaitOutcome::timedOut;
  revived_ = nudged_ = false;
  return outcome;
}

std::chrono::steady_clock::time_point BoardWatcher::nextPoll(std::chrono::steady_clock::time_point fetchBegan) const {
  const double interval = timing_.pollInterval;
  const auto now = std::chrono::steady_clock::now();
  if (!(interval > 0) || !(interval < 1e9)) return deadlineAfter(interval);
  const double earliest = std::max(steadySeconds(fetchBegan) + interval / 2, steadySeconds(now));
  const double next = pollPhase_ + std::ceil((earliest - pollPhase_) / interval) * interval;
  return std::max(now, std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(next))));
}

void BoardWatcher::waitOutPoll(std::int64_t g, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock idle(idleMutex_);
  polling_ = g;
  // Once a nudge would end the wait.
  if (timing_.onPollWait) timing_.onPollWait(deadline);
  for (;;) {
    if (!isCurrent(g) || woken_) break;
    if (idle_.wait_until(idle, deadline) == std::cv_status::timeout) break;
  }
  if (!isCurrent(g)) {
    if (polling_ == g) polling_ = 0;
    return;
  }
  woken_ = nudged_ = false;
  polling_ = 0;
}

void BoardWatcher::deliver(std::shared_ptr<const BoardContent> content, std::int64_t g) {
  bool changed = false;
  {
    std::lock_guard guard(lock_);
    // The cache hands back its own copy of an unchanged board: the same object needs no comparing.
    changed = content != current_ && !(*content == *current_);
    if (generation_ != g) return;
    current_ = content;
  }
  mainQueue_->post([weak = weak_from_this(), content = std::move(content), g, changed] {
    const auto self = weak.lock();
    if (!self || !self->isCurrent(g)) return;
    if (const auto heard = self->onHeard) heard();
    if (!changed || !self->isCurrent(g)) return;
    if (const auto callback = self->onContent) callback(*content);
  });
}

void BoardWatcher::postStatus(WatchStatus status, std::int64_t g, bool force) {
  if (!force && !isCurrent(g)) return;
  mainQueue_->post([weak = weak_from_this(), status = std::move(status), g, force] {
    const auto self = weak.lock();
    // Start and stop run on the main thread, so a status of an ended generation that is still queued here is
    // recognised exactly and dropped. Those two report their own status with force.
    if (!self || (!force && !self->isCurrent(g))) return;
    if (const auto callback = self->onStatus) callback(status);
  });
}

}  // namespace vosperine
