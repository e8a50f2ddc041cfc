#pragma once
// Boards as people use them: every author has written a note and reacted to one, on the real server.
#include <string>
#include <vector>

#include "core/BoardContent.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "sync/SlotSync.h"
#include "support/TestBoards.h"

namespace vosperine::bench {

// Writes a note by each of `authors` authors ("Author 0" first) and one reaction of each: two slots per author.
inline void fillWithAuthors(const SharedStore& store, const BoardConfig& board, int authors) {
  for (int i = 0; i < authors; ++i) {
    const BoardConfig writer = test::sameBoardAs(board, "Author " + std::to_string(i));
    postNote(store, "Note of author " + std::to_string(i) + ": out until Thursday, back on Friday morning.", writer);
  }
  const std::vector<BoardNote> notes = boardNotes(loadBoardContent(store, board, 8));
  for (int i = 0; i < authors; ++i) {
    BoardConfig reader = board;
    reader.author = "Author " + std::to_string(i);
    setReaction(store, defaultReactions()[static_cast<std::size_t>(i) % 6], notes[static_cast<std::size_t>(i) % notes.size()],
                reader);
  }
}

}  // namespace vosperine::bench
