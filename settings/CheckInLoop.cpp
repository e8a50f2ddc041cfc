/*
 * Drives the check-ins from a repeating timer whose timeout runs the same tick() that start()
 * calls directly. A pass does nothing once running_ is false, and the owner's isFinished_ is asked
 * before each check-in.
 */
#include "settings/CheckInLoop.h"

#include <QApplication>
#include <QWidget>

#include "store/BoardModel.h"

namespace vosperine::ui {

bool anyWindowVisible() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isWindow() && window->isVisible() && !window->isMinimized()) return true;
  return false;
}

CheckInLoop::CheckInLoop(BoardModel& model, std::function<bool()> isFinished, QObject* parent)
    : QObject(parent), model_(model), isFinished_(std::move(isFinished)) {
  timer_.setInterval(4000);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &CheckInLoop::tick);
}

void CheckInLoop::start() {
  if (running_) return;
  running_ = true;
  tick();
  // The first tick may already have called stop(); starting the timer then would leave it firing
  // with running_ false.
  if (running_) timer_.start();
}

void CheckInLoop::stop() {
  running_ = false;
  timer_.stop();
}

void CheckInLoop::tick() {
  if (!running_) return;
  if (isFinished_ && isFinished_()) {
    stop();
    return;
  }
  // The store drops a request while a pass is running.
  if (anyWindowVisible()) {
    ++checkIns_;
    model_.checkIn();
  } else {
    ++skipped_;
  }
}

}  // namespace vosperine::ui
