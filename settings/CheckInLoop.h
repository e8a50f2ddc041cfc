#pragma once
// The check-in loop of the invitation sheets: while the sheet is open it runs the store's check-in at once and then
// every 4 seconds, but only while some window of the app is on screen, until the sheet says it is finished. The
// timer belongs to the sheet and dies with it.
#include <QObject>
#include <QTimer>
#include <functional>

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

// Whether a window of the app is shown and not minimised.
bool anyWindowVisible();

class CheckInLoop : public QObject {
  Q_OBJECT
 public:
  CheckInLoop(BoardModel& model, std::function<bool()> isFinished, QObject* parent);

  // Starts the loop (a first pass at once); a running loop is left alone. Once ended it stays ended until started
  // again.
  void start();
  void stop();
  bool isRunning() const { return running_; }
  // One pass: ends the loop when the owner is finished, else checks in when a window is visible.
  void tick();

  // Milliseconds between passes; 4000 unless a test shortens it.
  void setInterval(int milliseconds) { timer_.setInterval(milliseconds); }
  // Check-ins asked of the store, and passes skipped because no window was visible.
  int checkIns() const { return checkIns_; }
  int skipped() const { return skipped_; }

 private:
  BoardModel& model_;
  std::function<bool()> isFinished_;
  QTimer timer_;
  bool running_ = false;
  int checkIns_ = 0;
  int skipped_ = 0;
};

}  // namespace vosperine::ui
