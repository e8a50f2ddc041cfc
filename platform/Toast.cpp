/*
 * Shows a message and clears it after a delay unless another has followed.
 */
#include "platform/Toast.h"

namespace vosperine::platform {

const std::shared_ptr<Toast>& Toast::shared() {
  static const std::shared_ptr<Toast> toast = create(MainQueue::shared());
  return toast;
}

std::shared_ptr<Toast> Toast::create(std::shared_ptr<MainQueue> queue) {
  return std::make_shared<Toast>(Key{}, std::move(queue));
}

void Toast::show(std::string text, double seconds) {
  // An earlier message's timer finds token_ changed and leaves the newer text alone.
  const auto shown = ++token_;
  message.set(std::move(text));
  queue_->postAfter(seconds, [weak = weak_from_this(), shown] {
    auto toast = weak.lock();
    if (toast && toast->token_ == shown) toast->message.set(std::nullopt);
  });
}

}  // namespace vosperine::platform
