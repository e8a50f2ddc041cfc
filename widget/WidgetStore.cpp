/*
 * Reads boards, snapshots and author choices from the shared container, with an empty value
 * standing in for a stored snapshot or choice that does not decode, and fetches a board when its
 * snapshot is due. snapshotWithoutFetch decides whether a fetch is needed, refreshSnapshot makes
 * it and stores the result, and BoardRefreshes runs that one at a time per board and shares one
 * result among callers. Two locks divide the work: mutex_ guards the maps and lanes for short
 * moments, while a board's own mutex is held through its whole refresh.
 */
#include "widget/WidgetStore.h"

#include <algorithm>

#include "core/BoardContent.h"
#include "core/SharedStore.h"
#include "platform/ConcurrentQueue.h"
#include "platform/SerialQueue.h"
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
  // The list is this call's own copy and lives until the loop ends, so the match can be moved out
  // of it.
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
    // The text is made before the write, so a choice that cannot be encoded leaves the stored one
    // as it was.
    return;
  }
  store.sharedDefaults().setData(selectionKey(board), bytesOf(text));
}

std::optional<BoardSnapshot> snapshotWithoutFetch(const SharedStore& store, const BoardConfig& board, bool force) {
  BoardSnapshot snapshot = loadSnapshot(store, board.id);
  snapshot.board = board.id;
  // Synced 599 seconds ago returns here, 600 goes on. Forcing skips only this test: a board that
  // is not ready is still not fetched.
  if (!force && snapshot.syncedAt && Date::now().secondsSince(*snapshot.syncedAt) < snapshotFreshSeconds)
    return snapshot;
  if (!board.isReady()) {
    snapshot.problem = board.isWaiting() ? std::string(waitingProblem) : "";
    return snapshot;
  }
  return std::nullopt;
}

BoardSnapshot refreshSnapshot(const SharedStore& store, const BoardConfig& board, bool force) {
  // Checked again even when the caller has just done so: one that waited for the board's lock
  // finds here what the previous holder stored.
  if (auto stored = snapshotWithoutFetch(store, board, force)) return std::move(*stored);
  BoardSnapshot snapshot = loadSnapshot(store, board.id);
  snapshot.board = board.id;

  try {
    const BoardContent content =
        loadBoardContent(store, board, widgetFetchTimeout, [&] { return stillListed(store, board.id); });
    snapshot.notes = board.unmutedNotes(boardNotes(content));
    snapshot.syncedAt = Date::now();
    snapshot.problem = "";
  } catch (const std::exception& error) {
    // Notes and sync time stay those of the last success. A snapshot synced 700 seconds ago is
    // still 700 seconds old after a failure, so the next refresh tries again.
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
  // An entry expires only when no caller holds or waits for its mutex, so dropping it cannot leave
  // two callers on different mutexes for one board.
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
  // Declared before the guard so that it is destroyed after it: the map holds only a weak
  // reference, and the mutex must outlive its unlocking.
  const auto boardLock = lockOf(board.id);
  std::lock_guard lock(*boardLock);
  return refreshSnapshot(*store_, board, force);
}

BoardRefreshes::BoardRefreshes(std::shared_ptr<const SharedStore> store) : store_(std::move(store)) {}

BoardRefreshes::~BoardRefreshes() = default;

// Callers check stopped_ first, since a lane emptied by stop() would get a new thread here.
BoardRefreshes::Lane& BoardRefreshes::laneOf(const Uuid& board) {
  Lane& lane = lanes_[board];
  if (!lane.queue) lane.queue = std::make_unique<platform::SerialQueue>("vosperine.fetch");
  return lane;
}

void BoardRefreshes::refreshShared(const BoardConfig& board, std::uint64_t round,
                                   std::function<void(BoardSnapshot)> done) {
  // Joining a fetch, or taking the round's result, needs no look at the stored snapshot.
  const auto joined = [&](std::unique_lock<std::mutex>& lock) {
    // Needs mutex_ held. True means `done` was called or handed over and the caller must return;
    // false leaves `done` unmoved for later use.
    const auto found = lanes_.find(board.id);
    if (found == lanes_.end()) return false;
    Lane& lane = found->second;
    // A running fetch is joined whatever its round: a request of round 5 takes the result of a
    // fetch begun in round 4.
    if (lane.running) {
      lane.waiting.push_back(std::move(done));
      return true;
    }
    if (lane.round != round || !lane.result) return false;
    BoardSnapshot result = *lane.result;
    // `done` runs unlocked, because it may call back into this object and the mutex is not
    // recursive.
    lock.unlock();
    done(std::move(result));
    return true;
  };
  {
    std::unique_lock lock(mutex_);
    if (joined(lock)) return;
  }
  if (auto stored = snapshotWithoutFetch(*store_, board, false)) return done(std::move(*stored));

  std::unique_lock lock(mutex_);
  // The store was read without the lock, so another caller may have started or finished a fetch
  // meanwhile.
  if (joined(lock)) return;
  if (stopped_) {
    // refresh takes mutex_ itself, in lockOf, and would deadlock if it were still held.
    lock.unlock();
    return done(refresh(board, false));
  }
  Lane& lane = laneOf(board.id);
  lane.running = true;
  lane.round = round;
  lane.result.reset();
  lane.waiting.push_back(std::move(done));
  // The weak pointer keeps a queued job from extending the object's life; if the object is gone,
  // the waiting callbacks are not called.
  lane.queue->async([weak = weak_from_this(), board, round] {
    const auto self = weak.lock();
    if (!self) return;
    // Not forced, so a forced refresh that ran just before on this thread can spare the fetch.
    BoardSnapshot result = self->refresh(board, false);
    std::vector<std::function<void(BoardSnapshot)>> waiting;
    {
      std::lock_guard lock(self->mutex_);
      Lane& lane = self->lanes_[board.id];
      lane.running = false;
      if (lane.round == round) lane.result = result;
      // Cleared, recorded and taken under one lock: a caller either joined before this or sees the
      // finished lane, and no callback is left behind.
      waiting.swap(lane.waiting);
    }
    for (auto& done : waiting) done(result);
  });
}

void BoardRefreshes::refreshForced(const BoardConfig& board, std::function<void(BoardSnapshot)> done) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return done(refresh(board, true));
  }
  // The lane is not marked running, so shared requests do not join this refresh; their fetch
  // queues behind it.
  laneOf(board.id).queue->async([weak = weak_from_this(), board, done = std::move(done)] {
    if (const auto self = weak.lock()) done(self->refresh(board, true));
  });
}

void BoardRefreshes::stop() {
  std::vector<std::unique_ptr<platform::SerialQueue>> queues;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [board, lane] : lanes_) queues.push_back(std::move(lane.queue));
  }
  // Done without mutex_, which the remaining jobs need in order to finish; joining them under it
  // would deadlock.
  queues.clear();  // each runs what it holds (a fetch ends within its time-out), then its thread is joined
}

void BoardRefreshes::runAsync(const std::shared_ptr<BoardRefreshes>& refreshes, platform::ConcurrentQueue& queue,
                              BoardConfig board, bool force, std::function<void(BoardSnapshot)> done) {
  // Holds a strong reference, so the object lives until the job has run; the board's mutex still
  // keeps it apart from fetches on the board's thread.
  queue.async([refreshes, board = std::move(board), force, done = std::move(done)] {
    done(refreshes->refresh(board, force));
  });
}

}  // namespace vosperine::widget
