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

// A block of plain text laid out once for a width; no markup is ever interpreted.
class PlainTextBlock {
 public:
  PlainTextBlock(const QString& text, const QFont& font);
  PlainTextBlock(const PlainTextBlock&) = delete;
  PlainTextBlock& operator=(const PlainTextBlock&) = delete;

  // Wraps at `width` (no wrapping when it is 0 or less), lines aligned horizontally by `alignment` inside the
  // widest line; returns the size the text takes.
  QSizeF layout(qreal width, Qt::Alignment alignment);
  QSizeF size() const { return size_; }
  void draw(QPainter& painter, const QPointF& topLeft) const;

 private:
  QSizeF place(qreal lineWidth);

  QTextLayout layout_;
  QSizeF size_;
};

// A QLabel for plain text that draws emoji in colour and sizes itself by the same layout.
class PlainTextLabel : public QLabel {
 public:
  explicit PlainTextLabel(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize textSize(int width) const;
};

}  // namespace vosperine::ui
