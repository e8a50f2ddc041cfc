/*
 * Converts reactions, notes, snapshots and board settings to and from JSON, compares them, and
 * works out from a board's stored fields what can be done with it. Keys are stored as base64url
 * text: setKeys writes it, and boardKeys turns it back into working keys through a cache shared by
 * the process. isReady, isWaiting and canPost build on boardKeys, so a board whose key texts are
 * absent or refused is neither ready nor waiting. Equality goes through textEquals for text, and
 * the reaction hash at the end has to agree with it.
 */
#include "core/BoardRecords.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/Text.h"
#include "platform/BoundedCache.h"

namespace vosperine {
namespace {

bool listsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The form with both end iterators compares lengths too, so lists of different size are unequal
  // and neither is read past its end. Order counts: "a", "b" differs from "b", "a".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return textEquals(x, y); });
}

// Absent and empty text are different values here, while two absent ones are equal.
bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || textEquals(*a, *b);
}

bool optionalListEqual(const std::optional<std::vector<std::string>>& a,
                       const std::optional<std::vector<std::string>>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || listsEqual(*a, *b);
}

}  // namespace

// BoardReaction

BoardReaction BoardReaction::fromJson(const Json& j) {
  json::requireObject(j, "a reaction");
  return {json::requireString(j, "emoji"), json::requireStringArray(j, "names")};
}

Json BoardReaction::toJson() const { return Json{{"emoji", emoji}, {"names", names}}; }

bool operator==(const BoardReaction& a, const BoardReaction& b) {
  return textEquals(a.emoji, b.emoji) && listsEqual(a.names, b.names);
}

// BoardNote

BoardNote BoardNote::fromJson(const Json& j) {
  json::requireObject(j, "a note");
  BoardNote note{json::requireString(j, "author"), json::requireString(j, "text"), json::requireDate(j, "at"),
                 json::optionalString(j, "slot"), json::optionalString(j, "noteID"), std::nullopt};
  // An absent list stays nullopt and an empty one becomes an empty list. toJson writes the second
  // as an empty array and == tells the two apart, so the difference lasts through a round trip.
  if (const Json* reactions = json::optionalArray(j, "reactions")) {
    note.reactions.emplace();
    for (const auto& reaction : *reactions) note.reactions->push_back(BoardReaction::fromJson(reaction));
  }
  return note;
}

Json BoardNote::toJson() const {
  Json j{{"author", author}, {"text", text}, {"at", json::dateValue(at)}};
  json::putOptional(j, "slot", slot);
  json::putOptional(j, "noteID", noteID);
  if (reactions) {
    Json list = Json::array();
    for (const auto& reaction : *reactions) list.push_back(reaction.toJson());
    j["reactions"] = std::move(list);
  }
  return j;
}

bool operator==(const BoardNote& a, const BoardNote& b) {
  return textEquals(a.author, b.author) && textEquals(a.text, b.text) && a.at == b.at &&
         optionalTextEqual(a.slot, b.slot) && optionalTextEqual(a.noteID, b.noteID) && a.reactions == b.reactions;
}

// BoardSnapshot

BoardSnapshot BoardSnapshot::fromJson(const Json& j) {
  json::requireObject(j, "a snapshot");
  BoardSnapshot snapshot;
  snapshot.board = json::optionalUuid(j, "board");
  for (const auto& note : json::requireArray(j, "notes")) snapshot.notes.push_back(BoardNote::fromJson(note));
  snapshot.syncedAt = json::optionalDate(j, "syncedAt");
  snapshot.live = json::requireBool(j, "live");
  snapshot.problem = json::requireString(j, "problem");
  return snapshot;
}

Json BoardSnapshot::toJson() const {
  Json notesJson = Json::array();
  for (const auto& note : notes) notesJson.push_back(note.toJson());
  // These three are written even when empty or false, because fromJson requires them; board and
  // syncedAt may be absent there.
  Json j{{"notes", std::move(notesJson)}, {"live", live}, {"problem", problem}};
  json::putOptional(j, "board", board, json::uuidValue);
  json::putOptional(j, "syncedAt", syncedAt, json::dateValue);
  return j;
}

bool operator==(const BoardSnapshot& a, const BoardSnapshot& b) {
  return a.board == b.board && a.notes == b.notes && a.syncedAt == b.syncedAt && a.live == b.live &&
         textEquals(a.problem, b.problem);
}

// BoardConfig

std::string BoardConfig::displayName() const {
  // A name of only spaces and tabs counts as none. The fallback takes the first group of the UUID,
  // so 12345678-... shows as "Board 12345678", which still tells unnamed boards apart.
  std::string trimmed = trimmedSpacesAndTabs(name);
  if (!trimmed.empty()) return trimmed;
  if (const auto uuid = boardUUID(boardID.value_or(""))) return "Board " + uuid->substr(0, 8);
  return "Board";
}

namespace {

// Keys derived from a board's key texts, kept for the process: deriving builds a P-521 key and runs HKDF, and every
// request and status check of a board needs them. Looked up by the texts themselves, so a board whose keys change
// (or another board under the same local id) derives its own. 256 is far more than a device's boards.
platform::BoundedCache<BoardKeys>& derivedKeys() {
  static platform::BoundedCache<BoardKeys> cache(256);
  return cache;
}

}  // namespace

// Gives nullopt when a key text is absent, is not base64url or is refused by BoardKeys::derive.
// Only successes enter the cache, so a board with refused keys goes through decoding and
// derivation again on each call.
std::optional<BoardKeys> BoardConfig::boardKeys() const {
  if (!symk || !boardKey) return std::nullopt;
  // Base64url text holds no line break, so the pair reads back unambiguously.
  const std::string material = *symk + "\n" + *boardKey;
  if (auto known = derivedKeys().find(material)) return known;
  auto secret = base64urlDecode(*symk);
  auto scalar = base64urlDecode(*boardKey);
  if (!secret || !scalar) return std::nullopt;
  std::optional<BoardKeys> keys;
  // The exception ends here so that the wipes below also run for refused keys; keys then stays
  // empty and becomes the result.
  try {
    keys = BoardKeys::derive(*secret, *scalar);
  } catch (const std::exception&) {
  }
  wipe(*secret);
  wipe(*scalar);
  if (keys) derivedKeys().insert(material, *keys);
  return keys;
}

// An absent approval counts as not given. With keys and a board identifier in place, exactly one
// of isReady and isWaiting holds; without them, neither does.
bool BoardConfig::isReady() const {
  return boardKeys() && boardUUID(boardID.value_or("")) && approved.value_or(false);
}

bool BoardConfig::isWaiting() const {
  return boardKeys() && boardUUID(boardID.value_or("")) && !approved.value_or(false);
}

bool BoardConfig::canPost() const {
  return isReady() && isUsableName(author);
}

// Both texts must change together, since boardKeys derives from the pair. The cache needs no
// clearing: new texts make a new lookup key.
void BoardConfig::setKeys(const BoardKeys& keys) {
  symk = base64urlEncode(keys.symk);
  Bytes scalar = keys.signing.rawScalar();
  boardKey = base64urlEncode(scalar);
  // Overwrites this local copy of the private scalar once its text is stored in the board.
  wipe(scalar);
}

void BoardConfig::setMuted(std::string_view authorName, bool mute) {
  // The board's own author name is left alone, whether the call is to mute or to unmute it.
  if (textEquals(authorName, author)) return;
  std::vector<std::string> names;
  // Rebuilds the list without repeats, the first spelling staying, so that muting a name already
  // present adds nothing.
  for (const auto& existing : muted.value_or(std::vector<std::string>{}))
    if (!containsText(names, existing)) names.push_back(existing);
  if (mute) {
    if (!containsText(names, authorName)) names.emplace_back(authorName);
  } else {
    std::erase_if(names, [&](const std::string& n) { return textEquals(n, authorName); });
  }
  if (names.empty()) {
    // Unmuting the last name restores the absent state instead of leaving an empty list, which ==
    // would treat as a different board.
    muted.reset();
    return;
  }
  // Sorting makes the result independent of the order of calls: muting "b" and then "a" stores
  // "a", "b". listsEqual compares by position, so without this the same set of names could make
  // two boards unequal.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return textLess(a, b); });
  muted = std::move(names);
}

std::vector<BoardNote> BoardConfig::unmutedNotes(const std::vector<BoardNote>& notes) const {
  if (!muted || muted->empty() || notes.empty()) return notes;
  std::vector<BoardNote> kept;
  for (const auto& note : notes)
    if (!containsText(*muted, note.author)) kept.push_back(note);
  return kept;
}

BoardConfig BoardConfig::fromJson(const Json& j) {
  json::requireObject(j, "a board");
  BoardConfig board;
  board.id = json::requireUuid(j, "id");
  board.name = json::requireString(j, "name");
  board.author = json::requireString(j, "author");
  board.muted = json::optionalStringArray(j, "muted");
  board.symk = json::optionalString(j, "symk");
  board.boardKey = json::optionalString(j, "boardKey");
  board.boardID = json::optionalString(j, "boardID");
  board.server = json::optionalUuid(j, "server");
  board.staleAuthor = json::optionalString(j, "staleAuthor");
  board.approved = json::optionalBool(j, "approved");
  board.emoji = json::optionalStringArray(j, "emoji");
  board.added = json::optionalDate(j, "added");
  return board;
}

Json BoardConfig::toJson() const {
  Json j{{"id", id.text()}, {"name", name}, {"author", author}};
  json::putOptional(j, "muted", muted);
  json::putOptional(j, "symk", symk);
  json::putOptional(j, "boardKey", boardKey);
  json::putOptional(j, "boardID", boardID);
  json::putOptional(j, "server", server, json::uuidValue);
  json::putOptional(j, "staleAuthor", staleAuthor);
  json::putOptional(j, "approved", approved);
  json::putOptional(j, "emoji", emoji);
  json::putOptional(j, "added", added, json::dateValue);
  return j;
}

bool operator==(const BoardConfig& a, const BoardConfig& b) {
  return a.id == b.id && textEquals(a.name, b.name) && textEquals(a.author, b.author) &&
         optionalListEqual(a.muted, b.muted) && optionalTextEqual(a.symk, b.symk) &&
         optionalTextEqual(a.boardKey, b.boardKey) && optionalTextEqual(a.boardID, b.boardID) &&
         a.server == b.server && optionalTextEqual(a.staleAuthor, b.staleAuthor) && a.approved == b.approved &&
         optionalListEqual(a.emoji, b.emoji) && a.added == b.added;
}

std::string defaultUserName() {
  // The full name is the first comma-separated field of the account's comment (GECOS) field.
  std::string fullName;
  // sysconf gives -1 when the system states no limit, hence the fixed size instead. The strings of
  // entry point into buffer, so the buffer must outlive the copy into fullName.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_gecos) {
    fullName = found->pw_gecos;
    // "A B,Room 1" gives "A B"; without a comma, find returns npos and the whole field stays.
    fullName = fullName.substr(0, fullName.find(','));
  }
  // Trimming serves only the test for blankness; the name is returned with its outer white space,
  // and checkedName has not been applied to it.
  if (!trimmedWhitespaceAndNewlines(fullName).empty()) return fullName;
  // The array starts zeroed and the call is given one byte less than its size, so the last byte
  // stays zero and the text is terminated even if the name was cut.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "";
}

}  // namespace vosperine

std::size_t std::hash<vosperine::BoardReaction>::operator()(const vosperine::BoardReaction& reaction) const {
  // Over the canonical forms, so that equal reactions hash alike.
  std::size_t h = std::hash<std::string>()(vosperine::nfc(reaction.emoji));
  // The count and then each name are folded in by position, in keeping with listsEqual, for which
  // order matters too.
  h = h * 31 + reaction.names.size();
  for (const auto& name : reaction.names) h = h * 31 + std::hash<std::string>()(vosperine::nfc(name));
  return h;
}
