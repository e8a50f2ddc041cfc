#pragma once

namespace vosperine::platform {

// A colour as the store computes it for views: components and opacity from 0 to 1. The UI layer maps it to its own.
struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;

  static constexpr Colour white() { return {1, 1, 1, 1}; }
  constexpr Colour withOpacity(double value) const { return {red, green, blue, value}; }
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

}  // namespace vosperine::platform
