#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vosperine {

// A UUID value: written as 36 uppercase characters with hyphens, read in either case.
class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid random();  // version 4
  // Exactly 36 characters, 8-4-4-4-12 hexadecimal digits in either case; nothing otherwise.
  static std::optional<Uuid> parse(std::string_view text);

  std::string text() const;       // uppercase
  std::string lowercase() const;  // as the server writes ids
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace vosperine

template <>
struct std::hash<vosperine::Uuid> {
  std::size_t operator()(const vosperine::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
  }
};
