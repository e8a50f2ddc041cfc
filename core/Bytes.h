/*
 * Byte buffers, read-only views of them, and conversions to and from text that copy without any
 * character decoding.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vosperine {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Copies by length, so zero bytes are kept.
inline std::string textOf(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// `more` must not view `to` itself, since growing the vector would invalidate it.
inline void append(Bytes& to, ByteView more) { to.insert(to.end(), more.begin(), more.end()); }

inline void append(Bytes& to, std::string_view more) { to.insert(to.end(), more.begin(), more.end()); }

// Overwrites secret material before its memory is released.
void wipe(Bytes& bytes) noexcept;

}  // namespace vosperine
