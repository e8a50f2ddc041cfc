#include "ui/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace vosperine::ui {
namespace {

int delayMilliseconds(double seconds) {
  if (!(seconds > 0)) return 0;  // negative and not-a-number count as now
  const double ms = std::ceil(seconds * 1000);
  return ms >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() { close(); }

void QtMainQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void QtMainQueue::post(Job job) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // the job is destroyed here, on the posting thread
  }
  // Queued while the lock is held, so posts from one thread keep their order and none slips in after close().
  QMetaObject::invokeMethod(
      context_.get(),
      [this, job = std::move(job)] {
        {
          std::lock_guard guard(mutex_);
          if (closed_) return;
        }
        job();
      },
      Qt::QueuedConnection);
}

void QtMainQueue::postAfter(double seconds, Job job) {
  const int ms = delayMilliseconds(seconds);
  // Timers start on the GUI thread; the delay counts from the post, so it is measured here.
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  post([this, due, job = std::move(job)]() mutable {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    QTimer::singleShot(static_cast<int>(std::max<long long>(left, 0)), Qt::PreciseTimer, context_.get(), [this, job = std::move(job)] {
      {
        std::lock_guard guard(mutex_);
        if (closed_) return;
      }
      job();
    });
  });
}

bool QtMainQueue::isMain() const { return QThread::currentThread() == context_->thread(); }

}  // namespace vosperine::ui
