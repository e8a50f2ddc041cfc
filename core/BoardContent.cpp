/*
 * Reads and writes a board's content as JSON, merges a server's answer into a cached copy, and
 * derives from the records what a reader sees. Records sit in maps keyed by slot, and each carries
 * its write time in milliseconds, which decides both the merge and the order of notes. Reactions
 * are stored apart from notes, one record per slot, and are joined to a note by its slot and id
 * only when the list of notes is built. The JSON text has a direct writer beside the document
 * form, and the two must agree on keys and order.
 */
#include "core/BoardContent.h"

#include <algorithm>

#include "core/Base64Url.h"
#include "core/Text.h"

namespace vosperine {

BoardContent BoardContent::fromJson(const Json& j) {
  json::requireObject(j, "board content");
  BoardContent content;
  // Settings may be missing, and then stay unset.
  if (const Json* settings = json::optionalObjectField(j, "settings"))
    content.settings = SettingsRecord::fromJson(*settings);
  for (const auto& [slot, record] : json::requireObjectField(j, "notes").items())
    content.notes.emplace(slot, NoteRecord::fromJson(record));
  for (const auto& [slot, record] : json::requireObjectField(j, "reactions").items())
    content.reactions.emplace(slot, ReactionRecord::fromJson(record));
  content.etag = json::optionalString(j, "etag");
  return content;
}

Json BoardContent::toJson() const {
  Json::object_t notesJson, reactionsJson;
  // The map is walked in key order, so each slot belongs at the end and the hint spares a search.
  for (const auto& [slot, record] : notes) notesJson.emplace_hint(notesJson.end(), slot, record.toJson());
  for (const auto& [slot, record] : reactions) reactionsJson.emplace_hint(reactionsJson.end(), slot, record.toJson());
  Json j = json::ObjectBuilder().add("notes", std::move(notesJson)).add("reactions", std::move(reactionsJson)).done();
  if (settings) j["settings"] = settings->toJson();
  json::putOptional(j, "etag", etag);
  return j;
}

namespace {

// Writes records as json::dump writes their JSON: keys in sorted order, no white space, strings with only '"', '\'
// and control characters escaped. Text that is not valid UTF-8 marks the writing failed.
class ContentWriter {
 public:
  std::string out;
  // Once set, `out` is no longer valid JSON: string() stops before its closing quote while the
  // callers carry on. The text must then be thrown away.
  bool failed = false;

  // The members follow the alphabet: etag, notes, reactions, settings. Only the optional etag can
  // come before the notes, so it brings its own comma and "notes" is written without one.
  void write(const BoardContent& content) {
    out += '{';
    if (content.etag) {
      member("etag");
      string(*content.etag);
      out += ',';
    }
    member("notes");
    records(content.notes);
    key("reactions");
    records(content.reactions);
    if (content.settings) {
      key("settings");
      write(*content.settings);
    }
    out += '}';
  }

 private:
  template <class Record>
  void records(const std::map<std::string, Record>& records) {
    out += '{';
    bool first = true;
    for (const auto& [slot, record] : records) {
      if (!first) out += ',';
      first = false;
      string(slot);
      out += ':';
      write(record);
    }
    out += '}';
  }

  void write(const NoteRecord& note) {
    // The first key brings the opening brace, the others a comma. The keys are sorted by hand, so
    // a new field must be put at its alphabetical place here as well as in the record's toJson.
    key("a", '{');
    integer(note.a);
    key("id");
    string(note.id);
    key("k");
    string(note.k);
    key("name");
    string(note.name);
    key("t");
    string(note.t);
    out += '}';
  }

  void write(const ReactionRecord& reaction) {
    key("a", '{');
    integer(reaction.a);
    key("k");
    string(reaction.k);
    key("name");
    string(reaction.name);
    key("r");
    out += '[';
    // Entries keep the record's order; only object keys are sorted.
    for (std::size_t i = 0; i < reaction.r.size(); ++i) {
      const ReactionEntry& entry = reaction.r[i];
      if (i > 0) out += ',';
      key("e", '{');
      string(entry.e);
      key("id");
      string(entry.id);
      key("s");
      string(entry.s);
      out += '}';
    }
    out += "]}";
  }

  void write(const SettingsRecord& settings) {
    key("a", '{');
    integer(settings.a);
    key("emoji");
    out += '[';
    for (std::size_t i = 0; i < settings.emoji.size(); ++i) {
      if (i > 0) out += ',';
      string(settings.emoji[i]);
    }
    out += ']';
    key("k");
    string(settings.k);
    key("name");
    string(settings.name);
    out += '}';
  }

  // A key (plain ASCII) and its colon.
  void member(std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
  }
  // The same after what comes before it: a comma between members, or the object's brace.
  void key(std::string_view name, char before = ',') {
    out += before;
    member(name);
  }

  void integer(std::int64_t value) { out += std::to_string(value); }

  void string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // `run` is the first byte not yet copied. Plain characters only move `at`, so whole stretches
    // are appended at once: for a"b the quote appends "a", then its escape, and the end appends
    // "b".
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c >= 0x80) {
        // A multi-byte character is stepped over whole and copied unescaped with its stretch.
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
          failed = true;
          return;
        }
        at += length;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++at;
        continue;
      }
      out.append(text.substr(run, at - run));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      run = ++at;
    }
    out.append(text.substr(run));
    out += '"';
  }
};

}  // namespace

std::string BoardContent::jsonText() const {
  ContentWriter writer;
  writer.write(*this);
  // The document's own writer throws the error that text which is not UTF-8 gets.
  if (writer.failed) return json::dump(toJson());
  // `out` is a member, not a local variable, so without the move the return would copy the whole
  // text.
  return std::move(writer.out);
}

bool operator==(const BoardContent& a, const BoardContent& b) {
  // The etag counts too: equal records under different etags are different contents.
  return a.settings == b.settings && a.notes == b.notes && a.reactions == b.reactions && a.etag == b.etag;
}

namespace {

// The Date header names a whole second: the answer was made within the second after it.
constexpr std::int64_t answerDateResolution = 1000;

// Whether two records are one write, kept with different times.
template <class Record>
bool sameWrite(const Record& cached, Record fetched) {
  // `fetched` is a copy, so evening out the time here leaves the caller's record alone.
  fetched.a = cached.a;
  return fetched == cached;
}

// The fetched record to put in place of the cached one (none for its slot), or nothing when the cached one stays.
template <class Record>
std::optional<Record> fetchedToKeep(const Record* cached, Record fetched, std::optional<std::int64_t> answeredAt) {
  // A time more than a second past the answer cannot be right by the server's clock. For an answer
  // at 5000, 6000 still passes and 6001 does not. Without an answer time nothing is beyond, and
  // the records' own times decide alone.
  const auto beyondTheAnswer = [&](const Record& record) {
    return answeredAt && record.a > *answeredAt + answerDateResolution;
  };
  const bool cachedBeyond = cached && beyondTheAnswer(*cached);
  if (beyondTheAnswer(fetched)) {
    // The cached record is this same write, already given a believable time. Taking it again would
    // move its time forward with every later answer.
    if (cached && !cachedBeyond && sameWrite(*cached, fetched)) return std::nullopt;
    // At the answer's time; or, when the cache holds a record stamped within the answer's second, at that record's
    // time: the Date cannot tell them apart, and the server held the fetched one when it answered.
    fetched.a = cached && !cachedBeyond ? std::max(*answeredAt, cached->a) : *answeredAt;
  }
  // The later time wins and a tie goes to the fetched record. A cached record beyond the answer
  // loses even to an older one: cached 7000 gives way to fetched 5500, while cached 5800 stays.
  if (!cached || cachedBeyond || cached->a <= fetched.a) return fetched;
  return std::nullopt;
}

template <class Record>
void takeFetched(std::map<std::string, Record>& into, std::map<std::string, Record>& fetched,
                 std::optional<std::int64_t> answeredAt) {
  // Slots that the answer lacks stay in the cache: merging adds and replaces but removes nothing.
  // The fetched records are moved from and must not be used afterwards.
  for (auto& [key, record] : fetched) {
    const auto cached = into.find(key);
    auto kept = fetchedToKeep(cached == into.end() ? nullptr : &cached->second, std::move(record), answeredAt);
    if (kept) into.insert_or_assign(key, std::move(*kept));
  }
}

}  // namespace

// The etag of `into` is left as it was; only settings, notes and reactions are merged.
void mergeFetchedRecords(BoardContent& into, BoardContent fetched, std::optional<std::int64_t> answeredAt) {
  if (fetched.settings) {
    auto kept = fetchedToKeep(into.settings ? &*into.settings : nullptr, std::move(*fetched.settings), answeredAt);
    if (kept) into.settings = std::move(*kept);
  }
  takeFetched(into.notes, fetched.notes, answeredAt);
  takeFetched(into.reactions, fetched.reactions, answeredAt);
}

std::vector<BoardNote> boardNotes(const BoardContent& content) {
  std::vector<const ReactionRecord*> records;
  for (const auto& [slot, record] : content.reactions) records.push_back(&record);
  // Oldest first, so the names under an emoji stand in the order of their records' times. Equal
  // times keep slot order, which makes the result repeatable.
  std::stable_sort(records.begin(), records.end(),
                   [](const ReactionRecord* x, const ReactionRecord* y) { return x->a < y->a; });

  // note slot + "|" + note id → emoji → names, in reaction-time order. Emoji are grouped by canonical equivalence.
  std::map<std::string, std::vector<BoardReaction>> groups;
  for (const ReactionRecord* record : records) {
    for (const auto& entry : record->r) {
      if (entry.e.empty()) continue;
      // The note's id is part of the key, so a reaction to an earlier note in the same slot does
      // not show on the one that replaced it.
      auto& group = groups[entry.s + "|" + entry.id];
      auto it = std::find_if(group.begin(), group.end(),
                             [&](const BoardReaction& reaction) { return textEquals(reaction.emoji, entry.e); });
      // The first spelling met stands for the group; equivalent ones add only their names.
      if (it == group.end()) group.push_back({entry.e, {record->name}});
      else it->names.push_back(record->name);
    }
  }

  std::vector<BoardNote> notes;
  for (const auto& [slot, record] : content.notes) {
    // A note of nothing but white space is left out, and its reactions with it.
    if (trimmedWhitespaceAndNewlines(record.t).empty()) continue;
    // Milliseconds become seconds with the fraction kept: 1500 gives 1.5.
    BoardNote note{record.name, record.t, Date::fromUnixSeconds(static_cast<double>(record.a) / 1000.0), slot,
                   record.id, std::nullopt};
    if (auto group = groups.find(slot + "|" + record.id); group != groups.end() && !group->second.empty()) {
      std::vector<BoardReaction> reactions = group->second;
      std::stable_sort(reactions.begin(), reactions.end(), [](const BoardReaction& x, const BoardReaction& y) {
        // The emoji with the most names comes first; ties go by text order, not by who reacted
        // first.
        if (x.names.size() != y.names.size()) return x.names.size() > y.names.size();
        return textLess(x.emoji, y.emoji);
      });
      note.reactions = std::move(reactions);
    }
    notes.push_back(std::move(note));
  }
  // Newest first, with notes of the same time left in slot order.
  std::stable_sort(notes.begin(), notes.end(), [](const BoardNote& x, const BoardNote& y) { return x.at > y.at; });
  return notes;
}

bool containsEmoji(std::string_view text) {
  for (char32_t scalar : unicodeScalars(text))
    if (hasEmojiProperty(scalar)) return true;
  return false;
}

std::vector<std::string> parseEmojiList(std::string_view text) {
  std::vector<std::string> result;
  for (const std::string& character : graphemeClusters(text)) {
    const std::vector<char32_t> scalars = unicodeScalars(character);
    // Unicode counts digits, "#" and "*" as emoji, so a lone "1" must be dropped before the emoji
    // test. A keycap "1" has further scalars and passes on. "\r\n" is one cluster of two scalars,
    // so it needs its own check.
    const bool ascii = (scalars.size() == 1 && scalars[0] < 0x80) || character == "\r\n";
    if (ascii) continue;
    if (!scalars.empty() && isUnicodeWhiteSpace(scalars[0])) continue;
    if (!containsEmoji(character)) continue;
    if (containsText(result, character)) continue;
    result.push_back(character);
  }
  // Cut after filtering, so skipped characters and repeats take none of the 12 places; the first
  // ones win.
  if (result.size() > 12) result.resize(12);
  return result;
}

std::optional<std::string> myReaction(std::string_view author, const BoardNote& note, const BoardContent& content,
                                      const BoardKeys& keys) {
  std::string name;
  try {
    // A name that fails the check has no slot to look up, so the answer is no reaction rather than
    // an error.
    name = checkedName(author);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The slot is computed from the name and keys, so the record is found by key without comparing
  // names. It must be encoded just as the map's keys are, or nothing matches.
  const auto record = content.reactions.find(base64urlEncode(keys.slotID(name, BoardKeys::SlotKind::reaction)));
  if (record == content.reactions.end() || !note.slot || !note.noteID) return std::nullopt;
  // The first entry for this very note counts, matched by slot and id as in boardNotes.
  for (const auto& entry : record->second.r)
    if (entry.s == *note.slot && entry.id == *note.noteID) return entry.e;
  return std::nullopt;
}

}  // namespace vosperine
