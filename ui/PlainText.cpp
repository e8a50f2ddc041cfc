#include "ui/PlainText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <algorithm>
#include <climits>
#include <cmath>

namespace vosperine::ui {

namespace {

bool startsEmojiCluster(char32_t c) {
  return u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION) ||
         u_hasBinaryProperty(UChar32(c), UCHAR_REGIONAL_INDICATOR);
}

bool isEmojiCluster(QStringView cluster) {
  bool emoji = false;
  bool first = true;
  for (char32_t c : cluster.toUcs4()) {
    if (first && startsEmojiCluster(c)) emoji = true;
    if (c == 0xFE0F || c == 0x20E3) emoji = true;
    if (c == 0xFE0E) return false;
    first = false;
  }
  return emoji;
}

bool isLineBreak(char16_t c) {
  return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString withLineBreaks(QString text) {
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return isLineBreak(c.unicode()); })) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (!isLineBreak(c)) {
      out += text[i];
      continue;
    }
    out += QChar::LineSeparator;
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;  // CR LF is one break
  }
  return out;
}

bool isBlankText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU counts in 32 bits; no note comes near that.
  const auto length = int32_t(std::min<size_t>(text.size(), size_t(INT32_MAX)));
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

QString clusterPrefix(const QString& text, qsizetype length) {
  if (length >= text.size()) return text;
  // Grapheme boundaries up to the cut depend only on the characters around them: a little past it is enough.
  const QString head = text.left(length + 64);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
  finder.setPosition(length);
  qsizetype end = finder.isAtBoundary() ? length : finder.toPreviousBoundary();
  if (end <= 0) {
    // One cluster longer than the cut: cut between code points.
    end = length;
    if (head[end - 1].isHighSurrogate()) --end;
  }
  return head.left(end);
}

QString showablePart(const QString& text) { return clusterPrefix(text, longestShownText); }

std::string showablePart(const std::string& text) {
  // A UTF-16 unit takes at least one byte: a text this short in bytes is short in units.
  if (text.size() <= size_t(longestShownText)) return text;
  // Each unit takes at most three bytes, so this much holds more units than the cut (a character split at its end
  // lies past the cut).
  const size_t bytes = std::min(text.size(), size_t(3 * (longestShownText + 64)));
  const QString head = QString::fromUtf8(text.data(), qsizetype(bytes));
  if (bytes == text.size() && head.size() <= longestShownText) return text;
  return showablePart(head).toStdString();
}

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
    for (QChar c : cluster)
      if (c.unicode() != 0xFE0F) result.text += c;
    const int length = int(result.text.size()) - at;
    auto& ranges = result.formats;
    if (!ranges.isEmpty() && ranges.last().start + ranges.last().length == at) {
      ranges.last().length += length;
    } else {
      ranges.append(QTextLayout::FormatRange{at, length, emojiFormat});
    }
  }
  return result;
}

QList<QTextLayout::FormatRange> formatsWithin(const QList<QTextLayout::FormatRange>& formats, int start, int length) {
  QList<QTextLayout::FormatRange> within;
  for (const auto& range : formats) {
    const int from = std::max(range.start, start);
    const int to = std::min(range.start + range.length, start + length);
    if (to > from) within.append(QTextLayout::FormatRange{from - start, to - from, range.format});
  }
  return within;
}

PlainTextBlock::PlainTextBlock(const QString& text, const QFont& font) : font_(font) {
  layout_.setFont(font);
  setText(withLineBreaks(showablePart(text)));
}

void PlainTextBlock::setText(const QString& text) {
  EmojiText laid = emojiText(text);
  layout_.setText(laid.text);
  layout_.setFormats(laid.formats);
}

QSizeF PlainTextBlock::place(qreal lineWidth, int maxLines) {
  layout_.beginLayout();
  qreal height = 0;
  qreal widest = 0;
  truncated_ = false;
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
    if (maxLines > 0 && layout_.lineCount() >= maxLines) {
      truncated_ = line.textStart() + line.textLength() < layout_.text().size();
      break;
    }
  }
  layout_.endLayout();
  return {std::ceil(widest), std::ceil(height)};
}

QSizeF PlainTextBlock::layout(qreal width, Qt::Alignment alignment, int maxLines) {
  const bool wrap = width > 0;
  QTextOption option(alignment & Qt::AlignHorizontal_Mask);
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout_.setTextOption(option);
  const qreal lineWidth = wrap ? width : 1e6;
  QSizeF natural = place(lineWidth, maxLines);
  if (truncated_) {
    // The last line shown takes the rest of the text, cut at its end with "…".
    const int last = maxLines - 1;
    const int start = layout_.lineAt(last).textStart();
    // The rest of the text, or of its line when a line break ends it (then the cut is the break itself).
    QString rest = layout_.text().mid(start);
    const qsizetype lineEnd = rest.indexOf(QChar::LineSeparator);
    if (lineEnd >= 0) rest = rest.left(lineEnd) + QStringLiteral("…");
    QString elided = QFontMetricsF(font_).elidedText(rest, Qt::ElideRight, lineWidth);
    if (lineEnd < 0 && elided == rest) elided += QStringLiteral("…");
    // The cut text keeps the places of what stays, so its emoji keep their ranges (the laid-out text has lost its
    // emoji selectors: finding its emoji again would miss a heart that only the selector made one).
    const QString cut = layout_.text().left(start) + elided;
    const auto formats = formatsWithin(layout_.formats(), 0, int(cut.size()) - 1);
    layout_.setText(cut);
    layout_.setFormats(formats);
    natural = place(lineWidth, maxLines);
    truncated_ = true;
  }
  // Lay out again inside the widest line so the alignment has a box to work in.
  const bool cut = truncated_;
  size_ = place(std::max<qreal>(natural.width(), 1), maxLines);
  truncated_ = cut;
  return size_;
}

QString PlainTextBlock::shownText() const {
  QStringList lines;
  for (int i = 0; i < layout_.lineCount(); ++i) {
    const QTextLine line = layout_.lineAt(i);
    lines << layout_.text().mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
  }
  return lines.join(QLatin1Char('\n'));
}

void PlainTextBlock::draw(QPainter& painter, const QPointF& topLeft) const { layout_.draw(&painter, topLeft); }

PlainTextLabel::PlainTextLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

void PlainTextLabel::setMaximumLineCount(int lines) {
  maxLines_ = std::max(0, lines);
  updateGeometry();
  update();
}

QSize PlainTextLabel::textSize(int width) const {
  PlainTextBlock block(text(), font());
  const QSizeF size = block.layout(wordWrap() ? width : 0, alignment(), wordWrap() ? maxLines_ : 0);
  return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QRect PlainTextLabel::textArea() const {
  return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

bool PlainTextLabel::isTruncated() const {
  if (maxLines_ <= 0 || !wordWrap()) return false;
  PlainTextBlock block(text(), font());
  block.layout(textArea().width(), alignment(), maxLines_);
  return block.truncated();
}

QString PlainTextLabel::shownText() const {
  PlainTextBlock block(text(), font());
  block.layout(wordWrap() ? textArea().width() : 0, alignment(), wordWrap() ? maxLines_ : 0);
  return block.shownText();
}

QString PlainTextLabel::wholeTextTip() const {
  if (!isTruncated()) return {};
  // "<qt>" makes Qt read the tooltip as rich text, so the escaped text shows exactly as written.
  return QStringLiteral("<qt>") + text().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
         QStringLiteral("</qt>");
}

bool PlainTextLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    const QString tip = wholeTextTip();
    if (!tip.isEmpty()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
      return true;
    }
  }
  return QLabel::event(event);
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
  if (!wordWrap()) return sizeHint();
  const int width = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 12);
  return {width, heightForWidth(width)};
}

bool PlainTextLabel::hasHeightForWidth() const { return wordWrap(); }

int PlainTextLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const int inner = width - margins.left() - margins.right() - 2 * margin();
  return textSize(std::max(inner, 1)).height() + margins.top() + margins.bottom() + 2 * margin();
}

void PlainTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = textArea();
  PlainTextBlock block(text(), font());
  const QSizeF size = block.layout(wordWrap() ? area.width() : 0, alignment(), wordWrap() ? maxLines_ : 0);
  const QRect placed = QStyle::alignedRect(layoutDirection(), alignment(), size.toSize(), area);
  painter.setPen(palette().color(foregroundRole()));
  block.draw(painter, placed.topLeft());
}

}  // namespace vosperine::ui
