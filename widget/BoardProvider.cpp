/*
 * Chooses a widget's board and builds the entries it shows, from the store alone for a quick
 * snapshot or after a refresh for a timeline. A timeline repeats one snapshot under several dates,
 * so that the age labels can move on without new data.
 */
#include "widget/BoardProvider.h"

#include <algorithm>

#include "core/SharedStore.h"

namespace vosperine::widget {

namespace {

BoardEntry boardlessEntry(Date now) {
  BoardEntry entry;
  entry.date = now;
  entry.snapshot = emptySnapshot();
  entry.selection = BoardSelection::empty();
  return entry;
}

}  // namespace

BoardEntry BoardProvider::placeholder() const { return placeholderEntry(Date::now()); }

std::optional<BoardConfig> BoardProvider::boardForIntent(const SelectBoardIntent& configuration) const {
  if (configuration.board) {
    // The configuration may hold an old copy of the board, so its id is looked up in the store and
    // the stored board is used.
    if (const auto id = Uuid::parse(configuration.board->id))
      if (auto board = boardWithID(refreshes_->store(), id)) return board;
  }
  return firstReadyBoard(refreshes_->store());
}

BoardEntry BoardProvider::snapshot(const SelectBoardIntent& configuration, bool isPreview) const {
  const auto board = boardForIntent(configuration);
  if (!board) return isPreview ? placeholder() : boardlessEntry(Date::now());
  BoardEntry entry;
  entry.date = Date::now();
  entry.snapshot = loadSnapshot(refreshes_->store(), board->id);
  entry.selection = loadSelection(refreshes_->store(), board->id);
  entry.board = board;
  return entry;
}

BoardTimeline BoardProvider::timeline(const SelectBoardIntent& configuration) const {
  const auto board = boardForIntent(configuration);
  if (!board) return boardlessTimeline();
  // The refresh finishes before timelineOf reads the clock and the selection, so the first entry
  // is dated after it and a choice stored meanwhile counts.
  return timelineOf(*board, refreshes_->refresh(*board, false));
}

BoardTimeline BoardProvider::boardlessTimeline() {
  const Date now = Date::now();
  return {{boardlessEntry(now)}, now.addingSeconds(boardlessReloadSeconds)};
}

BoardTimeline BoardProvider::timelineOf(const BoardConfig& board, const BoardSnapshot& snapshot) const {
  const BoardSelection selection = loadSelection(refreshes_->store(), board.id);
  const Date now = Date::now();

  std::vector<Date> dates{now};
  if (const auto featured = featuredNote(snapshot, selection)) {
    const auto changes = ageChangeDates(featured->at, now, ageChangesPerLabel);
    dates.insert(dates.end(), changes.begin(), changes.end());
  }
  if (snapshot.syncedAt) {
    const auto changes = ageChangeDates(*snapshot.syncedAt, now, ageChangesPerLabel);
    dates.insert(dates.end(), changes.begin(), changes.end());
  }
  std::sort(dates.begin(), dates.end());
  // The two labels can change at the same moment; unique joins neighbours only, so it needs the
  // sort before it.
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  // The current moment and six changes for each of the two labels make up to 13 dates, one over
  // the limit; the latest is dropped.
  if (dates.size() > maxTimelineEntries) dates.resize(maxTimelineEntries);

  BoardTimeline timeline;
  for (const Date date : dates) timeline.entries.push_back({date, board, snapshot, selection, std::nullopt});
  timeline.reloadAfter = now.addingSeconds(timelineReloadSeconds);
  return timeline;
}

}  // namespace vosperine::widget
