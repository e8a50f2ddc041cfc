#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/MainQueue.h"
#include "platform/Published.h"

namespace vosperine::platform {

// The app's single transient message, shown in a corner of every app window while `message` holds a text.
// Main thread only.
class Toast : public std::enable_shared_from_this<Toast> {
 public:
  // The process's toast, made on first use on MainQueue::shared() (which must be installed by then).
  static const std::shared_ptr<Toast>& shared();
  // A toast of its own on the given queue (tests).
  static std::shared_ptr<Toast> create(std::shared_ptr<MainQueue> queue);

  // Shows `message` (replacing any other) and clears it `seconds` later unless another show came in between:
  // a newer message keeps its own full duration.
  void show(std::string message, double seconds);
  std::int64_t token() const { return token_; }

  Published<std::optional<std::string>> message;

 private:
  struct Key {};

 public:
  Toast(Key, std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

 private:
  std::shared_ptr<MainQueue> queue_;
  std::int64_t token_ = 0;
};

}  // namespace vosperine::platform
