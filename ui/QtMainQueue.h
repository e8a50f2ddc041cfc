#pragma once
#include <QObject>
#include <QPointer>
#include <memory>
#include <mutex>

#include "platform/MainQueue.h"

namespace vosperine::ui {

// The main queue on Qt's event loop: posts are queued calls on an object of the GUI thread (Qt delivers them in
// posting order), delayed posts are precise single-shot timers started on that thread. Once closed (at quit, before
// the store goes) every post is dropped.
class QtMainQueue final : public platform::MainQueue {
 public:
  // Call on the GUI thread, after the application object exists.
  QtMainQueue();
  ~QtMainQueue() override;

  void post(Job job) override;
  void postAfter(double seconds, Job job) override;
  bool isMain() const override;
  void close();

 private:
  std::unique_ptr<QObject> context_;
  mutable std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace vosperine::ui
