#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BoardKeys.h"
#include "core/BoardRecords.h"
#include "core/Json.h"
#include "core/SealedRecords.h"

namespace vosperine {

// The opened content of a board as last fetched: its settings, the note and reaction record of each slot (keyed by
// the slot's 43-character base64url identifier), and the server's entity tag of that state.
struct BoardContent {
  std::optional<SettingsRecord> settings;
  std::map<std::string, NoteRecord> notes;
  std::map<std::string, ReactionRecord> reactions;
  std::optional<std::string> etag;
  // Where this copy stands among the copies of the board's cache that this process read or changed, each under the
  // cache's lock (SharedStore): a copy with a higher number holds a later state of the cache. 0 for content that is
  // no such copy. Neither stored nor compared.
  std::uint64_t cacheOrder = 0;

  static BoardContent fromJson(const Json& json);
  Json toJson() const;
  // The compact text of toJson(), byte for byte, written without building the document (the cache is written
  // after every fetch). Throws Json::type_error, as json::dump does, for text that is not valid UTF-8.
  std::string jsonText() const;
  // Whether anything changed: every record and the entity tag.
  friend bool operator==(const BoardContent&, const BoardContent&);
};

// Records carry the time they were written, so of two versions of a slot the newer one stays, whichever comes in
// last. A record replaces the one under its slot key unless that one is newer (equal times replace).
template <class Record>
void keepNewer(std::map<std::string, Record>& records, const std::string& key, Record record) {
  const auto it = records.find(key);
  if (it == records.end()) records.emplace(key, std::move(record));
  else if (it->second.a <= record.a) it->second = std::move(record);
}

// Takes the records of a board as the server answered a fetch into the cached content. `answeredAt` is the server's
// time of the answer (its Date header, in milliseconds since 1970, exact to the second), when it gave one. A record
// cannot have been written after the server made the answer that holds it, so a time stamp beyond that (a clock that
// was ahead, or a member's forgery) does not count for more than that:
// - a fetched record stamped later than the answer's second is kept as stamped at the answer's time (or at the time
//   of a cached record of its slot stamped within that second, which it replaces), unless the cache holds that very
//   record already, which keeps the time it was kept with;
// - a cached record stamped later than the answer's second gives way to the record the server holds for its slot.
// Otherwise each slot (and the settings) keeps the newer record, equal times replacing. Nothing is removed; the
// entity tag is left as it is.
void mergeFetchedRecords(BoardContent& into, BoardContent fetched, std::optional<std::int64_t> answeredAt);

// The notes a board shows, newest first, each with its reactions grouped; blank notes are left out. Hidden authors
// are not applied here.
std::vector<BoardNote> boardNotes(const BoardContent& content);

// A board's reaction set from typed text: distinct emoji characters in order of first appearance, at most 12.
std::vector<std::string> parseEmojiList(std::string_view text);

// Whether any scalar of the text has the Emoji property.
bool containsEmoji(std::string_view text);

// The emoji this device's author gave a note, if any.
std::optional<std::string> myReaction(std::string_view author, const BoardNote& note, const BoardContent& content,
                                      const BoardKeys& keys);

}  // namespace vosperine
