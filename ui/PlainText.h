#pragma once
// Other people's text drawn as plain text, with every emoji in colour. Qt 6.4 picks the first font that has a glyph,
// so "❤️" (a text-style heart with the emoji selector) would come out as a black glyph of the text font; here each
// emoji cluster is given the colour emoji font explicitly.
#include <QFont>
#include <QLabel>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTextLayout>
#include <string>
#include <string_view>

class QPainter;

namespace vosperine::ui {

inline constexpr const char* emojiFamily = "Noto Color Emoji";

// A text as it is laid out, and the ranges of it (UTF-16 positions) that are emoji in the colour font.
struct EmojiText {
  QString text;
  QList<QTextLayout::FormatRange> formats;
};

// `text` ready for layout. An emoji is a cluster that starts with an emoji-presentation character or a regional
// indicator, or that carries the emoji selector U+FE0F or the keycap mark, and not the text selector; its emoji
// selectors are left out of the laid-out text (the colour font draws the cluster as one glyph only without them).
EmojiText emojiText(const QString& text);

// The ranges of `formats` that fall within the `length` characters from `start`, counted from `start`.
QList<QTextLayout::FormatRange> formatsWithin(const QList<QTextLayout::FormatRange>& formats, int start, int length);

// Every line break a text can hold (CR LF, LF, CR, VT, FF, NEL, U+2028, U+2029) as U+2028, the one break Qt's text
// layout keeps inside a paragraph: every place that shows a note or a label breaks its lines by this one rule.
QString withLineBreaks(QString text);

// No view shows more of a text than this many UTF-16 units: the board window's page holds four lines (on a screen
// 4000 pixels wide, at half size, under 8000 of the narrowest letters), the largest widget about 46 lines of 190 at
// 7 points. A longer text is cut before it is laid out, so that a note of megabytes costs no more than one that
// fills the view.
inline constexpr qsizetype longestShownText = 16384;
// `text` cut at the last character boundary at or before `length` UTF-16 units (between code points when one
// character is longer); a shorter text comes back whole.
QString clusterPrefix(const QString& text, qsizetype length);
// The text cut at the last character boundary within longestShownText; a shorter text comes back whole.
QString showablePart(const QString& text);
std::string showablePart(const std::string& text);
// Whether a UTF-8 text holds only Unicode white space, read up to its first other character without copying it.
bool isBlankText(std::string_view text);

// A block of plain text laid out once for a width; no markup is ever interpreted.
class PlainTextBlock {
 public:
  PlainTextBlock(const QString& text, const QFont& font);
  PlainTextBlock(const PlainTextBlock&) = delete;
  PlainTextBlock& operator=(const PlainTextBlock&) = delete;

  // Wraps at `width` (no wrapping when it is 0 or less), lines aligned horizontally by `alignment` inside the
  // widest line; returns the size the text takes. With `maxLines` above 0 a text that needs more lines shows that
  // many, the last one cut with "…".
  QSizeF layout(qreal width, Qt::Alignment alignment, int maxLines = 0);
  QSizeF size() const { return size_; }
  // Whether the last layout left text out.
  bool truncated() const { return truncated_; }
  int lineCount() const { return layout_.lineCount(); }
  // The text as laid out, line breaks as "\n" and a cut line ending in "…".
  QString shownText() const;
  void draw(QPainter& painter, const QPointF& topLeft) const;

 private:
  QSizeF place(qreal lineWidth, int maxLines);
  void setText(const QString& text);

  QTextLayout layout_;
  QFont font_;
  QSizeF size_;
  bool truncated_ = false;
};

// A QLabel for plain text that draws emoji in colour and sizes itself by the same layout. A wrapping label may be
// capped at a number of lines: the last one shown ends in "…" and the whole text is the tooltip.
class PlainTextLabel : public QLabel {
 public:
  explicit PlainTextLabel(const QString& text = {}, QWidget* parent = nullptr);

  // 0: no cap.
  void setMaximumLineCount(int lines);
  int maximumLineCount() const { return maxLines_; }
  // Whether the text as laid out for the label's width needs more lines than the cap.
  bool isTruncated() const;
  // The text as drawn at the label's width.
  QString shownText() const;
  // The tooltip of a truncated label: the whole text, literally; empty when nothing is left out.
  QString wholeTextTip() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QSize textSize(int width) const;
  QRect textArea() const;

  int maxLines_ = 0;
};

}  // namespace vosperine::ui
