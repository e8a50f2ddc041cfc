#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vosperine::test {

// A one-shot signal between threads. Copies share one state, so a copy captured by a background job keeps it
// alive however the two sides' lifetimes end (unlike a std::promise captured by reference).
class Signal {
 public:
  void notify() const {
    std::lock_guard lock(state_->mutex);
    state_->set = true;
    state_->changed.notify_all();
  }
  bool waitFor(std::chrono::duration<double> timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->set; });
  }
  bool isSet() const {
    std::lock_guard lock(state_->mutex);
    return state_->set;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vosperine::test
