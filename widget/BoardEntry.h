#pragma once
// One moment of a widget's timeline, and the small note operations that the widget's views and its link share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BoardRecords.h"
#include "core/Uuid.h"
#include "platform/Date.h"
#include "widget/BoardSelection.h"
#include "widget/BoardStyle.h"

namespace vosperine::widget {

struct BoardEntry {
  Date date;                         // from when the widget shows this entry
  std::optional<BoardConfig> board;  // absent: no board chosen and none ready
  BoardSnapshot snapshot;
  BoardSelection selection;
  // Set while the widget waits for its first timeline (its board's first fetch): the host of the board's server, as
  // the status texts name it; empty while not even the board is known.
  std::optional<std::string> loadingFrom;

  // The link a click on the widget opens in the app: "vosperine://edit", or "vosperine://edit?board=<UUID>" with,
  // for the single style only, "&author=<featured author>" (percent-encoded over the unreserved characters).
  // Absent when the text is no URL.
  std::optional<std::string> editURL(BoardStyle style) const;
};

// The note a widget features: the chosen author's note until a newer note than the choice arrives, else the
// newest note; none for a board without notes.
std::optional<BoardNote> featuredNote(const BoardSnapshot& snapshot, const BoardSelection& selection);

// "now" (also for a future date or a time that is not a number), "<n>m", "<n>h" or "<n>d".
std::string shortAge(Date date, Date now);

// The next `count` moments after `now` at which shortAge of `date` changes (empty for a count below 1).
std::vector<Date> ageChangeDates(Date date, Date now, int count);

// The first word of the name (split at U+0020 only), cut to `limit` characters (grapheme clusters) with "…".
std::string shortName(std::string_view name, int limit);

// The single style's author chips: "" (Latest), then the notes' authors in stored order.
std::vector<std::string> headerAuthors(const BoardSnapshot& snapshot);

// Which chip is marked: the selected author's position in headerAuthors while their note is featured, else 0.
int selectedHeaderIndex(const BoardSelection& selection, const BoardSnapshot& snapshot);

// A snapshot of a board with nothing in it: no notes, never synced, not live, no problem.
BoardSnapshot emptySnapshot(std::optional<Uuid> board = std::nullopt);

// The five made-up notes a widget shows while it loads and in the gallery, newest first.
std::vector<BoardNote> sampleNotes(Date now);

// The entry of the gallery's previews: the sample notes, synced now, live. Never shown for a placed widget.
BoardEntry placeholderEntry(Date now);

// The entry of a placed widget whose first timeline is under way: what is stored of its board, with the host of the
// board's server (nothing at all while the board is not known yet).
BoardEntry loadingEntry(Date now, std::optional<BoardConfig> board = std::nullopt, BoardSnapshot snapshot = {},
                        BoardSelection selection = BoardSelection::empty(), std::string serverHost = {});

}  // namespace vosperine::widget
