#pragma once
// Timelines for the placed widgets: which entries a widget shows from when, and when it wants the next timeline.
#include <memory>
#include <optional>
#include <vector>

#include "platform/Date.h"
#include "widget/BoardEntity.h"
#include "widget/BoardEntry.h"
#include "widget/WidgetStore.h"

namespace vosperine::widget {

struct BoardTimeline {
  std::vector<BoardEntry> entries;  // ascending by date, the first dated when it was made
  Date reloadAfter;                 // when the widget asks for the next timeline
};

// A timeline covers this long, and one without a board is asked for again after an hour.
inline constexpr double timelineReloadSeconds = 1800;
inline constexpr double boardlessReloadSeconds = 3600;
// At most this many entries per timeline; each age label contributes six changes.
inline constexpr std::size_t maxTimelineEntries = 12;
inline constexpr int ageChangesPerLabel = 6;

class BoardProvider {
 public:
  explicit BoardProvider(std::shared_ptr<BoardRefreshes> refreshes) : refreshes_(std::move(refreshes)) {}

  // What a widget shows while it loads.
  BoardEntry placeholder() const;
  // A quick entry from what is stored, never fetched; the placeholder for a gallery preview without a board.
  BoardEntry snapshot(const SelectBoardIntent& configuration, bool isPreview) const;
  // Blocking (runs the board's refresh): one entry for now and one for each change of the featured note's and the
  // last sync's age labels, at most 12, then a new timeline after 1800 s; one entry and an hour without a board.
  BoardTimeline timeline(const SelectBoardIntent& configuration) const;
  // The timeline `timeline` makes of a board once its refresh returned this snapshot.
  BoardTimeline timelineOf(const BoardConfig& board, const BoardSnapshot& snapshot) const;
  // The timeline without a board.
  static BoardTimeline boardlessTimeline();
  // The chosen board; the first ready board when none is chosen, the id is not a UUID or the board was removed.
  std::optional<BoardConfig> boardForIntent(const SelectBoardIntent& configuration) const;

 private:
  std::shared_ptr<BoardRefreshes> refreshes_;
};

}  // namespace vosperine::widget
