#pragma once
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "core/CryptoPrimitives.h"

namespace vosperine {

// The working keys of one board, derived from the shared secret and the board's signing key. Never stored: the
// board record keeps symk and the signing key's raw scalar as base64url text.
struct BoardKeys {
  Bytes symk;            // the board's 64-byte shared secret
  EcPrivateKey signing;  // the board's P-521 signing key
  Bytes message;         // 32 bytes: key of every sealed record of the board
  Bytes slotKey;         // 64 bytes: key of the keyed hash that names an author's slots

  enum class SlotKind { note, reaction };

  // symk must be 64 bytes and boardKey 66 (CryptoError::badSecret otherwise); a 66-byte value that is no valid
  // P-521 scalar fails with the crypto library's key error.
  static BoardKeys derive(ByteView symk, ByteView boardKey);

  // The 32-byte identifier of an author's note or reaction slot; the name's UTF-8 bytes are used exactly as given.
  Bytes slotID(std::string_view author, SlotKind kind) const;
};

// Names many slots of one board in a row, as BoardKeys::slotID does, with the keyed hash set up once. Use from
// one thread at a time.
class SlotNamer {
 public:
  explicit SlotNamer(const BoardKeys& keys) : mac_(Digest::sha512, keys.slotKey) {}
  Bytes slotID(std::string_view author, BoardKeys::SlotKind kind);

 private:
  HmacKey mac_;
};

// The author-name rule: trimmed of white space and line breaks, not empty, no control character, at most 64 UTF-8
// bytes. Returns the trimmed name or throws CryptoError::badName.
std::string checkedName(std::string_view name);
// Whether checkedName accepts the name.
bool isUsableName(std::string_view name);

// True when the text holds a scalar below U+0020 or equal to U+007F.
bool hasControlCharacter(std::string_view text);

// Four words of the phrase list from the first three bytes of a digest, joined by "-".
std::string phraseWords(ByteView digest);

}  // namespace vosperine
