#pragma once
// Where the app learns that the machine woke from sleep. The delegate listens to `woke`; tests fire it by hand.
#include <QDBusConnection>
#include <QObject>

namespace vosperine::ui {

// A source that wakes only when told to: what tests (and a desktop without logind) use.
class WakeSource : public QObject {
  Q_OBJECT

 public:
  explicit WakeSource(QObject* parent = nullptr);
  ~WakeSource() override;

  void fire() { Q_EMIT woke(); }

 Q_SIGNALS:
  void woke();
};

// logind's announcement on the system bus: PrepareForSleep(true) before the machine sleeps, PrepareForSleep(false)
// once it is back. Only the second one is a wake. Without a system bus (containers, CI) it quietly never fires.
class LogindWakeSource : public WakeSource {
  Q_OBJECT

 public:
  explicit LogindWakeSource(QObject* parent = nullptr);
  // On another bus (tests run a private one).
  LogindWakeSource(const QDBusConnection& bus, QObject* parent = nullptr);
  ~LogindWakeSource() override;

  // Whether the subscription to the signal is in place.
  bool isListening() const { return listening_; }

 private Q_SLOTS:
  void prepareForSleep(bool starting);

 private:
  QDBusConnection bus_;
  bool listening_ = false;
};

}  // namespace vosperine::ui
