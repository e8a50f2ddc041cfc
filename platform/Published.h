#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vosperine::platform {

// Keeps one subscription to a Published value alive; destroying it (or cancel()) unsubscribes. Move-only. It may
// outlive the value it subscribed to.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() noexcept {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

// A value that tells its subscribers after every change. Each set() or modify() notifies every subscriber exactly
// once, after the change; subscribe() itself does not call the subscriber.
//
// Main thread only: nothing here is locked.
//
// Re-entrancy: a change made while subscribers are being called (by a subscriber) is announced in a round of its
// own once the current round ends, so rounds never nest. Subscribers always receive the value as it stands when
// they are called; every subscriber's last call therefore carries the final value. A subscriber dropped during a
// round is not called again, not even later in that round; one added during a round is first called in the next.
// A subscriber that throws ends the notification: the exception reaches the caller of set()/modify() and any
// rounds still owed are dropped. The value may be destroyed from within a subscriber; the round then stops.
template <class T>
class Published {
 public:
  using Subscriber = std::function<void(const T&)>;

  Published() : core_(std::make_shared<Core>()) {}
  explicit Published(T initial) : core_(std::make_shared<Core>(std::move(initial))) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;
  ~Published() { core_->alive = false; }

  const T& get() const { return core_->value; }

  void set(T value) {
    core_->value = std::move(value);
    notify();
  }

  // Changes the value in place through fn(T&). When fn throws, nothing is announced and the exception passes on.
  template <class F>
  void modify(F&& fn) {
    std::forward<F>(fn)(core_->value);
    notify();
  }

  [[nodiscard]] Subscription subscribe(Subscriber subscriber) {
    auto entry = std::make_shared<Entry>(Entry{std::move(subscriber), true});
    core_->entries.push_back(entry);
    std::weak_ptr<Core> weakCore = core_;
    std::weak_ptr<Entry> weakEntry = entry;
    return Subscription([weakCore, weakEntry] {
      auto entry = weakEntry.lock();
      if (!entry) return;
      entry->active = false;
      if (auto core = weakCore.lock()) std::erase(core->entries, entry);
    });
  }

  std::size_t subscriberCount() const { return core_->entries.size(); }

 private:
  struct Entry {
    Subscriber call;
    bool active;
  };
  struct Core {
    Core() = default;
    explicit Core(T initial) : value(std::move(initial)) {}
    T value{};
    std::vector<std::shared_ptr<Entry>> entries;
    std::uint64_t roundsOwed = 0;
    bool notifying = false;
    bool alive = true;
  };

  void notify() {
    auto core = core_;  // keeps the state alive should a subscriber destroy this value
    ++core->roundsOwed;
    if (core->notifying) return;
    core->notifying = true;
    struct Reset {
      Core& core;
      ~Reset() {
        core.notifying = false;
        core.roundsOwed = 0;
      }
    } reset{*core};
    while (core->roundsOwed > 0 && core->alive) {
      --core->roundsOwed;
      const auto round = core->entries;
      for (const auto& entry : round) {
        if (!core->alive) break;
        if (entry->active) entry->call(core->value);
      }
    }
  }

  std::shared_ptr<Core> core_;
};

}  // namespace vosperine::platform
