/*
 * Turns one widget entry into a scene of positioned items. The view's render makes the scene and
 * hands it to a Renderer, which adds the background and the content area and then either the empty
 * state or a BoardFace; the face gets the footer as a callback that takes a frame and a count of
 * hidden notes. Widths and heights come from laying out the same runs that are drawn, so the room
 * set aside matches the items. The view's other methods choose texts, colours and chips without
 * drawing, and drawsAs uses them to tell whether two views would look the same.
 */
#include "widget/BoardWidgetView.h"

#include <algorithm>
#include <memory>

#include "ui/Brand.h"
#include "ui/PlainText.h"
#include "core/Text.h"
#include "widget/BoardFace.h"

namespace vosperine::widget {

namespace {

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(opacity));
  return color;
}

constexpr double refreshSide = 16;
constexpr double dotSide = 5;
// Stands for no limit, as a width or a height, when a text is measured at its full size.
constexpr double unlimited = 1e6;

FontSpec statusFont(FontWeight weight = FontWeight::regular) {
  FontSpec font = NoteFit::systemFont(BoardWidgetView::statusTextSize);
  font.weight = weight;
  return font;
}

// A one-line text item cut at the tail to `maxWidth`, centred vertically on `centreY`.
SceneItem lineItem(std::string role, const std::vector<ColoredRun>& runs, double x, double centreY, double maxWidth,
                   double fontSize) {
  SceneItem item;
  item.role = std::move(role);
  // A chip narrower than its own padding asks for a negative width, e.g. 6 - 2 * 4 = -2; here and
  // in the box that becomes 0.
  auto block = std::make_shared<const TextBlock>(runs, std::max(0.0, maxWidth), 1, TextBlock::Wrap::none);
  const QSizeF size = block->size();
  item.box = QRectF(x, centreY - size.height() / 2, std::min(size.width(), std::max(0.0, maxWidth)), size.height());
  item.text = std::move(block);
  item.textAt = item.box.topLeft();
  item.fontSize = fontSize;
  item.lineLimit = 1;
  return item;
}

double naturalWidth(const std::vector<ColoredRun>& runs) {
  return TextBlock(runs, unlimited, 1, TextBlock::Wrap::none).size().width();
}

double naturalHeight(const std::vector<ColoredRun>& runs) {
  return TextBlock(runs, unlimited, 1, TextBlock::Wrap::none).size().height();
}

// Draws one view into one scene. It keeps references to the view, the measurer and the scene, so
// they must outlive it; the memo may be null.
class Renderer {
 public:
  Renderer(const BoardWidgetView& view, const TextMeasurer& measurer, WidgetScene& scene, FaceMemo* memo)
      : view_(view), measurer_(measurer), scene_(scene), memo_(memo) {}

  void render() {
    const QSizeF size = scene_.size();
    SceneItem background;
    background.role = "background";
    background.box = QRectF(QPointF(0, 0), size);
    background.shape = SceneItem::Shape::background;
    scene_.add(background);
    const QRectF content(BoardWidgetView::paddingSide, BoardWidgetView::paddingTop,
                         std::max(0.0, size.width() - 2 * BoardWidgetView::paddingSide),
                         std::max(0.0, size.height() - BoardWidgetView::paddingTop - BoardWidgetView::paddingBottom));
    SceneItem contentItem;
    contentItem.role = "content";
    contentItem.box = content;
    scene_.add(contentItem);
    // Not even the board is known yet (for a moment after start): nothing to say or to click.
    if (view_.entry.loadingFrom && !view_.entry.board) return;
    const auto notes = view_.shownNotes();
    // shownNotes leaves blank notes out, so a board that has notes can still end up here; in the
    // single style one blank featured note is enough.
    if (notes.empty()) {
      emptyState(content);
      return;
    }
    BoardFace face;
    face.style = view_.style;
    face.notes = notes;
    face.now = view_.entry.date;
    face.footerHeight = view_.footerHeight();
    face.spacing = BoardWidgetView::spacing;
    // The scene passed in is ignored because it is the same scene_ that draw gets below. The
    // callback captures this and must not be called after the Renderer is gone.
    face.footer = [this](WidgetScene&, const QRectF& frame, int hidden) { footer(frame, hidden); };
    face.draw(scene_, content, measurer_, memo_);
  }

 private:
  bool small() const { return view_.family == WidgetFamily::small; }
  const BoardSnapshot& snapshot() const { return view_.entry.snapshot; }

  // The empty text, a flexible space and the status row at the bottom, 5 points apart.
  void emptyState(const QRectF& content) {
    // The problem said as the empty text (a board whose first fetch failed) is not said again below it.
    problemSaidAbove_ = !snapshot().problem.empty() && view_.emptyText() == snapshot().problem;
    // Has to follow the flag above: in the small single widget the height includes the byline, and
    // featuredByline gives none once the problem is said as the empty text.
    const double statusHeight = statusRowHeight();
    // With a content height of 100 and a status row of 16, the text gets 100 - 16 - 2 - 10 = 72
    // points.
    const double room = std::max(0.0, content.height() - statusHeight - 2 - 2 * BoardWidgetView::spacing);
    // 13 points, shrinking down to three quarters of that when the text needs it.
    double size = 13;
    std::shared_ptr<const TextBlock> block;
    // Tries 13, 12.75 and so on down to 9.75. Only the last try gets the room as its height limit;
    // the earlier ones are laid out at full height, so that they can be compared with the room.
    // The last is taken whether it fits or not, so the loop always ends with a block.
    for (;; size -= 0.25) {
      const bool last = size <= 13 * 0.75;
      const std::vector<ColoredRun> runs{
          {{view_.emptyText(), NoteFit::roundedFont(size, FontWeight::medium)}, white(0.55)}};
      block = std::make_shared<const TextBlock>(runs, content.width(), std::nullopt, TextBlock::Wrap::words,
                                                last ? room : unlimited);
      if (last || (block->size().height() <= room && !block->truncated())) break;
    }
    SceneItem text;
    text.role = "empty";
    text.box = QRectF(content.left(), content.top(), content.width(), room);
    text.text = block;
    text.textAt = text.box.topLeft();
    text.fontSize = size;
    scene_.add(text);
    statusRow(QRectF(content.left(), content.bottom() - statusHeight, content.width(), statusHeight), 0);
  }

  // Centres the chips and the status row in the frame as one block. The frame's height comes from
  // footerHeight, which uses fixed numbers, while the block's height is measured from the fonts;
  // the centring shares out the difference.
  void footer(const QRectF& frame, int hidden) {
    const bool chips = view_.showsChips();
    const double chipsHeight = chips ? chipHeight() : 0;
    const double statusHeight = statusRowHeight();
    const double total = chipsHeight + (chips ? BoardWidgetView::spacing : 0) + statusHeight;
    double y = frame.top() + (frame.height() - total) / 2;
    SceneItem footerItem;
    footerItem.role = "footer";
    footerItem.box = frame;
    scene_.add(footerItem);
    if (chips) {
      chipRow(QRectF(frame.left(), y, frame.width(), chipsHeight));
      y += chipsHeight + BoardWidgetView::spacing;
    }
    statusRow(QRectF(frame.left(), y, frame.width(), statusHeight), hidden);
  }

  // ---- chips

  double chipTextSize() const { return small() ? 8 : 9; }
  double chipPadding() const { return small() ? 4 : 6; }
  static constexpr double chipVerticalPadding = 2.5;

  // Used for measuring as well as for drawing, so that a chip's width is worked out in the weight
  // it is drawn in: the selected label is bold and may need more room.
  std::vector<ColoredRun> chipRuns(const std::string& text, bool selected) const {
    FontSpec font = NoteFit::systemFont(chipTextSize());
    font.weight = selected ? FontWeight::bold : FontWeight::medium;
    return {{{text, font}, white(selected ? 1.0 : 0.65)}};
  }

  // One sample label gives the height of every chip, so the row does not change its height with
  // the authors shown.
  double chipHeight() const { return naturalHeight(chipRuns("Latest", true)) + 2 * chipVerticalPadding; }

  void chipRow(const QRectF& row) {
    const auto window = view_.chipWindow();
    const double spacing = small() ? 4 : 5;
    const std::vector<ColoredRun> dot{{{"·", statusFont(FontWeight::bold)}, white(0.35)}};
    const double dotWidth = naturalWidth(dot);
    // The chips share what the "·" marks leave; each takes its natural width while they fit, and a chip wider than
    // its fair share is cut at the tail.
    struct Chip {
      int index;
      std::string label;
      bool selected;
      double natural;
      double width = 0;
    };
    std::vector<Chip> chips;
    for (int i = window.start; i < window.end; ++i) {
      const bool selected = i == window.selected;
      // Entry 0 is the Latest chip and is labelled so whatever text it holds; the other entries
      // are author names, shortened further in the small family.
      std::string label = i == 0 ? "Latest" : shortName(window.authors[size_t(i)], small() ? 7 : 10);
      const double natural = naturalWidth(chipRuns(label, selected)) + 2 * chipPadding();
      chips.push_back({i, std::move(label), selected, natural});
    }
    const int marks = int(window.ellipsisBefore()) + int(window.ellipsisAfter());
    const int views = int(chips.size()) + marks;
    // The marks count as views when the gaps are added up: 4 chips and 2 marks have 5 gaps, which
    // take 25 points at a spacing of 5.
    double room = row.width() - marks * dotWidth - std::max(0, views - 1) * spacing;
    // These point into chips, which must not grow from here on. Sorting the pointers leaves the
    // chips themselves in the order they are drawn in.
    std::vector<Chip*> order;
    for (auto& chip : chips) order.push_back(&chip);
    std::sort(order.begin(), order.end(), [](const Chip* a, const Chip* b) { return a->natural < b->natural; });
    // Going from the narrowest up, what a small chip leaves unused raises the share of the wider
    // ones. With 100 points and natural widths of 20, 30 and 90 the shares are 33.3, 40 and 50, so
    // the chips get 20, 30 and 50.
    for (size_t i = 0; i < order.size(); ++i) {
      const double share = std::max(0.0, room / double(order.size() - i));
      order[i]->width = std::min(order[i]->natural, share);
      room -= order[i]->width;
    }
    const double centreY = row.center().y();
    double x = row.left();
    const auto addDot = [&] {
      SceneItem mark = lineItem("chipEllipsis", dot, x, centreY, dotWidth, BoardWidgetView::statusTextSize);
      scene_.add(std::move(mark));
      x += dotWidth + spacing;
    };
    if (window.ellipsisBefore()) addDot();
    for (const auto& chip : chips) {
      const bool first = chip.index == 0;
      const auto runs = chipRuns(chip.label, chip.selected);
      SceneItem label = lineItem("chip", runs, x + chipPadding(), centreY, chip.width - 2 * chipPadding(),
                                 chipTextSize());
      // lineItem has already set textAt inside the padding, so widening the box to the whole chip
      // does not move the text.
      label.box = QRectF(x, row.top(), chip.width, row.height());
      label.shape = SceneItem::Shape::capsule;
      label.fill = white(chip.selected ? 0.26 : 0.1);
      label.border = white(first && !chip.selected ? 0.4 : 0);
      label.accessibleName = first ? "Latest note" : window.authors[size_t(chip.index)];
      // Carries the author as the window holds it, not the shortened label, so two names that
      // shorten to the same label still lead to different choices.
      label.click = ClickTarget{ClickTarget::Kind::showAuthor, view_.boardText(), window.authors[size_t(chip.index)]};
      scene_.add(std::move(label));
      x += chip.width + spacing;
    }
    if (window.ellipsisAfter()) addDot();
  }

  // ---- status row

  std::optional<std::vector<ColoredRun>> featuredByline() const {
    // The order decides what is said: a problem takes the byline's place, and the featured note is
    // named only when there is none. Callers must be ready for no byline at all.
    if (problemSaidAbove_) return std::nullopt;
    if (!snapshot().problem.empty())
      return std::vector<ColoredRun>{{{snapshot().problem, statusFont()}, widgetPeach()}};
    // Looked up in the snapshot and not in shownNotes, so a blank featured note still gets its
    // byline under the empty text.
    const auto featured = featuredNote(snapshot(), view_.entry.selection);
    if (!featured) return std::nullopt;
    return std::vector<ColoredRun>{
        {{shortName(featured->author, small() ? 9 : 16), statusFont(FontWeight::semibold)}, white(0.62)},
        {{" · " + ui::relativeAge(featured->at, view_.entry.date), statusFont()}, white(0.62)},
    };
  }

  // The view chooses the text and puts a problem before the count; the colour is chosen here by
  // the same test, so the two must change together.
  std::optional<std::vector<ColoredRun>> moreOrProblem(int hidden) const {
    if (problemSaidAbove_) return std::nullopt;
    const std::string text = view_.moreOrProblemText(hidden);
    if (text.empty()) return std::nullopt;
    if (!snapshot().problem.empty()) return std::vector<ColoredRun>{{{text, statusFont()}, widgetPeach()}};
    return std::vector<ColoredRun>{{{text, statusFont(FontWeight::semibold)}, white(0.72)}};
  }

  std::vector<ColoredRun> fetchedRuns() const { return {{{view_.fetchedText(), statusFont()}, white(0.45)}}; }

  // Asked by both statusRowHeight and statusRow, so that the height set aside matches the layout
  // drawn.
  bool stackedStatus() const { return view_.style == BoardStyle::single && small(); }

  // The line is never lower than the refresh button. With a byline 11 points high and a fetched
  // text lower than the button, the stacked row takes 11 + 2 + 16 = 29.
  double statusRowHeight() const {
    const double line = std::max(refreshSide, naturalHeight(fetchedRuns()));
    if (!stackedStatus()) return line;
    const auto byline = featuredByline();
    return byline ? naturalHeight(*byline) + 2 + line : line;
  }

  // The dot and "fetched …" from `x`; returns its width.
  double fetchedLine(double x, double centreY) {
    const auto runs = fetchedRuns();
    SceneItem dot;
    dot.role = "statusDot";
    dot.box = QRectF(x, centreY - dotSide / 2, dotSide, dotSide);
    dot.shape = SceneItem::Shape::circle;
    dot.fill = view_.statusDotColor();
    scene_.add(dot);
    const double textWidth = naturalWidth(runs);
    scene_.add(lineItem("fetched", runs, x + dotSide + 4, centreY, textWidth, BoardWidgetView::statusTextSize));
    return dotSide + 4 + textWidth;
  }

  void refreshButton(double x, double centreY) {
    SceneItem button;
    button.role = "refresh";
    button.box = QRectF(x, centreY - refreshSide / 2, refreshSide, refreshSide);
    button.shape = SceneItem::Shape::refreshIcon;
    button.fill = white(0.16);
    button.accessibleName = "Refresh";
    // Without a board the target carries an empty board text.
    button.click = ClickTarget{ClickTarget::Kind::refresh, view_.boardText(), {}};
    scene_.add(button);
  }

  void statusRow(const QRectF& row, int hidden) {
    // The unstacked row is laid out from the right, so this width is needed before anything is
    // drawn. It has to be the same sum that fetchedLine uses.
    const double fetchedWidth = dotSide + 4 + naturalWidth(fetchedRuns());
    if (stackedStatus()) {
      // The byline above; the fetched line and the button below, 2 points apart.
      double y = row.top();
      if (const auto byline = featuredByline()) {
        const double height = naturalHeight(*byline);
        scene_.add(lineItem("byline", *byline, row.left(), y + height / 2, row.width(), BoardWidgetView::statusTextSize));
        y += height + 2;
      }
      // Centred in what the byline leaves; without a byline y is still the top of the row, and the
      // line is centred in all of it.
      const double centreY = (y + row.bottom()) / 2;
      fetchedLine(row.left(), centreY);
      refreshButton(row.right() - refreshSide, centreY);
      return;
    }
    // [byline or "+N more"] [space of at least 4] [fetched] [refresh], 6 points apart.
    const double centreY = row.center().y();
    const double buttonX = row.right() - refreshSide;
    const double fetchedX = buttonX - 6 - fetchedWidth;
    fetchedLine(fetchedX, centreY);
    refreshButton(buttonX, centreY);
    auto lead = view_.style == BoardStyle::single ? featuredByline() : moreOrProblem(hidden);
    // The lead ends 16 points before the fetched line: with fetchedX at 120 and the row starting
    // at 11, the room is 93. In a narrow row this can fall below zero, and under 1 point no lead
    // is drawn.
    const double room = fetchedX - 6 - 4 - 6 - row.left();
    // A count cut to "+…" says nothing: where "+N more" does not fit whole, "+N" alone is shown when it fits.
    if (lead && view_.style != BoardStyle::single && snapshot().problem.empty() && naturalWidth(*lead) > room) {
      // The copy keeps the font and colour and changes only the text. Without a problem there is a
      // lead only when hidden is at least 1, so "+0" cannot appear.
      std::vector<ColoredRun> count = *lead;
      count.front().run.text = "+" + std::to_string(hidden);
      if (naturalWidth(count) <= room) lead = std::move(count);
    }
    if (lead && room >= 1) {
      const char* role = view_.style == BoardStyle::single ? "byline" : "more";
      scene_.add(lineItem(role, *lead, row.left(), centreY, room, BoardWidgetView::statusTextSize));
    }
  }

  const BoardWidgetView& view_;
  const TextMeasurer& measurer_;
  WidgetScene& scene_;
  FaceMemo* memo_;
  // Set by emptyState before the byline is first asked for. It stays false when a face is drawn,
  // so the footer then says the problem.
  bool problemSaidAbove_ = false;
};

}  // namespace

const QColor& widgetPeach() {
  static const QColor color = QColor::fromRgbF(0.89f, 0.659f, 0.561f);
  return color;
}

std::vector<BoardNote> BoardWidgetView::shownNotes() const {
  // Read without a copy of the text: a note may be megabytes long.
  const auto blank = [](const BoardNote& note) { return ui::isBlankText(note.text); };
  std::vector<BoardNote> notes;
  if (style == BoardStyle::single) {
    // When the featured note is blank the list stays empty; no other note takes its place.
    if (auto featured = featuredNote(entry.snapshot, entry.selection); featured && !blank(*featured))
      notes.push_back(std::move(*featured));
  } else {
    for (const auto& note : entry.snapshot.notes)
      if (!blank(note)) notes.push_back(note);
  }
  // What is fitted and drawn: no more of a note than a widget can show, so a note of megabytes is cut first.
  for (auto& note : notes) note.text = ui::showablePart(note.text);
  return notes;
}

// Goes from the least known to the most: no ready board, a board without notes that was never
// fetched, one fetched and found empty, and last a board that has notes.
std::string BoardWidgetView::emptyText() const {
  if (!entry.board || !entry.board->isReady()) return "Click to make a board.";
  if (entry.snapshot.notes.empty()) {
    // A board never fetched is not known to be empty: say what its fetch is doing, as the board's status line does.
    if (!entry.snapshot.syncedAt) {
      if (entry.loadingFrom) return "Checking " + *entry.loadingFrom + "\u2026";
      if (!entry.snapshot.problem.empty()) return entry.snapshot.problem;
      return "Not connected";
    }
    return "Nothing on the board yet.\nClick to write something.";
  }
  // The snapshot does hold notes here; the renderer asks for this text when none of them is shown
  // because of blank text.
  return "Click to write something.";
}

// The small family gets 30 to hold the byline above the status line. The 21 for the chips depends
// on the same count as showsChips, so the two must change together. A small single widget with
// three notes gets 30 + 21 = 51, a large one 16 + 21 = 37.
double BoardWidgetView::footerHeight() const {
  if (style != BoardStyle::single) return 16;
  return (family == WidgetFamily::small ? 30 : 16) + (entry.snapshot.notes.size() > 1 ? 21 : 0);
}

// The first case that holds wins. A sync 1799 seconds old without a problem gives the full accent,
// one of 1800 seconds does not; then comes a waiting board, then a stale or absent sync in faint
// white, and a problem in faint accent.
QColor BoardWidgetView::statusDotColor() const {
  const auto& snapshot = entry.snapshot;
  if (snapshot.problem.empty() && snapshot.syncedAt && entry.date.secondsSince(*snapshot.syncedAt) < freshSeconds)
    return widgetPeach();
  if (entry.board && entry.board->isWaiting()) return withOpacity(widgetPeach(), 0.45);
  if (snapshot.problem.empty()) return white(0.35);
  return withOpacity(widgetPeach(), 0.35);
}

std::string BoardWidgetView::fetchedText() const {
  if (!entry.snapshot.syncedAt) return "never fetched";
  return "fetched " + ui::relativeAge(*entry.snapshot.syncedAt, entry.date);
}

std::string BoardWidgetView::boardText() const { return entry.board ? entry.board->id.text() : std::string(); }

BoardWidgetView::ChipWindow BoardWidgetView::chipWindow() const {
  ChipWindow window;
  window.authors = headerAuthors(entry.snapshot);
  // An index into the authors taken just above, so both must come from the same snapshot.
  window.selected = selectedHeaderIndex(entry.selection, entry.snapshot);
  const int count = int(window.authors.size());
  const int n = family == WidgetFamily::small ? 3 : family == WidgetFamily::large ? 6 : 4;
  if (count > n) {
    // Puts the selected chip near the middle and holds the window inside the list. With 10
    // authors, n = 4 and chip 5 selected, start is min(6, 3) = 3 and chips 3 to 6 show; with chip
    // 9 selected it is min(6, 7) = 6 and chips 6 to 9 show.
    window.start = std::min(count - n, std::max(0, window.selected - n / 2));
    window.end = window.start + n;
  } else {
    window.start = 0;
    window.end = count;
  }
  return window;
}

bool BoardWidgetView::showsChips() const { return style == BoardStyle::single && entry.snapshot.notes.size() >= 2; }

// A problem hides the count however many notes are left out. The empty text for a count below 1
// makes moreOrProblem draw nothing.
std::string BoardWidgetView::moreOrProblemText(int hidden) const {
  if (!entry.snapshot.problem.empty()) return entry.snapshot.problem;
  if (hidden < 1) return {};
  return "+" + std::to_string(hidden) + " more";
}

// Uses the texts as shownNotes has cut them, so a change past the part that can be shown keeps the
// identity, as does a change of a note's time or reactions alone.
std::string BoardWidgetView::faceIdentity() const {
  std::string identity;
  for (const auto& note : shownNotes()) {
    if (!identity.empty()) identity += '\n';
    identity += note.author + "|" + note.text;
  }
  return identity;
}

// drawsAs compares these in place of the dates, so two entries made at different moments count as
// the same drawing until an age or the dot reads differently. A new text or colour that depends on
// the date has to be added here, or drawsAs will miss its change.
std::vector<std::string> BoardWidgetView::timeTexts() const {
  std::vector<std::string> texts;
  // The single face shows no age; the split and list faces show every shown note's.
  if (style != BoardStyle::single)
    for (const auto& note : entry.snapshot.notes) texts.push_back(shortAge(note.at, entry.date));
  if (const auto featured = featuredNote(entry.snapshot, entry.selection))
    texts.push_back(ui::relativeAge(featured->at, entry.date));
  texts.push_back(fetchedText());
  // The name includes the alpha, because some of the dot's states share a colour and differ only
  // in opacity.
  texts.push_back(statusDotColor().name(QColor::HexArgb).toStdString());
  return texts;
}

namespace {

// Byte for byte, unlike the records' own comparison (canonically equivalent texts may be drawn differently).
bool sameNote(const BoardNote& a, const BoardNote& b) {
  if (a.author != b.author || a.text != b.text || a.at != b.at || a.reactions.has_value() != b.reactions.has_value())
    return false;
  // The check above has made sure that both notes have reactions or neither has, so b.reactions
  // may be read below.
  if (!a.reactions) return true;
  const auto sameReaction = [](const BoardReaction& x, const BoardReaction& y) {
    return x.emoji == y.emoji && x.names == y.names;
  };
  // Given both ends of both lists, std::equal also compares their lengths: a list that is only the
  // beginning of the other is not equal. The order of the reactions counts.
  return std::equal(a.reactions->begin(), a.reactions->end(), b.reactions->begin(), b.reactions->end(), sameReaction);
}

// The notes come last, so their long texts are read only when all the rest agrees.
bool sameSnapshot(const BoardSnapshot& a, const BoardSnapshot& b) {
  return a.board == b.board && a.syncedAt == b.syncedAt && a.live == b.live && a.problem == b.problem &&
         std::equal(a.notes.begin(), a.notes.end(), b.notes.begin(), b.notes.end(), sameNote);
}

}  // namespace

// The selection is compared field by field because its own operator== takes canonically equivalent
// authors for equal, which is too loose here. The time texts come last, since both views have to
// build them anew.
bool BoardWidgetView::drawsAs(const BoardWidgetView& other) const {
  return family == other.family && style == other.style && entry.board == other.entry.board &&
         entry.loadingFrom == other.entry.loadingFrom &&
         entry.selection.author == other.entry.selection.author && entry.selection.at == other.entry.selection.at &&
         sameSnapshot(entry.snapshot, other.entry.snapshot) && timeTexts() == other.timeTexts();
}

WidgetScene BoardWidgetView::render(const TextMeasurer& measurer, FaceMemo* memo) const {
  const WidgetSize size = familySize(family);
  WidgetScene scene(QSizeF(size.width, size.height));
  // The face asks some questions twice (each row at 7 points, the same reactions in several rows): answered once.
  const MeasurementMemo measured(measurer);
  // The Renderer keeps a reference to measured, which therefore has to be a named local that
  // outlives this call. The answers it holds are dropped when render returns; only the caller's
  // memo lasts from one drawing to the next.
  Renderer(*this, measured, scene, memo).render();
  return scene;
}

}  // namespace vosperine::widget
