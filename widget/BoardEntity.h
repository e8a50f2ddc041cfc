#pragma once
// The boards a widget can be set to, as its configuration offers them, and the configuration itself.
#include <optional>
#include <string>
#include <vector>

#include "core/BoardRecords.h"

namespace vosperine {
class SharedStore;
}

namespace vosperine::widget {

// One board as the configuration lists it ("Board").
struct BoardEntity {
  std::string id;      // the board's uppercase UUID text
  std::string name;    // its display name
  std::string detail;  // its status line: "not set up", "waiting for approval", the author, or the server's host

  static BoardEntity of(const BoardConfig& board, const SharedStore& store);
  friend bool operator==(const BoardEntity&, const BoardEntity&) = default;
};

// The configuration of every placed widget ("Choose a board"): the chosen board, if any. Only its id is read.
struct SelectBoardIntent {
  std::optional<BoardEntity> board;
};

// Lists and resolves boards from the app's stored list (read only; an unreadable list answers empty).
class BoardEntityQuery {
 public:
  explicit BoardEntityQuery(const SharedStore& store) : store_(store) {}

  // The boards whose UUID text equals one of the identifiers exactly (uppercase), in stored order.
  std::vector<BoardEntity> entities(const std::vector<std::string>& identifiers) const;
  // The ready boards, in stored order: what a widget's board menu offers.
  std::vector<BoardEntity> suggestedEntities() const;
  // The board a newly placed widget starts with: the first ready board.
  std::optional<BoardEntity> defaultResult() const;

 private:
  const SharedStore& store_;
};

}  // namespace vosperine::widget
