/*
 * Converts slot and settings records to and from JSON, and handles the padding and encrypted boxes
 * around them. Slot text goes first to a strict cursor that builds no document, then to the full
 * JSON reader if the cursor gives up; the cursor must therefore never accept a text that the full
 * reader would read differently. A box is a nonce followed by ciphertext and tag. Opening settings
 * runs in a fixed order: decrypt, strip the zero padding, parse, check the kind.
 */
#include "core/SealedRecords.h"

#include <algorithm>

#include "core/Base64Url.h"
#include "core/CryptoError.h"
#include "core/PlainJson.h"
#include "core/ProtocolConstants.h"
#include "core/RandomBytes.h"
#include "core/Text.h"

namespace vosperine {
namespace {

bool textListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Giving both ends makes lists of different lengths unequal instead of reading past the shorter
  // one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return textEquals(x, y); });
}

// Reads the plain form of a slot record (see readPlainSlotRecord); every doubt ends the reading with nothing.
class PlainRecordReader : json::PlainCursor {
 public:
  explicit PlainRecordReader(std::string_view text) : PlainCursor(text) {}

  std::optional<SlotRecord> read() {
    skipSpace();
    if (!take('{')) return std::nullopt;
    do {
      skipSpace();
      const auto key = plainString();
      if (!key || !separator()) return std::nullopt;
      // Stays false for an unknown key. The full reader ignores such keys, so giving up here hands
      // the record over to it rather than losing it.
      bool read = false;
      if (*key == "k") read = readString(k_);
      else if (*key == "name") read = readString(name_);
      else if (*key == "t") read = readString(t_);
      else if (*key == "id") read = readString(id_);
      else if (*key == "a") read = readInteger(a_);
      else if (*key == "r") read = readEntries();
      if (!read) return std::nullopt;
      skipSpace();
    } while (take(','));
    if (!take('}')) return std::nullopt;
    skipSpace();
    if (!atEnd() || !k_ || !name_ || !a_) return std::nullopt;
    // A note that also carries "r" is not taken here; the full reader picks the type by "k" alone
    // and ignores the extra key.
    if (*k_ == "n" && t_ && id_ && !r_)
      return NoteRecord{std::move(*k_), std::move(*name_), std::move(*t_), *a_, std::move(*id_)};
    if (*k_ == "r" && r_ && !t_ && !id_) return ReactionRecord{std::move(*k_), std::move(*name_), *a_, std::move(*r_)};
    return std::nullopt;
  }

 private:
  // A field already set means a repeated key, and which value counts is left to the full reader.
  // The same check makes this usable for the record's own fields and for those of a reaction
  // entry.
  bool readString(std::optional<std::string>& field) {
    if (field) return false;  // repeated
    field = string();
    return field.has_value();
  }

  bool readInteger(std::optional<std::int64_t>& field) {
    if (field) return false;
    const std::size_t start = at_;
    take('-');
    const std::size_t digits = at_;
    // For "01" the cursor stops after the 0; the 1 is then neither a comma nor a closing brace, so
    // the caller gives up.
    if (take('0')) {
      // A leading zero stands alone.
    } else {
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    }
    // At most 18 digits always fit; a fraction or an exponent is left to the JSON reading.
    if (at_ == digits || at_ - digits > 18) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    std::int64_t value = 0;
    for (std::size_t i = digits; i < at_; ++i) value = value * 10 + (text_[i] - '0');
    // The digits start after the beginning only when a minus sign was taken: "-42" gives start 0,
    // digits 1 and value 42, stored as -42.
    field = digits > start ? -value : value;
    return true;
  }

  bool readEntries() {
    if (r_ || !take('[')) return false;
    // Set before the first entry is read, so that an empty list counts as present and a second "r"
    // as repeated.
    r_.emplace();
    skipSpace();
    if (take(']')) return true;
    do {
      skipSpace();
      if (!take('{')) return false;
      // Fresh for each entry, so a key counts as repeated only within its own object.
      std::optional<std::string> s, id, e;
      do {
        skipSpace();
        const auto key = plainString();
        if (!key || !separator()) return false;
        std::optional<std::string>* field = *key == "s" ? &s : *key == "id" ? &id : *key == "e" ? &e : nullptr;
        if (!field || !readString(*field)) return false;
        skipSpace();
      } while (take(','));
      if (!take('}') || !s || !id || !e) return false;
      r_->push_back(ReactionEntry{std::move(*s), std::move(*id), std::move(*e)});
      skipSpace();
    } while (take(','));
    return take(']');
  }

  // A string's contents with its short escapes undone; nothing for a "\u" escape, a control character or
  // ill-formed UTF-8.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    // Start of the stretch not yet copied. Plain bytes are only stepped over and then appended
    // together at an escape or the closing quote: for a\nb, "a" is copied at the backslash, the
    // line feed is added, and the run restarts at "b".
    std::size_t run = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out.append(text_.substr(run, at_ - run));
        ++at_;
        return out;
      }
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        out.append(text_.substr(run, at_ - run));
        // A backslash may be the last byte of the text, so the end is checked before the escape
        // letter is read.
        if (++at_ >= text_.size()) return std::nullopt;
        switch (text_[at_++]) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          default: return std::nullopt;
        }
        run = at_;
      } else if (c < 0x80) {
        ++at_;
      } else {
        // Stepping over a whole sequence checks it as UTF-8 while its bytes stay in the current
        // run; a length of 0 ends the reading.
        const std::size_t length = utf8SequenceLength(text_, at_);
        if (length == 0) return std::nullopt;
        at_ += length;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> k_, name_, t_, id_;
  std::optional<std::int64_t> a_;
  std::optional<std::vector<ReactionEntry>> r_;
};

}  // namespace

SettingsRecord SettingsRecord::fromJson(const Json& j) {
  json::requireObject(j, "a settings record");
  return {json::requireString(j, "k"), json::requireString(j, "name"), json::requireStringArray(j, "emoji"),
          json::requireInt64(j, "a")};
}

Json SettingsRecord::toJson() const {
  return json::ObjectBuilder().add("k", k).add("name", name).add("emoji", emoji).add("a", a).done();
}

bool operator==(const SettingsRecord& x, const SettingsRecord& y) {
  return textEquals(x.k, y.k) && textEquals(x.name, y.name) && textListsEqual(x.emoji, y.emoji) && x.a == y.a;
}

NoteRecord NoteRecord::fromJson(const Json& j) {
  json::requireObject(j, "a note record");
  return {json::requireString(j, "k"), json::requireString(j, "name"), json::requireString(j, "t"),
          json::requireInt64(j, "a"), json::requireString(j, "id")};
}

Json NoteRecord::toJson() const {
  return json::ObjectBuilder().add("k", k).add("name", name).add("t", t).add("a", a).add("id", id).done();
}

bool operator==(const NoteRecord& x, const NoteRecord& y) {
  return textEquals(x.k, y.k) && textEquals(x.name, y.name) && textEquals(x.t, y.t) && x.a == y.a &&
         textEquals(x.id, y.id);
}

ReactionEntry ReactionEntry::fromJson(const Json& j) {
  json::requireObject(j, "a reaction entry");
  return {json::requireString(j, "s"), json::requireString(j, "id"), json::requireString(j, "e")};
}

Json ReactionEntry::toJson() const { return json::ObjectBuilder().add("s", s).add("id", id).add("e", e).done(); }

bool operator==(const ReactionEntry& x, const ReactionEntry& y) {
  return textEquals(x.s, y.s) && textEquals(x.id, y.id) && textEquals(x.e, y.e);
}

ReactionRecord ReactionRecord::fromJson(const Json& j) {
  json::requireObject(j, "a reaction record");
  ReactionRecord record{json::requireString(j, "k"), json::requireString(j, "name"), json::requireInt64(j, "a"), {}};
  // One malformed entry throws and so refuses the whole record.
  for (const auto& entry : json::requireArray(j, "r")) record.r.push_back(ReactionEntry::fromJson(entry));
  return record;
}

Json ReactionRecord::toJson() const {
  Json entries = Json::array();
  for (const auto& entry : r) entries.push_back(entry.toJson());
  return json::ObjectBuilder().add("k", k).add("name", name).add("a", a).add("r", std::move(entries)).done();
}

bool operator==(const ReactionRecord& x, const ReactionRecord& y) {
  // The entries are compared in order, so the same reactions in another order make the records
  // unequal.
  return textEquals(x.k, y.k) && textEquals(x.name, y.name) && x.a == y.a && x.r == y.r;
}

// Reads only the kind, so that a record of an unknown kind is recognised before the fields of a
// known one are demanded.
Records::Probe Records::Probe::fromJson(const Json& j) {
  json::requireObject(j, "a slot record");
  Probe probe;
  probe.k = json::requireString(j, "k");
  return probe;
}

std::optional<SlotRecord> readPlainSlotRecord(std::string_view text) { return PlainRecordReader(text).read(); }

// Nothing means a well-formed record of an unknown kind; text that is not JSON, or a known kind
// with bad fields, throws instead.
std::optional<SlotRecord> readSlotRecord(std::string_view text) {
  if (auto plain = readPlainSlotRecord(text)) return plain;
  const Json value = json::parse(text);
  const Records::Probe probe = Records::Probe::fromJson(value);
  if (probe.k == "n") return NoteRecord::fromJson(value);
  if (probe.k == "r") return ReactionRecord::fromJson(value);
  return std::nullopt;
}

const std::vector<std::string>& defaultReactions() {
  static const std::vector<std::string> reactions = {
      "\U0001F44D", "\u2764\uFE0F", "\U0001F602", "\U0001F62E", "\U0001F622", "\U0001F64F",
  };
  return reactions;
}

Bytes padRecord(ByteView record) {
  Bytes out(record.begin(), record.end());
  // Rounds up to the next multiple of 256 and always adds at least one zero: 0 and 255 bytes
  // become 256, while 256 become 512. The padded size thus shows the record's length only in steps
  // of 256.
  out.resize(record.size() / 256 * 256 + 256, 0);
  return out;
}

Bytes unpadRecord(ByteView padded) {
  const ByteView record = unpaddedRecord(padded);
  return Bytes(record.begin(), record.end());
}

// Returns a view into padded, which must outlive it. All trailing zeros go, so a record must not
// end in a zero byte itself; JSON text never does. Input of zeros alone gives an empty view.
ByteView unpaddedRecord(ByteView padded) {
  std::size_t end = padded.size();
  while (end > 0 && padded[end - 1] == 0) --end;
  return padded.first(end);
}

// Ties a box to its board and slot: opened with the ids of another place, it fails authentication.
Bytes slotAAD(std::string_view boardID, ByteView slotID) {
  Bytes aad = bytesOf(protocol::slotAADLabel);
  append(aad, boardID);
  aad.push_back(':');
  append(aad, base64urlEncode(slotID));
  return aad;
}

const Bytes& settingsAAD() {
  static const Bytes aad = bytesOf(protocol::settingsAADLabel);
  return aad;
}

Bytes sealBox(ByteView plaintext, ByteView key, ByteView aad) {
  Bytes box = randomBytes(chachaNonceSize);
  // The sealing finishes before append changes box, so box still holds just the nonce when it is
  // passed as one.
  append(box, chachaPolySeal(key, box, aad, plaintext));
  return box;
}

Bytes openBox(ByteView box, ByteView key, ByteView aad) { return BoxOpener(key).open(box, aad); }

Bytes BoxOpener::open(ByteView box, ByteView aad) {
  // The shortest box accepted has one byte of ciphertext, so a sealed empty plaintext is refused.
  // The check also keeps the split below within the box.
  if (box.size() < chachaNonceSize + chachaTagSize + 1) throw CryptoError::badCiphertext();
  return opener_.open(box.first(chachaNonceSize), aad, box.subspan(chachaNonceSize));
}

// Every failure that throws a standard exception, from a wrong key to a missing field, becomes
// nothing, so the caller cannot tell the causes apart.
std::optional<SettingsRecord> openSettingsRecord(ByteView blob, const BoardKeys& keys) {
  try {
    // Kept in a named variable because the unpadded text is a view into it while the JSON is
    // parsed.
    const Bytes plaintext = openBox(blob, keys.message, settingsAAD());
    SettingsRecord record = SettingsRecord::fromJson(json::parse(textView(unpaddedRecord(plaintext))));
    if (record.k != "s") return std::nullopt;
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vosperine
