#pragma once
// The part of a widget that shows notes, in one of three layouts: the newest (or chosen) note as large as it fits
// (single), the newest note large on the left and everybody else's latest listed beside it (split), or every
// author's latest note in one list at one size (feed). Sizes come from NoteFit; the face counts the notes it had to
// leave out for the footer.
#include <QPointF>
#include <QRectF>
#include <functional>
#include <string>
#include <vector>

#include "core/BoardRecords.h"
#include "platform/Date.h"
#include "widget/BoardStyle.h"
#include "widget/NoteFit.h"
#include "widget/WidgetScene.h"

namespace vosperine::widget {

// Each reaction's emoji followed by the number of its names from 2 names on, joined by single spaces ("👍 🎉3").
std::string reactionsText(const BoardNote& note);

// One style's layout of the notes in a box.
struct BoardFaceLayout {
  BoardStyle style = BoardStyle::single;
  std::vector<BoardNote> notes;  // newest first
  Date now;                      // the reference time of the age labels
  double width = 0;
  double height = 0;

  struct SplitFits {
    NoteFit::SingleFit single;
    NoteFit::ListFit list;
  };
  // The split layout's columns: the gutter (both gaps and the rule), the width without it, the left (note) and right
  // (list) columns, and the gap each side of the rule.
  struct SplitColumns {
    double gutter = 0;
    double usable = 0;
    double left = 0;
    double right = 0;
    double gap = 0;
  };
  static constexpr double narrowWidth = 200;
  static constexpr double splitBylineHeight = 13;
  static constexpr double splitBylineRoom = 16;  // kept below the split note: the byline and 3 points above it

  bool narrow() const { return width < narrowWidth; }
  SplitColumns splitColumns() const;
  std::vector<NoteFit::Entry> feedEntries() const;
  std::vector<NoteFit::Entry> splitEntries() const;
  NoteFit::SingleFit singleFit(const TextMeasurer& measurer) const;
  SplitFits splitFits(const TextMeasurer& measurer) const;
  // The same for entries made already (splitEntries).
  SplitFits splitFitsOf(const TextMeasurer& measurer, const std::vector<NoteFit::Entry>& entries) const;
  NoteFit::ListFit feedFit(const TextMeasurer& measurer) const;
  // The notes the layout leaves out (never below 0).
  int hiddenCount(const TextMeasurer& measurer) const;

  // Adds the layout's items with the box's top-left corner at `origin`; returns the hidden count.
  int draw(WidgetScene& scene, QPointF origin, const TextMeasurer& measurer) const;
};

// The last face a widget drew, kept so that a drawing whose face shows the same (only the footer changed: the fetched
// line, the status dot) reuses its items instead of fitting and laying out the notes again.
struct FaceMemo {
  std::string key;  // everything the face was drawn from
  std::vector<SceneItem> items;
  int hidden = 0;
};

// The face: the layout above a footer that is built from the number of notes left out.
struct BoardFace {
  using Footer = std::function<void(WidgetScene& scene, const QRectF& frame, int hidden)>;

  BoardStyle style = BoardStyle::single;
  std::vector<BoardNote> notes;
  Date now;
  double footerHeight = 0;  // 0: no footer
  double spacing = 0;       // between the layout and the footer
  Footer footer;

  // With a memo, a face drawn from the same notes, ages and area as the memo's is taken from it (and the memo
  // keeps every face drawn).
  void draw(WidgetScene& scene, const QRectF& area, const TextMeasurer& measurer, FaceMemo* memo = nullptr) const;
};

}  // namespace vosperine::widget
