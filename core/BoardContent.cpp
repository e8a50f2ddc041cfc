#include "core/BoardContent.h"

#include <algorithm>

#include "core/Base64Url.h"
#include "core/Text.h"

namespace vosperine {

BoardContent BoardContent::fromJson(const Json& j) {
  json::requireObject(j, "board content");
  BoardContent content;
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
  for (const auto& [slot, record] : notes) notesJson.emplace_hint(notesJson.end(), slot, record.toJson());
  for (const auto& [slot, record] : reactions) reactionsJson.emplace_hint(reactionsJson.end(), slot, record.toJson());
  Json j = json::ObjectBuilder().add("notes", std::move(notesJson)).add("reactions", std::move(reactionsJson)).done();
  if (settings) j["settings"] = settings->toJson();
  json::putOptional(j, "etag", etag);
  return j;
}

bool operator==(const BoardContent& a, const BoardContent& b) {
  return a.settings == b.settings && a.notes == b.notes && a.reactions == b.reactions && a.etag == b.etag;
}

std::vector<BoardNote> boardNotes(const BoardContent& content) {
  std::vector<const ReactionRecord*> records;
  for (const auto& [slot, record] : content.reactions) records.push_back(&record);
  std::stable_sort(records.begin(), records.end(),
                   [](const ReactionRecord* x, const ReactionRecord* y) { return x->a < y->a; });

  // note slot + "|" + note id → emoji → names, in reaction-time order. Emoji are grouped by canonical equivalence.
  std::map<std::string, std::vector<BoardReaction>> groups;
  for (const ReactionRecord* record : records) {
    for (const auto& entry : record->r) {
      if (entry.e.empty()) continue;
      auto& group = groups[entry.s + "|" + entry.id];
      auto it = std::find_if(group.begin(), group.end(),
                             [&](const BoardReaction& reaction) { return textEquals(reaction.emoji, entry.e); });
      if (it == group.end()) group.push_back({entry.e, {record->name}});
      else it->names.push_back(record->name);
    }
  }

  std::vector<BoardNote> notes;
  for (const auto& [slot, record] : content.notes) {
    if (trimmedWhitespaceAndNewlines(record.t).empty()) continue;
    BoardNote note{record.name, record.t, Date::fromUnixSeconds(static_cast<double>(record.a) / 1000.0), slot,
                   record.id, std::nullopt};
    if (auto group = groups.find(slot + "|" + record.id); group != groups.end() && !group->second.empty()) {
      std::vector<BoardReaction> reactions = group->second;
      std::stable_sort(reactions.begin(), reactions.end(), [](const BoardReaction& x, const BoardReaction& y) {
        if (x.names.size() != y.names.size()) return x.names.size() > y.names.size();
        return textLess(x.emoji, y.emoji);
      });
      note.reactions = std::move(reactions);
    }
    notes.push_back(std::move(note));
  }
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
    const bool ascii = (scalars.size() == 1 && scalars[0] < 0x80) || character == "\r\n";
    if (ascii) continue;
    if (!scalars.empty() && isUnicodeWhiteSpace(scalars[0])) continue;
    if (!containsEmoji(character)) continue;
    if (containsText(result, character)) continue;
    result.push_back(character);
  }
  if (result.size() > 12) result.resize(12);
  return result;
}

std::optional<std::string> myReaction(std::string_view author, const BoardNote& note, const BoardContent& content,
                                      const BoardKeys& keys) {
  std::string name;
  try {
    name = checkedName(author);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto record = content.reactions.find(base64urlEncode(keys.slotID(name, BoardKeys::SlotKind::reaction)));
  if (record == content.reactions.end() || !note.slot || !note.noteID) return std::nullopt;
  for (const auto& entry : record->second.r)
    if (entry.s == *note.slot && entry.id == *note.noteID) return entry.e;
  return std::nullopt;
}

}  // namespace vosperine
