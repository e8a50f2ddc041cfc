#pragma once
#include <compare>

namespace vosperine {

// An instant, kept as seconds since 2001-01-01 00:00:00 UTC, the form every stored date takes.
class Date {
 public:
  static constexpr double referenceToUnix = 978307200.0;  // seconds from 1970-01-01 to 2001-01-01

  constexpr Date() = default;
  static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
  static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - referenceToUnix); }
  // The current wall-clock time (settable in tests through platform/Clock.h).
  static Date now();

  constexpr double referenceSeconds() const { return seconds_; }
  constexpr double unixSeconds() const { return seconds_ + referenceToUnix; }
  constexpr Date addingSeconds(double seconds) const { return Date(seconds_ + seconds); }
  constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

  friend constexpr auto operator<=>(const Date&, const Date&) = default;

 private:
  constexpr explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

}  // namespace vosperine
