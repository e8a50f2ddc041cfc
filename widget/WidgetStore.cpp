#include "widget/WidgetStore.h"

#include <algorithm>

#include "core/BoardContent.h"
#include "core/SharedStore.h"
#include "platform/ConcurrentQueue.h"
#include "sync/SlotSync.h"

namespace vosperine::widget {

namespace {

std::string snapshotItem(const Uuid& board) { return "snapshot." + board.text(); }
std::string selectionKey(const Uuid& board) { return "selection." + board.text(); }

bool stillListed(const SharedStore& store, const Uuid& board) {
  const auto loaded = store.loadBoards(ItemAccess::readOnly);
  return std::any_of(loaded.records.begin(), loaded.records.end(),
                     [&](const BoardConfig& listed) { return listed.id == board; });
}

}  // namespace

std::vector<BoardConfig> storedBoards(const SharedStore& store) {
  return store.loadBoards(ItemAccess::readOnly).records;
}

std::optional<BoardConfig> boardWithID(const SharedStore& store, const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  for (auto& board : storedBoards(store))
    if (board.id == *id) return std::move(board);
  return std::nullopt;
}

std::optional<BoardConfig> firstReadyBoard(const SharedStore& store) {
  for (auto& board : storedBoards(store))
    if (board.isReady()) return std::move(board);
  return std::nullopt;
}

BoardSnapshot loadSnapshot(const SharedStore& store, const Uuid& board) {
  BoardSnapshot empty;
  empty.board = board;
  const auto bytes = store.readShared(snapshotItem(board));
  if (!bytes) return empty;
  try {
    return BoardSnapshot::fromJson(json::parse(textOf(*bytes)));
  } catch (const std::exception&) {
    return empty;
  }
}

BoardSelection loadSelection(const SharedStore& store, const Uuid& board) {
  const auto bytes = store.sharedDefaults().data(selectionKey(board));
  if (!bytes) return BoardSelection::empty();
  try {
    return BoardSelection::fromJson(json::parse(textOf(*bytes)));
  } catch (const std::exception&) {
    return BoardSelection::empty();
  }
}

void saveSelection(const SharedStore& store, const BoardSelection& selection, const Uuid& board) {
  std::string text;
  try {
    text = json::dump(selection.toJson());
  } catch (const std::exception&) {
    return;
  }
  store.sharedDefaults().setData(selectionKey(board), bytesOf(text));
}

BoardSnapshot refreshSnapshot(const SharedStore& store, const BoardConfig& board, bool force) {
  BoardSnapshot snapshot = loadSnapshot(store, board.id);
  snapshot.board = board.id;
  if (!force && snapshot.syncedAt && Date::now().secondsSince(*snapshot.syncedAt) < snapshotFreshSeconds)
    return snapshot;

  if (!board.isReady()) {
    snapshot.problem = board.isWaiting() ? std::string(waitingProblem) : "";
    return snapshot;
  }

  try {
    const BoardContent content =
        loadBoardContent(store, board, widgetFetchTimeout, [&] { return stillListed(store, board.id); });
    snapshot.notes = board.unmutedNotes(boardNotes(content));
    snapshot.syncedAt = Date::now();
    snapshot.problem = "";
  } catch (const std::exception& error) {
    snapshot.problem = error.what();
    snapshot.live = false;
  }

  // The app may have dropped the board while the fetch ran: a snapshot written now would outlive it.
  if (!stillListed(store, board.id)) return snapshot;
  try {
    store.writeShared(bytesOf(json::dump(snapshot.toJson())), snapshotItem(board.id));
  } catch (const std::exception&) {
    // Not encodable (ill-formed text in a note): shown, not stored.
  }
  return snapshot;
}

std::shared_ptr<std::mutex> BoardRefreshes::lockOf(const Uuid& board) {
  std::lock_guard lock(mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& weak = locks_[board];
  auto strong = weak.lock();
  if (!strong) {
    strong = std::make_shared<std::mutex>();
    weak = strong;
  }
  return strong;
}

BoardSnapshot BoardRefreshes::refresh(const BoardConfig& board, bool force) {
  const auto boardLock = lockOf(board.id);
  std::lock_guard lock(*boardLock);
  return refreshSnapshot(*store_, board, force);
}

void BoardRefreshes::runAsync(const std::shared_ptr<BoardRefreshes>& refreshes, platform::ConcurrentQueue& queue,
                              BoardConfig board, bool force, std::function<void(BoardSnapshot)> done) {
  queue.async([refreshes, board = std::move(board), force, done = std::move(done)] {
    done(refreshes->refresh(board, force));
  });
}

}  // namespace vosperine::widget
