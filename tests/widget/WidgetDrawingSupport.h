#pragma once
// Boards, notes and entries for the drawing tests, and the widget pictures they save for a person to look at.
#include <QDir>
#include <QString>
#include <string>
#include <vector>

#include "support/TestBoards.h"
#include "widget/BoardEntry.h"
#include "widget/RenderCommand.h"

namespace vosperine::widget::test {

// A board that is ready as far as this device can tell (no server needed: nothing is fetched).
inline BoardConfig readyBoard() {
  BoardConfig board;
  board.name = "Kitchen";
  board.author = "Ann";
  board.setKeys(vosperine::test::freshBoardKeys());
  board.boardID = Uuid::random().lowercase();
  board.approved = true;
  return board;
}

// The same, still waiting for the server's approval.
inline BoardConfig waitingBoard() {
  BoardConfig board = readyBoard();
  board.approved = false;
  return board;
}

inline BoardNote note(const std::string& author, const std::string& text, Date at,
                      std::vector<BoardReaction> reactions = {}) {
  BoardNote result;
  result.author = author;
  result.text = text;
  result.at = at;
  if (!reactions.empty()) result.reactions = std::move(reactions);
  return result;
}

// Eight authors' notes, newest first, of the hard kinds: long single words, emoji only, no-break spaces, reactions,
// names of 64 bytes, line breaks. `shift` rotates which author writes which text.
inline std::vector<BoardNote> hardNotes(Date now, int count, int shift = 0) {
  const std::vector<std::string> authors{
      "Tobiah",
      "Nell",
      std::string(64, 'W'),
      "Jörg",
      "Léona Åsa Maximiliane",
      "Ååååååååååååååååååååååååååååååå" "a",  // 31 two-byte letters and one: 63 bytes
      "🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺",            // 16 four-byte emoji: 64 bytes
      "Ivo"};
  const std::vector<std::string> texts{
      "Beers at five, meet downstairs 🍺",
      "Pneumonoultramicroscopicsilicovolcanoconiosis",
      "🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲🍲",
      "Keys\u00A0are\u00A0under\u00A0the\u00A0mat\u00A0until\u00A0Sunday\u00A0evening\u00A0at\u00A0the\u00A0latest",
      "Who took the big pot? I need it on Saturday 🍲 and again on Sunday for the soup, then you may have it back.",
      "on my way",
      "Plants watered.\nThe basil is not going to make it.\nSorry.",
      "❤️",
  };
  std::vector<BoardNote> notes;
  for (int i = 0; i < count; ++i) {
    const auto k = size_t((i + shift) % 8);
    std::vector<BoardReaction> reactions;
    if (k % 3 == 0) reactions = {{"👍", {"a"}}, {"🎉", {"a", "b", "c"}}, {"❤️", {"a", "b"}}};
    notes.push_back(note(authors[size_t(i)], texts[k], now.addingSeconds(-(120.0 + 700.0 * i * i)), reactions));
  }
  return notes;
}

inline BoardEntry entryWith(std::vector<BoardNote> notes, Date now, std::optional<BoardConfig> board = readyBoard()) {
  BoardEntry entry;
  entry.date = now;
  entry.board = std::move(board);
  entry.snapshot.board = entry.board ? std::optional<Uuid>(entry.board->id) : std::nullopt;
  entry.snapshot.notes = std::move(notes);
  entry.snapshot.syncedAt = now.addingSeconds(-240);
  return entry;
}

// Saves the scene as a PNG (twice the logical size) under $VOSPERINE_SCREENSHOTS.
inline void saveWidgetPicture(const WidgetScene& scene, const std::string& name) {
  const QString folder = qEnvironmentVariable("VOSPERINE_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  sceneImage(scene, 2).save(folder + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace vosperine::widget::test
