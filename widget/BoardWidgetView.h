#pragma once
// Everything one placed widget draws for one entry: the brand background, the face with the notes or an empty state
// saying what a click does, and the footer (the single style's author chips, the status line with the fetched time,
// its dot, the problem or the count of notes left out, and the refresh button). It keeps no state: the same entry,
// family and style always give the same scene.
#include <QColor>
#include <optional>
#include <string>
#include <vector>

#include "widget/BoardEntry.h"
#include "widget/BoardFace.h"
#include "widget/BoardStyle.h"
#include "widget/PlacedWidget.h"
#include "widget/WidgetScene.h"

namespace vosperine::widget {

// The widgets' accent: problem texts and the status dot.
const QColor& widgetPeach();

struct BoardWidgetView {
  WidgetFamily family = WidgetFamily::small;
  BoardEntry entry;
  BoardStyle style = BoardStyle::single;

  static constexpr double paddingTop = 14;
  static constexpr double paddingSide = 11;
  static constexpr double paddingBottom = 12;
  static constexpr double spacing = 5;       // between the face (or the empty text) and the footer
  static constexpr double statusTextSize = 9;
  static constexpr double freshSeconds = 1800;

  // The notes the face shows: the featured note (single) or every note (split, feed), without blank ones.
  std::vector<BoardNote> shownNotes() const;
  // What the widget says when it shows no note.
  std::string emptyText() const;
  double footerHeight() const;
  QColor statusDotColor() const;
  // "never fetched" or "fetched " + the relative age of the last sync.
  std::string fetchedText() const;
  // The board's UUID text as the buttons carry it; empty without a board.
  std::string boardText() const;
  // The author chips that fit the family: chips [start, end) of count, the selected one, and whether "·" stands
  // before and after them.
  struct ChipWindow {
    std::vector<std::string> authors;
    int selected = 0;
    int start = 0;
    int end = 0;
    bool ellipsisBefore() const { return start >= 1; }
    bool ellipsisAfter() const { return end < int(authors.size()); }
  };
  ChipWindow chipWindow() const;
  bool showsChips() const;
  // What stands left in the split and list status rows: the problem, "+N more" or nothing.
  std::string moreOrProblemText(int hidden) const;
  // Changes only when the shown notes' authors or texts change; a new identity fades the face in.
  std::string faceIdentity() const;
  // Every text and colour the drawing takes from the entry's date: the ages in the face, the featured note's age,
  // the fetched line and the status dot.
  std::vector<std::string> timeTexts() const;
  // Whether this view draws exactly what `other` draws: the same family, style, board, snapshot and choice (byte
  // for byte) and the same time texts, whatever the entries' dates.
  bool drawsAs(const BoardWidgetView& other) const;

  // The whole widget at its family's size; with a memo of the widget's last face, a face that shows the same is
  // taken from it.
  WidgetScene render(const TextMeasurer& measurer, FaceMemo* memo = nullptr) const;
};

}  // namespace vosperine::widget
