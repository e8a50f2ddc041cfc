/*
 * Turns the stored boards into the choices of a widget's configuration. The queries read the list
 * from the store at the time of the call and pass what they keep to BoardEntity::of, which adds
 * the status line.
 */
#include "widget/BoardEntity.h"

#include <algorithm>

#include "core/BoardStatusLine.h"
#include "widget/WidgetStore.h"

namespace vosperine::widget {

BoardEntity BoardEntity::of(const BoardConfig& board, const SharedStore& store) {
  return {board.id.text(), board.displayName(), boardStatusLine(board, store)};
}

std::vector<BoardEntity> BoardEntityQuery::entities(const std::vector<std::string>& identifiers) const {
  std::vector<BoardEntity> out;
  // Walking the stored boards, not the identifiers, gives the stored order, skips unknown
  // identifiers silently and does not repeat a board for a repeated identifier.
  for (const auto& board : storedBoards(store_)) {
    const std::string id = board.id.text();
    if (std::find(identifiers.begin(), identifiers.end(), id) != identifiers.end())
      out.push_back(BoardEntity::of(board, store_));
  }
  return out;
}

std::vector<BoardEntity> BoardEntityQuery::suggestedEntities() const {
  std::vector<BoardEntity> out;
  for (const auto& board : storedBoards(store_))
    if (board.isReady()) out.push_back(BoardEntity::of(board, store_));
  return out;
}

std::optional<BoardEntity> BoardEntityQuery::defaultResult() const {
  if (const auto board = firstReadyBoard(store_)) return BoardEntity::of(*board, store_);
  return std::nullopt;
}

}  // namespace vosperine::widget
