#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

namespace vosperine::platform {

// A thread with a name and, when asked, a stack size of its own (std::thread can set neither).
// The name is given to the system cut to the 15 bytes Linux keeps; the body's exceptions are caught and logged,
// since one escaping a thread would end the process.
class Thread {
 public:
  static constexpr std::size_t maxNameBytes = 15;

  // The label cut to at most 15 bytes, never inside a UTF-8 sequence.
  static std::string systemName(std::string_view label);
  // The calling thread's name as the system keeps it.
  static std::optional<std::string> currentName();

  Thread() = default;
  // Starts the body on a new thread. A stack size of 0 keeps the system's default; other sizes are raised to the
  // system minimum and rounded up to whole pages. Throws std::system_error when the thread cannot be made.
  Thread(std::string name, std::size_t stackSize, std::function<void()> body);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;  // joins a thread this one still holds
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread still held; on that thread itself (the last owner dropped from within the body) it detaches.
  ~Thread();

  // Starts a thread nobody joins: it ends with its body.
  static void spawnDetached(std::string name, std::size_t stackSize, std::function<void()> body);

  bool joinable() const { return started_; }
  bool isCurrent() const;
  void join();
  void detach();

 private:
  void release() noexcept;

  pthread_t handle_{};
  bool started_ = false;
};

// Logs the exception being handled (call from inside a catch block); used where work runs with nobody to throw to.
void reportBackgroundException(std::string_view where) noexcept;

}  // namespace vosperine::platform
