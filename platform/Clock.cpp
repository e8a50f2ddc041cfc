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
  return std::chrono::steady_clock::now() + s.steadyShift;
}

void Clock::setWallSecondsSince1970(std::optional<double> seconds) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.pinnedWall = seconds;
}

void Clock::advance(std::chrono::duration<double> by) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.pinnedWall) *s.pinnedWall += by.count();
  s.wallShift += by.count();
  s.steadyShift += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
}

void Clock::reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.pinnedWall.reset();
  s.wallShift = 0;
  s.steadyShift = {};
}

}  // namespace vosperine::platform

namespace vosperine {
Date Date::now() { return Date::fromUnixSeconds(platform::Clock::wallSecondsSince1970()); }
}  // namespace vosperine
