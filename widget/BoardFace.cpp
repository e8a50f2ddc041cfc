/*
 * Lays out a widget's notes as scene items in the chosen style, leaving room for a footer.
 * BoardFace::draw works out the box, then either copies the items kept in the memo or has
 * BoardFaceLayout fit and draw the notes anew, and last calls the footer with the number of notes
 * left out. In the layout, notes become entries, NoteFit turns those into sizes and line counts,
 * and the draw helpers make text blocks from both. The notes must come newest first, since the
 * first one is featured.
 */
#include "widget/BoardFace.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "widget/BoardEntry.h"

namespace vosperine::widget {

namespace {

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

constexpr double listCap = 160;

// Names are cut here, before fitting, so that the sizes are worked out on the same strings that
// are drawn.
NoteFit::Entry entryOf(const BoardNote& note, Date now) {
  return {shortName(note.author, 14), shortAge(note.at, now), note.text, reactionsText(note)};
}

// A text item whose block is laid out in `box` from its top-left corner.
SceneItem textItem(std::string role, const QRectF& box, TextBlock block, double fontSize,
                   std::optional<int> lineLimit = std::nullopt) {
  SceneItem item;
  item.role = std::move(role);
  item.box = box;
  item.text = std::make_shared<const TextBlock>(std::move(block));
  item.textAt = box.topLeft();
  item.fontSize = fontSize;
  item.lineLimit = lineLimit;
  return item;
}

void drawFittedNote(WidgetScene& scene, const QRectF& box, const std::string& text, const std::string& reactions,
                    const NoteFit::SingleFit& fit) {
  TextBlock block(noteText(text, reactions, fit.size, Qt::white), box.width(), fit.lines, TextBlock::Wrap::words,
                  box.height());
  scene.add(textItem("note", box, std::move(block), fit.size, fit.lines));
}

void drawNoteList(WidgetScene& scene, const QRectF& box, const std::vector<NoteFit::Entry>& entries,
                  const NoteFit::ListFit& fit, bool firstIsNewest) {
  const int rows = std::min(int(entries.size()), fit.shown);
  double y = box.top();
  for (int i = 0; i < rows; ++i) {
    if (i >= 1) {
      const double padding = 0.3 * fit.size;
      // Stops before a divider that would leave no height for the row under it: at size 10 the
      // divider takes 3 + 1 + 3 = 7 points.
      if (y + 2 * padding + 1 >= box.bottom()) break;
      SceneItem divider;
      divider.role = "divider";
      divider.box = QRectF(box.left(), y + padding, box.width(), 1);
      divider.shape = SceneItem::Shape::rect;
      divider.fill = white(0.16);
      scene.add(divider);
      y += 2 * padding + 1;
    }
    // A row for which the fit gives no line count is laid out without a line limit; the height
    // left in the box is still passed as its bound.
    const auto lines = i < int(fit.lines.size()) ? fit.lines[size_t(i)] : std::nullopt;
    TextBlock block(entryText(entries[size_t(i)], i == 0 && firstIsNewest, fit.size), box.width(), lines,
                    TextBlock::Wrap::words, box.bottom() - y);
    // Read before the block moves into its item. The next row starts below the height as laid out,
    // not below an estimate.
    const double height = block.size().height();
    scene.add(textItem("row", QRectF(box.left(), y, box.width(), height), std::move(block), fit.size, lines));
    y += height;
  }
}

}  // namespace

std::string reactionsText(const BoardNote& note) {
  std::string text;
  if (!note.reactions) return text;
  for (const auto& reaction : *note.reactions) {
    if (!text.empty()) text += ' ';
    text += reaction.emoji;
    // A reaction with one name or none shows its emoji without a number.
    if (reaction.names.size() >= 2) text += std::to_string(reaction.names.size());
  }
  return text;
}

BoardFaceLayout::SplitColumns BoardFaceLayout::splitColumns() const {
  SplitColumns columns;
  columns.gutter = narrow() ? 10 : 16;
  columns.gap = narrow() ? 5 : 8;
  columns.usable = width - columns.gutter - 1;
  // Shares the usable width 1.3 to 1, rounded down on the left, and the right column takes the
  // rest so that nothing is lost. For a width of 320: usable 303, left 171, right 132, and 171 + 8
  // + 1 + 8 + 132 is 320 again.
  columns.left = std::floor(1.3 * columns.usable / 2.3);
  columns.right = columns.usable - columns.left;
  return columns;
}

std::vector<NoteFit::Entry> BoardFaceLayout::feedEntries() const {
  std::vector<NoteFit::Entry> entries;
  for (const auto& note : notes) entries.push_back(entryOf(note, now));
  return entries;
}

std::vector<NoteFit::Entry> BoardFaceLayout::splitEntries() const {
  std::vector<NoteFit::Entry> entries;
  // The first note stands in the left column, so the list starts at the second.
  for (size_t i = 1; i < notes.size(); ++i) entries.push_back(entryOf(notes[i], now));
  return entries;
}

NoteFit::SingleFit BoardFaceLayout::singleFit(const TextMeasurer& measurer) const {
  if (notes.empty()) return NoteFit::single(measurer, "", "", width, height);
  return NoteFit::single(measurer, notes.front().text, reactionsText(notes.front()), width, height);
}

BoardFaceLayout::SplitFits BoardFaceLayout::splitFits(const TextMeasurer& measurer) const {
  return splitFitsOf(measurer, splitEntries());
}

BoardFaceLayout::SplitFits BoardFaceLayout::splitFitsOf(const TextMeasurer& measurer,
                                                        const std::vector<NoteFit::Entry>& entries) const {
  const SplitColumns columns = splitColumns();
  const std::string text = notes.empty() ? "" : notes.front().text;
  const std::string reactions = notes.empty() ? "" : reactionsText(notes.front());
  SplitFits fits;
  // Fitted first, because the list's largest size comes from it: a note at size 30 holds the list
  // to 21, and the lower bound keeps that from falling under the smallest size.
  fits.single = NoteFit::single(measurer, text, reactions, columns.left, height - splitBylineRoom);
  // The others are never larger than 0.7 of the newest note.
  fits.list = NoteFit::list(measurer, entries, false, columns.right, height,
                            std::max(NoteFit::smallestSize, 0.7 * fits.single.size));
  return fits;
}

NoteFit::ListFit BoardFaceLayout::feedFit(const TextMeasurer& measurer) const {
  return NoteFit::list(measurer, feedEntries(), true, width, height, listCap);
}

int BoardFaceLayout::hiddenCount(const TextMeasurer& measurer) const {
  switch (style) {
    case BoardStyle::single:
      return 0;
    case BoardStyle::split:
      // The 1 is the newest note in the left column: of 6 notes with 3 listed, 2 are hidden. draw
      // returns the same count from the fits it already has.
      return std::max(0, int(notes.size()) - 1 - splitFits(measurer).list.shown);
    case BoardStyle::feed:
      return std::max(0, int(notes.size()) - feedFit(measurer).shown);
  }
  return 0;
}

int BoardFaceLayout::draw(WidgetScene& scene, QPointF origin, const TextMeasurer& measurer) const {
  const QRectF box(origin, QSizeF(width, height));
  SceneItem face;
  face.role = "face";
  face.box = box;
  scene.add(face);
  switch (style) {
    case BoardStyle::single:
      if (!notes.empty())
        drawFittedNote(scene, box, notes.front().text, reactionsText(notes.front()), singleFit(measurer));
      return 0;
    case BoardStyle::feed: {
      // One set of entries serves the fit and the drawing, since fit.lines is matched to them by
      // index.
      const auto entries = feedEntries();
      const NoteFit::ListFit fit = NoteFit::list(measurer, entries, true, width, height, listCap);
      drawNoteList(scene, box, entries, fit, true);
      return std::max(0, int(notes.size()) - fit.shown);
    }
    case BoardStyle::split:
      break;
  }
  if (notes.empty()) return 0;
  const SplitColumns columns = splitColumns();
  const auto entries = splitEntries();
  const SplitFits fits = splitFitsOf(measurer, entries);
  const BoardNote& newest = notes.front();
  // Left: the newest note over its byline.
  const QRectF left(box.left(), box.top(), columns.left, height);
  drawFittedNote(scene, QRectF(left.left(), left.top(), left.width(), std::max(0.0, height - splitBylineRoom)),
                 newest.text, reactionsText(newest), fits.single);
  const double bylineSize = 10;
  FontSpec nameFont = NoteFit::systemFont(bylineSize);
  nameFont.weight = FontWeight::semibold;
  const std::vector<ColoredRun> byline{
      {{shortName(newest.author, narrow() ? 8 : 14), nameFont}, white(0.62)},
      {{" · " + shortAge(newest.at, now), NoteFit::systemFont(bylineSize)}, white(0.62)},
  };
  TextBlock bylineBlock(byline, left.width(), 1, TextBlock::Wrap::none);
  const QRectF bylineBox(left.left(), left.bottom() - splitBylineHeight, left.width(), splitBylineHeight);
  // textItem places text at the top left, so textAt is set again below; the height is read from
  // the item because the block has been moved into it.
  SceneItem bylineItem = textItem("byline", bylineBox, std::move(bylineBlock), bylineSize, 1);
  // Bottom-leading in its frame.
  bylineItem.textAt = QPointF(bylineBox.left(), bylineBox.bottom() - bylineItem.text->size().height());
  scene.add(std::move(bylineItem));
  // The rule between the columns.
  SceneItem rule;
  rule.role = "rule";
  rule.box = QRectF(left.right() + columns.gap, box.top(), 1, height);
  rule.shape = SceneItem::Shape::rect;
  rule.fill = white(0.18);
  scene.add(rule);
  // Right: everybody else, or a line saying there is nobody.
  const QRectF right(rule.box.right() + columns.gap, box.top(), columns.right, height);
  if (!entries.empty()) {
    drawNoteList(scene, right, entries, fits.list, false);
  } else {
    const double size = narrow() ? 9 : 11;
    TextBlock nobody({{{"Nobody else has written yet.", NoteFit::roundedFont(size, FontWeight::medium)}, white(0.5)}},
                     right.width(), std::nullopt, TextBlock::Wrap::words, right.height());
    scene.add(textItem("nobody", right, std::move(nobody), size));
  }
  return std::max(0, int(notes.size()) - 1 - fits.list.shown);
}

namespace {

// What a face is drawn from: its style, box and the texts it shows (the rows' names and ages as shown).
std::string faceKey(const BoardFaceLayout& layout, QPointF origin) {
  // The ages enter as labels, not as the reference time, so a drawing a few seconds later can
  // still match: ages of 125 s and 170 s both read 2m. Origin and size belong in the key because
  // the kept items hold absolute positions.
  std::string key;
  key += char('0' + int(layout.style));
  for (const double value : {origin.x(), origin.y(), layout.width, layout.height}) appendKey(key, value);
  if (layout.notes.empty()) return key;
  const BoardNote& newest = layout.notes.front();
  appendKey(key, newest.text);
  appendKey(key, reactionsText(newest));
  // The single style shows neither names nor ages, so a change in those need not force a new
  // layout.
  if (layout.style == BoardStyle::single) return key;
  appendKey(key, newest.author);
  // The split style uses the feed's entries too: its byline shows the newest note's age, which
  // splitEntries leaves out.
  for (const auto& entry : layout.feedEntries()) {
    appendKey(key, entry.name);
    appendKey(key, entry.age);
    appendKey(key, entry.text);
    appendKey(key, entry.reactions);
  }
  return key;
}

}  // namespace

void BoardFace::draw(WidgetScene& scene, const QRectF& area, const TextMeasurer& measurer, FaceMemo* memo) const {
  // The layout gets what the footer leaves: an area 100 high with a footer of 12 and a spacing of
  // 4 gives 84.
  const double reserve = footerHeight > 0 ? footerHeight + spacing : 0;
  const BoardFaceLayout layout{style, notes, now, area.width(), std::max(0.0, area.height() - reserve)};
  int hidden = 0;
  std::string key = memo ? faceKey(layout, area.topLeft()) : std::string();
  if (memo && memo->key == key) {
    for (const auto& item : memo->items) scene.add(item);
    hidden = memo->hidden;
  } else {
    // The scene may already hold other items; those from this index on belong to the face and go
    // into the memo.
    const std::size_t before = scene.items().size();
    hidden = layout.draw(scene, area.topLeft(), measurer);
    if (memo) {
      memo->key = std::move(key);
      memo->items.assign(scene.items().begin() + std::ptrdiff_t(before), scene.items().end());
      memo->hidden = hidden;
    }
  }
  // Drawn outside the memo, so the footer can change while the face is reused; the kept hidden
  // count gives it the same number either way.
  if (footerHeight > 0 && footer) {
    footer(scene, QRectF(area.left(), area.top() + layout.height + spacing, area.width(), footerHeight), hidden);
  }
}

}  // namespace vosperine::widget
