#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/BoardKeys.h"
#include "core/CryptoPrimitives.h"
#include "platform/Bytes.h"
#include "core/Json.h"

namespace vosperine {

// The plaintext records sealed into a board's settings and its authors' slots. Every field is written and required
// when read; unknown keys are ignored. Text fields compare by canonical equivalence.

struct SettingsRecord {
  std::string k = "s";
  std::string name;
  std::vector<std::string> emoji;
  std::int64_t a = 0;  // milliseconds since 1970, server-corrected

  static SettingsRecord fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const SettingsRecord&, const SettingsRecord&);
};

struct NoteRecord {
  std::string k = "n";
  std::string name;
  std::string t;  // empty text is a blanked note
  std::int64_t a = 0;
  std::string id;  // base64url of 16 random bytes, new for every post

  static NoteRecord fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const NoteRecord&, const NoteRecord&);
};

struct ReactionEntry {
  std::string s;   // the reacted note's slot key
  std::string id;  // the reacted note's id
  std::string e;   // the emoji

  static ReactionEntry fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const ReactionEntry&, const ReactionEntry&);
};

struct ReactionRecord {
  std::string k = "r";
  std::string name;
  std::int64_t a = 0;
  std::vector<ReactionEntry> r;

  static ReactionRecord fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const ReactionRecord&, const ReactionRecord&);
};

// The opened content of one slot: a note or a reaction record.
using SlotRecord = std::variant<NoteRecord, ReactionRecord>;

namespace Records {
// Reads only the kind "k" of a slot record's JSON, so the reader can choose which record to decode.
struct Probe {
  std::string k;
  static Probe fromJson(const Json& json);
};
}  // namespace Records

// The record of a slot from its opened text (padding removed): a note, a reaction, or nothing for a record of any
// other kind. Throws for text that is not such a record: the JSON reader's errors, and JsonDecodeError from the
// records' fromJson.
std::optional<SlotRecord> readSlotRecord(std::string_view text);

// The same reading without a JSON document, for the plain form this program writes: one object of the keys of a
// note or a reaction record, each once, the time a whole number of at most 18 digits, every other value a string
// (or the reaction's list of entry objects, each of the keys "s", "id" and "e" once) of well-formed UTF-8 with no
// "\u" escape, white space anywhere JSON allows it. For such text the result is the one the JSON reading gives;
// for anything else (other or missing keys, repeated keys, other escapes or numbers, malformed text) it is nothing,
// and readSlotRecord leaves the text to the JSON reading.
std::optional<SlotRecord> readPlainSlotRecord(std::string_view text);

// The default reaction set of every board that has none of its own.
const std::vector<std::string>& defaultReactions();

// Pads to the next multiple of 256 above the length (1 to 256 zero bytes appended).
Bytes padRecord(ByteView record);
// Strips every trailing zero byte.
Bytes unpadRecord(ByteView padded);
// The same, in place.
ByteView unpaddedRecord(ByteView padded);

// Authenticated data of a note or reaction slot on a board (the board id as boardUUID gives it).
Bytes slotAAD(std::string_view boardID, ByteView slotID);
// Authenticated data of every settings record.
const Bytes& settingsAAD();

// Nonce (12 random bytes), ChaCha20-Poly1305 ciphertext, 16-byte tag.
Bytes sealBox(ByteView plaintext, ByteView key, ByteView aad);
// Fails with CryptoError::badCiphertext below 29 bytes, or the crypto library's authentication error.
Bytes openBox(ByteView box, ByteView key, ByteView aad);

// Opens many boxes under one key as openBox does, the cipher set up once. Use from one thread at a time.
class BoxOpener {
 public:
  explicit BoxOpener(ByteView key) : opener_(key) {}
  Bytes open(ByteView box, ByteView aad);

 private:
  ChaChaPolyOpener opener_;
};

// The board's settings from a sealed settings blob, or nothing for anything that does not open and decode.
std::optional<SettingsRecord> openSettingsRecord(ByteView blob, const BoardKeys& keys);

}  // namespace vosperine
