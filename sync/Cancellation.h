#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vosperine {

// A flag that ends work on another thread early: the owner of some background work cancels it, and every HTTP
// exchange that runs under it stops at once (not after its time-out). Cancelling is final.
class Cancellation {
 public:
  void cancel();
  bool isCancelled() const;

  // Runs `wake` once, on the cancelling thread, when the cancellation comes (at once when it already came). The
  // wake function stops being called when the returned registration is destroyed; after that it is never running.
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<Cancellation> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    Registration(Registration&& other) noexcept : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    ~Registration();

   private:
    std::weak_ptr<Cancellation> owner_;
    std::uint64_t id_ = 0;
  };
  static Registration onCancel(const std::shared_ptr<Cancellation>& cancellation, std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, std::function<void()>> wakes_;
};

// Makes the exchanges run on this thread while it lives follow a cancellation (nothing: they run to the end).
// Scopes nest; the innermost counts.
class CancellationScope {
 public:
  explicit CancellationScope(std::shared_ptr<Cancellation> cancellation);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

  static const std::shared_ptr<Cancellation>& current();

 private:
  std::shared_ptr<Cancellation> previous_;
};

// Thrown by an exchange whose cancellation came while it ran. Nobody shows it: whoever cancelled no longer waits.
class OperationCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the operation was cancelled"; }
};

}  // namespace vosperine
