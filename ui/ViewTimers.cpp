/*
 * Runs one-shot jobs bound to an owner, either from Qt's event loop or from a clock that advance()
 * steps by hand.
 */
#include "ui/ViewTimers.h"

#include <QTimer>
#include <algorithm>

namespace vosperine::ui {
namespace {

class QtViewTimers final : public ViewTimers {
 public:
  void start(QObject* owner, std::chrono::milliseconds delay, Job job) override {
    QTimer::singleShot(std::max(delay, std::chrono::milliseconds(0)), Qt::PreciseTimer, owner, std::move(job));
  }
};

}  // namespace

std::shared_ptr<ViewTimers> ViewTimers::qt() {
  static const auto shared = std::make_shared<QtViewTimers>();
  return shared;
}

void ManualViewTimers::start(QObject* owner, std::chrono::milliseconds delay, Job job) {
  const auto due = now_ + std::max(delay, std::chrono::milliseconds(0));
  timers_.emplace(std::pair(due, nextSequence_++), Timer{owner, std::move(job)});
}

std::size_t ManualViewTimers::advance(std::chrono::milliseconds by) {
  const auto target = now_ + std::max(by, std::chrono::milliseconds(0));
  std::size_t ran = 0;
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    // The timer leaves the map and the clock moves to its due time before the job runs, so the job
    // may call start(). In advance(100) from 0, a job due at 40 that starts a 30 ms timer puts it
    // at 70, and this same loop runs it.
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    if (!node.mapped().owner) continue;
    node.mapped().job();
    ++ran;
  }
  now_ = target;
  return ran;
}

}  // namespace vosperine::ui
