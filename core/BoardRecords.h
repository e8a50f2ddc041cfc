#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BoardKeys.h"
#include "platform/Date.h"
#include "core/Json.h"
#include "core/Uuid.h"

namespace vosperine {

// One emoji with the names of those who gave it, in reaction-time order.
struct BoardReaction {
  std::string emoji;
  std::vector<std::string> names;

  static BoardReaction fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const BoardReaction&, const BoardReaction&);
};

// One author's current note as a board shows it (built only from a board's content).
struct BoardNote {
  std::string author;
  std::string text;
  Date at;
  std::optional<std::string> slot;
  std::optional<std::string> noteID;
  std::optional<std::vector<BoardReaction>> reactions;  // absent when there are none

  static BoardNote fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const BoardNote&, const BoardNote&);
};

// What the widget shows of a board.
struct BoardSnapshot {
  std::optional<Uuid> board;
  std::vector<BoardNote> notes;
  std::optional<Date> syncedAt;
  bool live = false;
  std::string problem;

  static BoardSnapshot fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const BoardSnapshot&, const BoardSnapshot&);
};

// One board as this device keeps it. symk and boardKey are secrets: the shared store keeps them in the secret
// store, never in the stored list.
struct BoardConfig {
  Uuid id = Uuid::random();
  std::string name;
  std::string author;
  std::optional<std::vector<std::string>> muted;  // sorted, no repeats, absent rather than empty
  std::optional<std::string> symk;
  std::optional<std::string> boardKey;
  std::optional<std::string> boardID;
  std::optional<Uuid> server;  // absent: the default server
  std::optional<std::string> staleAuthor;
  std::optional<bool> approved;
  std::optional<std::vector<std::string>> emoji;  // absent: the default reactions
  std::optional<Date> added;

  std::string displayName() const;
  // Derived once per key material in the process and kept; absent for anything missing, undecodable or of the
  // wrong size.
  std::optional<BoardKeys> boardKeys() const;
  bool isReady() const;
  bool isWaiting() const;
  bool canPost() const;
  void setKeys(const BoardKeys& keys);
  void setMuted(std::string_view authorName, bool mute);
  std::vector<BoardNote> unmutedNotes(const std::vector<BoardNote>& notes) const;

  static BoardConfig fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const BoardConfig&, const BoardConfig&);
};

// A name to suggest as author: the account's full name, else the computer's name, else "".
std::string defaultUserName();

}  // namespace vosperine

template <>
struct std::hash<vosperine::BoardReaction> {
  std::size_t operator()(const vosperine::BoardReaction& reaction) const;
};
