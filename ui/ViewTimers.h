#pragma once
// Single-shot timers that end a view's short-lived states (a confirmation that closes its window, a checkmark that
// goes back). Each timer is bound to an owner object and dies with it. The app runs them on Qt's precise timers;
// tests drive a manual source whose time moves only when told, so delays are checked to the millisecond.
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace vosperine::ui {

class ViewTimers {
 public:
  using Job = std::function<void()>;

  virtual ~ViewTimers() = default;
  // Runs the job once, on the GUI thread, `delay` from now, unless `owner` is gone by then.
  virtual void start(QObject* owner, std::chrono::milliseconds delay, Job job) = 0;

  // Qt's precise single-shot timers; one shared instance serves every view.
  static std::shared_ptr<ViewTimers> qt();
};

// Timers on a time of their own that starts at 0 and moves only through advance(). GUI thread only.
class ManualViewTimers final : public ViewTimers {
 public:
  void start(QObject* owner, std::chrono::milliseconds delay, Job job) override;

  // Moves the time forward, running each timer as its moment comes, in time order (timers due at the same moment in
  // the order they were started); a timer started by a running job counts from that job's moment. Returns how many
  // jobs ran.
  std::size_t advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }
  // Timers not yet run, including those whose owner is gone.
  std::size_t pendingCount() const { return timers_.size(); }

 private:
  struct Timer {
    QPointer<QObject> owner;
    Job job;
  };
  std::chrono::milliseconds now_{0};
  std::uint64_t nextSequence_ = 0;
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, Timer> timers_;
};

}  // namespace vosperine::ui
