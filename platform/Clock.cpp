/*
 * Serves wall and steady time from the system clocks, adjusted by one process-wide state that the
 * setters change. A pinned or held value wins over system time plus shift. Every method takes the
 * same mutex, so readers on other threads see each change whole.
 */
#include "platform/Clock.h"

#include <mutex>

#include "platform/Date.h"

namespace vosperine::platform {
namespace {

struct ClockState {
  std::mutex mutex;
  std::optional<double> pinnedWall;
  double wallShift = 0;
  std::chrono::steady_clock::duration steadyShift{};
  std::optional<Clock::SteadyTime> heldSteady;
};

ClockState& state() {
  static ClockState s;
  return s;
}

}  // namespace

double Clock::wallSecondsSince1970() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.pinnedWall) return *s.pinnedWall;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() + s.wallShift;
}

Clock::SteadyTime Clock::steadyNow() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.heldSteady) return *s.heldSteady;
  return std::chrono::steady_clock::now() + s.steadyShift;
}

void Clock::setWallSecondsSince1970(std::optional<double> seconds) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.pinnedWall = seconds;
}

void Clock::holdSteady(bool held) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Holding twice must not move the held instant, and releasing an unheld clock would read an
  // empty optional.
  if (held == s.heldSteady.has_value()) return;
  const auto now = std::chrono::steady_clock::now();
  if (held) {
    s.heldSteady = now + s.steadyShift;
  } else {
    // Held at 100 s and released when the system clock reads 130 s, the shift becomes -30 s, so
    // time resumes at 100.
    s.steadyShift = *s.heldSteady - now;  // runs on from where it stood
    s.heldSteady.reset();
  }
}

void Clock::advance(std::chrono::duration<double> by) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.pinnedWall) *s.pinnedWall += by.count();
  // The shift grows even while pinned, so the wall clock stays ahead by that amount once the pin
  // is released.
  s.wallShift += by.count();
  const auto steadyBy = std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
  s.steadyShift += steadyBy;
  if (s.heldSteady) *s.heldSteady += steadyBy;
}

void Clock::reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.pinnedWall.reset();
  s.wallShift = 0;
  s.steadyShift = {};
  s.heldSteady.reset();
}

}  // namespace vosperine::platform

namespace vosperine {
Date Date::now() { return Date::fromUnixSeconds(platform::Clock::wallSecondsSince1970()); }
}  // namespace vosperine
