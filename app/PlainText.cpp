/*
 * Lays out plain text with its emoji set in the colour font, and gives a label that measures and
 * paints through that same layout. Text passes through emojiText, which finds the emoji clusters
 * and returns the text with format ranges, and then into the QTextLayout of a PlainTextBlock. A
 * block has no lines until layout has run, so that call must come before draw. The label keeps no
 * block: it builds a new one for each measurement and each paint.
 */
#include "app/PlainText.h"

#include <unicode/uchar.h>

#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace vosperine::ui {

namespace {

// The wider Unicode property for emoji also covers digits, "#" and "*", which must stay in the
// text font. Emoji presentation leaves them out.
bool startsEmojiCluster(char32_t c) {
  return u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION) ||
         u_hasBinaryProperty(UChar32(c), UCHAR_REGIONAL_INDICATOR);
}

// U+2764 alone is no emoji, but U+2764 U+FE0F is one. The digit "1" becomes one only when U+20E3
// follows in its cluster.
bool isEmojiCluster(QStringView cluster) {
  bool emoji = false;
  bool first = true;
  for (char32_t c : cluster.toUcs4()) {
    if (first && startsEmojiCluster(c)) emoji = true;
    if (c == 0xFE0F || c == 0x20E3) emoji = true;
    // The text selector wins over whatever came before it: U+231A starts as an emoji, yet U+231A
    // U+FE0E stays text.
    if (c == 0xFE0E) return false;
    first = false;
  }
  return emoji;
}

// QTextLayout breaks lines at U+2028 and not at "\n". The swap is one character for one, so
// positions in the text do not move.
QString withLineSeparators(QString text) {
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

}  // namespace

EmojiText emojiText(const QString& text) {
  EmojiText result;
  // Every emoji, and every character that makes a cluster an emoji (U+FE0F, U+20E3), lies above U+2000: most texts
  // need no search for clusters.
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x2000; })) {
    result.text = text;
    return result;
  }
  QTextCharFormat emojiFormat;
  emojiFormat.setFontFamilies(QStringList{QString::fromLatin1(emojiFamily)});
  result.text.reserve(text.size());
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    const QStringView cluster = QStringView(text).mid(start, end - start);
    start = end;
    if (!isEmojiCluster(cluster)) {
      result.text += cluster;
      continue;
    }
    // The colour font has no glyph for the emoji selector and forms its sequences (keycaps, joined flags, a heart on
    // fire) without it: left in, the selector falls back to another font and splits the sequence into pieces.
    const int at = int(result.text.size());
    // Positions are counted in the result and not in the source, because each dropped selector
    // shifts what follows.
    for (QChar c : cluster)
      if (c.unicode() != 0xFE0F) result.text += c;
    const int length = int(result.text.size()) - at;
    auto& ranges = result.formats;
    // Neighbouring emoji share one range. In "a", U+2764 U+FE0F, U+1F44D, the heart gives start 1,
    // length 1; the thumb begins at 2, which is 1 + 1, and its two UTF-16 units extend the length
    // to 3.
    if (!ranges.isEmpty() && ranges.last().start + ranges.last().length == at) {
      ranges.last().length += length;
    } else {
      ranges.append(QTextLayout::FormatRange{at, length, emojiFormat});
    }
  }
  return result;
}

// For a range with start 3 and length 4, asking for 10 characters from 5 gives the overlap 5 to 7,
// returned as start 0, length 2. Ranges that only touch the edge drop out.
QList<QTextLayout::FormatRange> formatsWithin(const QList<QTextLayout::FormatRange>& formats, int start, int length) {
  QList<QTextLayout::FormatRange> within;
  for (const auto& range : formats) {
    const int from = std::max(range.start, start);
    const int to = std::min(range.start + range.length, start + length);
    if (to > from) within.append(QTextLayout::FormatRange{from - start, to - from, range.format});
  }
  return within;
}

PlainTextBlock::PlainTextBlock(const QString& text, const QFont& font) : layout_(QString(), font) {
  // The formats hold positions in laid.text, so the text and formats of one result must be set
  // together.
  EmojiText laid = emojiText(withLineSeparators(text));
  layout_.setText(laid.text);
  layout_.setFormats(laid.formats);
}

// Beginning a layout discards the lines of the previous one, so this can run repeatedly on the
// same text. The width returned is that of the widest line and not lineWidth, rounded up so that a
// second pass at that width still has room for it.
QSizeF PlainTextBlock::place(qreal lineWidth) {
  layout_.beginLayout();
  qreal height = 0;
  qreal widest = 0;
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout_.endLayout();
  return {std::ceil(widest), std::ceil(height)};
}

QSizeF PlainTextBlock::layout(qreal width, Qt::Alignment alignment) {
  const bool wrap = width > 0;
  QTextOption option(alignment & Qt::AlignHorizontal_Mask);
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout_.setTextOption(option);
  // Lay out once to learn the widest line, then again inside that width so the alignment has a box to work in.
  const QSizeF natural = place(wrap ? width : 1e6);
  // If the widest line at width 300 takes 180.4, the first pass returns 181 and this one aligns
  // the shorter lines within 181. The lower bound of 1 keeps the width positive when the text has
  // none.
  size_ = place(std::max<qreal>(natural.width(), 1));
  return size_;
}

void PlainTextBlock::draw(QPainter& painter, const QPointF& topLeft) const { layout_.draw(&painter, topLeft); }

PlainTextLabel::PlainTextLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

QSize PlainTextLabel::textSize(int width) const {
  PlainTextBlock block(text(), font());
  const QSizeF size = block.layout(wordWrap() ? width : 0, alignment());
  return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QSize PlainTextLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int extra = 2 * margin();
  // A wrapping label prefers lines of about 60 characters, like QLabel.
  const int width = wordWrap() ? fontMetrics().averageCharWidth() * 60 : 0;
  const QSize size = textSize(width);
  return {size.width() + margins.left() + margins.right() + extra,
          size.height() + margins.top() + margins.bottom() + extra};
}

QSize PlainTextLabel::minimumSizeHint() const {
  // Without wrapping the text cannot get narrower, so the minimum is the full size. A wrapping
  // label may shrink to about 12 average characters and then needs the height for that width.
  if (!wordWrap()) return sizeHint();
  const int width = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 12);
  return {width, heightForWidth(width)};
}

bool PlainTextLabel::hasHeightForWidth() const { return wordWrap(); }

int PlainTextLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const int inner = width - margins.left() - margins.right() - 2 * margin();
  // The bound of 1 matters: a width of 0 or less would switch wrapping off in
  // PlainTextBlock::layout and give the height of unwrapped text.
  return textSize(std::max(inner, 1)).height() + margins.top() + margins.bottom() + 2 * margin();
}

void PlainTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  PlainTextBlock block(text(), font());
  const QSizeF size = block.layout(wordWrap() ? area.width() : 0, alignment());
  // The block is only as wide as its widest line. This places the block within the label, while
  // the alignment given to layout places the lines within the block.
  const QRect placed = QStyle::alignedRect(layoutDirection(), alignment(), size.toSize(), area);
  painter.setPen(palette().color(foregroundRole()));
  block.draw(painter, placed.topLeft());
}

}  // namespace vosperine::ui
