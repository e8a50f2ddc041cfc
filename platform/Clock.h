#pragma once
#include <chrono>
#include <optional>

namespace vosperine::platform {

// Wall time and a steady clock that tests can set and move, so that rules over minutes or hours need no sleeping.
// Without an override both read the system's clocks.
class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  static double wallSecondsSince1970();
  static SteadyTime steadyNow();

  // Test hooks: pin the wall clock to a value (or release it), hold the steady clock where it stands so that only
  // advance moves it (or let it run on from there), or move both clocks forward. reset releases both.
  static void setWallSecondsSince1970(std::optional<double> seconds);
  static void holdSteady(bool held);
  static void advance(std::chrono::duration<double> by);
  static void reset();
};

}  // namespace vosperine::platform
