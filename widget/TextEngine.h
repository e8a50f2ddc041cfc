#pragma once
// The widgets' text on Qt's text layout: fonts from the fitting's FontSpec, the measurer the fitting runs on, and
// the paragraphs the widgets draw. Measuring and drawing build their layouts the same way (same fonts, same run
// boundaries, emoji laid out in the colour font's twin and drawn in colour, leading included, laid out for a 72-dpi
// device so that a point is a logical pixel at any fractional size), so a size that fitted when measured fits when
// drawn.
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "widget/NoteFit.h"

class QPainter;
class QPaintDevice;
class QTextLayout;

namespace vosperine::widget {

// The 72-dpi device every widget text is laid out for.
QPaintDevice* measuringDevice();
// The Qt font of a FontSpec: the kit's rounded (Comfortaa) or system family with the colour emoji font behind it, the
// size in points of the measuring device.
QFont qtFont(const FontSpec& spec);

class QtTextMeasurer final : public TextMeasurer {
 public:
  double wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const override;
  std::vector<double> wordWidths(const std::vector<std::string>& words, const FontSpec& font) const override;
  double lineHeight(const FontSpec& font) const override;
  std::vector<std::vector<double>> groupedWordWidths(const std::vector<WordGroup>& groups) const override;
};

// One run as drawn: the measured run and its colour.
struct ColoredRun {
  NoteFit::Run run;
  QColor color;
};

// The drawing counterparts of NoteFit::entryRuns and NoteFit::reactionRun: the same runs, coloured.
std::vector<ColoredRun> entryText(const NoteFit::Entry& entry, bool highlighted, double size);
std::vector<ColoredRun> reactionText(const std::string& reactions, double size);
// The single note: its text in `color`, then its reactions.
std::vector<ColoredRun> noteText(const std::string& text, const std::string& reactions, double size,
                                 const QColor& color);

// A paragraph laid out for drawing. Wrapping paragraphs break at words (anywhere inside a word wider than the line);
// one-line paragraphs do not wrap. Text past the line limit or the height, or past the width of a one-line paragraph,
// is cut at the tail with "…". Blocks of the same runs and limits share one layout, kept for later drawings: the
// program draws its blocks on one thread (the GUI's).
class TextBlock {
 public:
  enum class Wrap { words, none };
  // Lines whose bottom would lie below `maxHeight` are not drawn: the last line drawn is cut instead.
  TextBlock(const std::vector<ColoredRun>& runs, double width, std::optional<int> maxLines, Wrap wrap = Wrap::words,
            double maxHeight = 1e9);
  ~TextBlock();
  TextBlock(TextBlock&&) noexcept;
  TextBlock& operator=(TextBlock&&) noexcept;

  // The drawn lines' extent from the block's top-left corner: the widest line's width and the lines' total height.
  QSizeF size() const;
  int lineCount() const;
  bool truncated() const;
  // Where each drawn line's text is, from the top-left corner.
  const std::vector<QRectF>& lineRects() const;
  // The text as drawn, line breaks as "\n", a cut line ending in "…".
  QString drawnText() const;
  // The text of each drawn line, as drawnText gives it.
  QStringList lineTexts() const;
  void draw(QPainter& painter, const QPointF& topLeft) const;
  // Whether both blocks share one layout: the same runs, colours and limits, so they draw the same.
  bool sharesLayoutWith(const TextBlock& other) const { return laid_ && laid_ == other.laid_; }

  // The block's layouts, made once for every block of the same runs and limits and kept for later drawings.
  struct Laid;

 private:
  const Laid& laid() const;

  std::shared_ptr<const Laid> laid_;
};

// Forgets every measurement and layout kept for later drawings: the next drawing measures and lays out from scratch.
void clearTextCaches();

}  // namespace vosperine::widget
