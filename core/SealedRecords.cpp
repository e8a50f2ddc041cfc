#include "core/SealedRecords.h"

#include <algorithm>

#include "core/Base64Url.h"
#include "core/CryptoError.h"
#include "core/ProtocolConstants.h"
#include "core/RandomBytes.h"
#include "core/Text.h"

namespace vosperine {
namespace {

bool textListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return textEquals(x, y); });
}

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
  for (const auto& entry : json::requireArray(j, "r")) record.r.push_back(ReactionEntry::fromJson(entry));
  return record;
}

Json ReactionRecord::toJson() const {
  Json entries = Json::array();
  for (const auto& entry : r) entries.push_back(entry.toJson());
  return json::ObjectBuilder().add("k", k).add("name", name).add("a", a).add("r", std::move(entries)).done();
}

bool operator==(const ReactionRecord& x, const ReactionRecord& y) {
  return textEquals(x.k, y.k) && textEquals(x.name, y.name) && x.a == y.a && x.r == y.r;
}

Records::Probe Records::Probe::fromJson(const Json& j) {
  json::requireObject(j, "a slot record");
  Probe probe;
  probe.k = json::requireString(j, "k");
  return probe;
}

const std::vector<std::string>& defaultReactions() {
  static const std::vector<std::string> reactions = {
      "\U0001F44D", "\u2764\uFE0F", "\U0001F602", "\U0001F62E", "\U0001F622", "\U0001F64F",
  };
  return reactions;
}

Bytes padRecord(ByteView record) {
  Bytes out(record.begin(), record.end());
  out.resize(record.size() / 256 * 256 + 256, 0);
  return out;
}

Bytes unpadRecord(ByteView padded) {
  const ByteView record = unpaddedRecord(padded);
  return Bytes(record.begin(), record.end());
}

ByteView unpaddedRecord(ByteView padded) {
  std::size_t end = padded.size();
  while (end > 0 && padded[end - 1] == 0) --end;
  return padded.first(end);
}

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
  append(box, chachaPolySeal(key, box, aad, plaintext));
  return box;
}

Bytes openBox(ByteView box, ByteView key, ByteView aad) { return BoxOpener(key).open(box, aad); }

Bytes BoxOpener::open(ByteView box, ByteView aad) {
  if (box.size() < chachaNonceSize + chachaTagSize + 1) throw CryptoError::badCiphertext();
  return opener_.open(box.first(chachaNonceSize), aad, box.subspan(chachaNonceSize));
}

std::optional<SettingsRecord> openSettingsRecord(ByteView blob, const BoardKeys& keys) {
  try {
    const Bytes plaintext = openBox(blob, keys.message, settingsAAD());
    SettingsRecord record = SettingsRecord::fromJson(json::parse(textView(unpaddedRecord(plaintext))));
    if (record.k != "s") return std::nullopt;
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vosperine
