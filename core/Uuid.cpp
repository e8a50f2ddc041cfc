/*
 * Builds, reads and prints 16-byte UUID values. random and parse each fill a local array first and
 * construct the Uuid at the end, so a refused text never yields a partial value. Both printing
 * methods share one formatter and differ in the digit table they pass.
 */
#include "core/Uuid.h"

#include "platform/Bytes.h"
#include "core/RandomBytes.h"

namespace vosperine {
namespace {

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

Uuid Uuid::random() {
  const Bytes r = randomBytes(16);
  std::array<std::uint8_t, 16> bytes{};
  std::copy(r.begin(), r.end(), bytes.begin());
  // Fixes the top four bits to 4 and keeps the rest random: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexDigitValue(text[i]);
    // i + 1 stays in range: the last pair starts at 34.
    const int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::text() const { return format(bytes_, "0123456789ABCDEF"); }

std::string Uuid::lowercase() const { return format(bytes_, "0123456789abcdef"); }

}  // namespace vosperine
