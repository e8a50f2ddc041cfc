#pragma once
// The widget program's reads and writes of the shared container: the app's board list (read only), each board's
// snapshot, and the widget's own author choices; and the refresh that fetches a board when its snapshot is old.
// Every function runs on the caller's thread; refreshSnapshot blocks for the fetch.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/BoardRecords.h"
#include "core/Uuid.h"
#include "widget/BoardSelection.h"

namespace vosperine {
class SharedStore;
namespace platform {
class ConcurrentQueue;
class SerialQueue;
}
}  // namespace vosperine

namespace vosperine::widget {

// A snapshot younger than this is shown as stored; an older one is fetched again.
inline constexpr double snapshotFreshSeconds = 600;
// The widget's fetch waits less than the app's: a widget should not sit on a board that does not answer.
inline constexpr double widgetFetchTimeout = 3.0;
inline constexpr std::string_view waitingProblem = "Waiting for the server to approve this board.";

// The app's board list, in its order; empty when it is missing or does not decode. Never writes it (not even to
// move a copy into place or a damaged list aside: that is the app's business).
std::vector<BoardConfig> storedBoards(const SharedStore& store);
// The first stored board with that id; none for no id.
std::optional<BoardConfig> boardWithID(const SharedStore& store, const std::optional<Uuid>& id);
// The first stored board that is ready (keys, a board UUID, approved).
std::optional<BoardConfig> firstReadyBoard(const SharedStore& store);

// The stored snapshot of the board, or an empty one of that board when none is stored or it does not decode.
BoardSnapshot loadSnapshot(const SharedStore& store, const Uuid& board);

// The widget's author choice for the board ("selection.<UUID>" in the shared defaults), or the empty selection.
BoardSelection loadSelection(const SharedStore& store, const Uuid& board);
void saveSelection(const SharedStore& store, const BoardSelection& selection, const Uuid& board);

// The board's snapshot, fetched first when it is due: forced, never synced, or synced 600 seconds ago or more (a
// sync time in the future counts as fresh). Only a ready board is fetched (3-second time-out); the result, with the
// error text as problem on failure, is stored, but only while the board is still in the app's list, so a board
// removed meanwhile gets no cache or snapshot back. A board waiting for approval gets the waiting text as problem;
// nothing is stored for a board that is not ready.
BoardSnapshot refreshSnapshot(const SharedStore& store, const BoardConfig& board, bool force);
// What refreshSnapshot returns when it fetches nothing (the snapshot is fresh, or the board is not ready); none when
// it would fetch.
std::optional<BoardSnapshot> snapshotWithoutFetch(const SharedStore& store, const BoardConfig& board, bool force);

// The refreshes of one process: several widgets of a board, or a timeline beside the refresh button, make one
// fetch at a time of that board; the one that waited then finds a fresh snapshot (unless it forces). Each board's
// fetches run on a thread of the board's own, so a server that does not answer holds up no other board. Any thread.
class BoardRefreshes : public std::enable_shared_from_this<BoardRefreshes> {
 public:
  explicit BoardRefreshes(std::shared_ptr<const SharedStore> store);
  ~BoardRefreshes();

  const SharedStore& store() const { return *store_; }
  // refreshSnapshot, one at a time per board. Blocking.
  BoardSnapshot refresh(const BoardConfig& board, bool force);
  // The board's snapshot for a timeline, without blocking the caller on a fetch: as stored when nothing is due;
  // else the fetch under way is joined, and a fetch made in the same `round` (a reload of every widget) is not
  // repeated, even when it failed and left the snapshot unsynced; else one fetch starts on the board's thread.
  // `done` runs there once the fetch ends, or at once on the caller's thread.
  void refreshShared(const BoardConfig& board, std::uint64_t round, std::function<void(BoardSnapshot)> done);
  // A forced refresh on the board's thread, after the fetch under way; `done` runs there.
  void refreshForced(const BoardConfig& board, std::function<void(BoardSnapshot)> done);
  // Lets every board's thread finish what it holds (a fetch ends within its time-out) and joins it; later
  // refreshes run on the caller's thread. Not from a board's thread.
  void stop();
  // Runs refresh on the queue and hands its snapshot to `done` there.
  static void runAsync(const std::shared_ptr<BoardRefreshes>& refreshes, platform::ConcurrentQueue& queue,
                       BoardConfig board, bool force, std::function<void(BoardSnapshot)> done);

 private:
  struct Lane {
    std::unique_ptr<platform::SerialQueue> queue;
    bool running = false;  // a shared fetch is under way; `waiting` get its snapshot
    std::uint64_t round = 0;
    std::optional<BoardSnapshot> result;  // of the last shared fetch, made in `round`
    std::vector<std::function<void(BoardSnapshot)>> waiting;
  };

  std::shared_ptr<std::mutex> lockOf(const Uuid& board);
  Lane& laneOf(const Uuid& board);  // under mutex_

  std::shared_ptr<const SharedStore> store_;
  std::mutex mutex_;
  std::map<Uuid, std::weak_ptr<std::mutex>> locks_;
  std::map<Uuid, Lane> lanes_;
  bool stopped_ = false;
};

}  // namespace vosperine::widget
