/*
 * Derives a board's working keys from its shared secret and signing scalar, names the slots of its
 * authors and checks author names. One extraction from the secret feeds two expansions with
 * different labels, for the record key and the slot key; SlotNamer then runs the slot key over a
 * prefix and a name. Naming a slot neither trims nor checks the name, so callers must pass the
 * same bytes each time to reach the same slot.
 */
#include "core/BoardKeys.h"

#include <stdexcept>

#include "core/CryptoError.h"
#include "core/ProtocolConstants.h"
#include "core/Text.h"

namespace vosperine {
namespace {

ByteView labelBytes(std::string_view label) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
}

}  // namespace

BoardKeys BoardKeys::derive(ByteView symk, ByteView boardKey) {
  if (symk.size() != 64) throw CryptoError::badSecret();
  if (boardKey.size() != 66) throw CryptoError::badSecret();
  // Built before prk exists, so a scalar the library refuses throws before anything is derived
  // from the secret.
  EcPrivateKey signing = EcPrivateKey::fromRawScalar(Curve::p521, boardKey);
  Bytes prk = hkdfExtract(Digest::sha512, labelBytes(protocol::boardKeySalt), symk);
  BoardKeys keys{Bytes(symk.begin(), symk.end()), std::move(signing),
                 hkdfExpand(Digest::sha512, prk, labelBytes(protocol::messageInfoLabel), 32),
                 hkdfExpand(Digest::sha512, prk, labelBytes(protocol::slotInfoLabel), 64)};
  wipe(prk);
  return keys;
}

Bytes BoardKeys::slotID(std::string_view author, SlotKind kind) const { return SlotNamer(*this).slotID(author, kind); }

Bytes SlotNamer::slotID(std::string_view author, BoardKeys::SlotKind kind) {
  Bytes input = bytesOf(kind == BoardKeys::SlotKind::note ? protocol::notePrefix : protocol::reactionPrefix);
  append(input, author);
  Bytes mac = mac_.mac(input);
  // HMAC-SHA-512 gives 64 bytes; the first 32 are the identifier, which makes 43 characters as
  // base64url.
  mac.resize(32);
  return mac;
}

std::string checkedName(std::string_view name) {
  std::string trimmed = trimmedWhitespaceAndNewlines(name);
  // The limit counts bytes, not characters: 32 two-byte letters fit, 33 do not.
  if (trimmed.empty() || hasControlCharacter(trimmed) || trimmed.size() > 64) throw CryptoError::badName();
  return trimmed;
}

bool isUsableName(std::string_view name) {
  try {
    checkedName(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool hasControlCharacter(std::string_view text) {
  // Every byte below 0x80 is a whole scalar in UTF-8, so a byte scan finds exactly the scalars below U+0020 and
  // U+007F; U+0080 to U+009F are two-byte sequences and do not count.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string phraseWords(ByteView digest) {
  if (digest.size() < 3) throw std::invalid_argument("a phrase needs at least three bytes of digest");
  // The bytes 1, 2, 3 pack into 0x010203; a shift of 6 then gives word index 8. The mask keeps
  // each index within 0 to 63.
  const std::uint32_t v = (std::uint32_t{digest[0]} << 16) | (std::uint32_t{digest[1]} << 8) | digest[2];
  std::string out;
  for (int shift : protocol::phraseShifts) {
    if (!out.empty()) out += '-';
    out += protocol::phraseWordList[(v >> shift) & 63];
  }
  return out;
}

}  // namespace vosperine
