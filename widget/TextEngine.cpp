#include "widget/TextEngine.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "ui/PlainText.h"
#include "ui/UiKit.h"
#include "widget/EmojiLayoutFont.h"

namespace vosperine::widget {

namespace {

// Text of the runs with one format range per run (or per emoji stretch of a run); ranges never overlap.
struct Paragraph {
  QString text;
  QList<QTextLayout::FormatRange> formats;
  QFont font;  // the layout's base font: the first run's
};

// Line breaks by the app's one rule, as breaks inside a paragraph; a plain "\n" would be drawn as a box by some fonts.
QString layoutText(const std::string& text) { return ui::withLineBreaks(QString::fromStdString(text)); }

// Emoji are laid out in the colour font's twin when there is one (the colour font otherwise), at the regular weight:
// pictures are not emboldened, so neither are their places.
const QStringList& emojiFamilies() {
  static const QStringList families{emojiLayoutFamily().isEmpty() ? QString::fromLatin1(ui::emojiFamily)
                                                                  : emojiLayoutFamily()};
  return families;
}

QTextCharFormat emojiFormatOf(const QTextCharFormat& format) {
  QTextCharFormat emoji = format;
  emoji.setFontFamilies(emojiFamilies());
  emoji.setFontWeight(QFont::Normal);
  return emoji;
}

bool isEmojiFormat(const QTextCharFormat& format) { return format.fontFamilies() == QVariant(emojiFamilies()); }

// Appends text in `format`, its emoji in the emoji font, as the widgets draw them.
void appendFormatted(Paragraph& paragraph, const QString& text, const QTextCharFormat& format) {
  const QTextCharFormat emoji = emojiFormatOf(format);
  const int offset = int(paragraph.text.size());
  const ui::EmojiText laid = ui::emojiText(text);
  int position = 0;
  const auto add = [&](int start, int end, const QTextCharFormat& f) {
    if (end > start) paragraph.formats.append(QTextLayout::FormatRange{offset + start, end - start, f});
  };
  for (const auto& range : laid.formats) {
    add(position, range.start, format);
    add(range.start, range.start + range.length, emoji);
    position = range.start + range.length;
  }
  add(position, int(laid.text.size()), format);
  paragraph.text += laid.text;
}

void appendRun(Paragraph& paragraph, const NoteFit::Run& run, const std::optional<QColor>& color) {
  QTextCharFormat format;
  format.setFont(qtFont(run.font));
  if (color) format.setForeground(*color);
  appendFormatted(paragraph, layoutText(run.text), format);
}

Paragraph paragraphOf(const std::vector<NoteFit::Run>& runs) {
  Paragraph paragraph;
  for (const auto& run : runs) appendRun(paragraph, run, std::nullopt);
  paragraph.font = runs.empty() ? qtFont(NoteFit::systemFont(NoteFit::smallestSize)) : qtFont(runs.front().font);
  return paragraph;
}

Paragraph paragraphOf(const std::vector<ColoredRun>& runs) {
  Paragraph paragraph;
  for (const auto& run : runs) appendRun(paragraph, run.run, run.color);
  paragraph.font = runs.empty() ? qtFont(NoteFit::systemFont(NoteFit::smallestSize)) : qtFont(runs.front().run.font);
  return paragraph;
}

std::unique_ptr<QTextLayout> makeLayout(const Paragraph& paragraph, bool wrap) {
  auto layout = std::make_unique<QTextLayout>(paragraph.text, paragraph.font, measuringDevice());
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->setFormats(paragraph.formats);
  return layout;
}

constexpr double unlimitedWidth = 1e6;

// Lays out at most `maxLines` lines of `width`, one under the other with the fonts' leading; returns their height.
double placeLines(QTextLayout& layout, double width, int maxLines = INT_MAX) {
  double y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    if (layout.lineCount() >= maxLines) break;
  }
  layout.endLayout();
  return y;
}

// Lines are stacked by their height, which Qt rounds up to a whole pixel.
double lineBottom(const QTextLine& line) { return line.y() + line.height(); }

bool onlyBlanks(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The text from `start` up to the end of its line (or of the text) cut at the tail so that it and "…" fit `width`.
std::unique_ptr<QTextLayout> cutLine(const Paragraph& paragraph, int start, double width) {
  int end = int(paragraph.text.indexOf(QChar::LineSeparator, start));
  if (end < 0) end = int(paragraph.text.size());
  // Candidate ends: the grapheme boundaries of the line, so no character is split.
  std::vector<int> ends{start};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, paragraph.text);
  finder.setPosition(start);
  for (qsizetype next = finder.toNextBoundary(); next != -1 && next <= end; next = finder.toNextBoundary())
    ends.push_back(int(next));
  const auto build = [&](int cut) {
    Paragraph piece;
    int length = cut - start;
    while (length > 0 && paragraph.text[start + length - 1].isSpace()) --length;
    piece.text = paragraph.text.mid(start, length) + QChar(0x2026);
    piece.font = paragraph.font;
    // The ellipsis takes the format of the text before it (or the line's first), never the emoji font's.
    QTextCharFormat last;
    for (const auto& range : paragraph.formats) {
      const bool text = !isEmojiFormat(range.format);
      if (range.start <= start && text) last = range.format;
      const int from = std::max(range.start, start);
      const int to = std::min(range.start + range.length, start + length);
      if (to > from) {
        piece.formats.append(QTextLayout::FormatRange{from - start, to - from, range.format});
        if (text) last = range.format;
      }
    }
    piece.formats.append(QTextLayout::FormatRange{length, 1, last});
    auto layout = makeLayout(piece, false);
    placeLines(*layout, unlimitedWidth, 1);
    return layout;
  };
  // The longest candidate that fits; a bare "…" when none does.
  size_t lo = 0;
  size_t hi = ends.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (build(ends[mid])->lineAt(0).naturalTextWidth() <= width) lo = mid;
    else hi = mid - 1;
  }
  return build(ends[lo]);
}

QFont::Weight qtWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::regular:
      return QFont::Normal;
    case FontWeight::medium:
      return QFont::Medium;
    case FontWeight::semibold:
      return QFont::DemiBold;
    case FontWeight::bold:
      return QFont::Bold;
  }
  return QFont::Normal;
}

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

std::vector<ColoredRun> colored(std::vector<NoteFit::Run> runs, const std::vector<QColor>& colors) {
  std::vector<ColoredRun> result;
  for (size_t i = 0; i < runs.size(); ++i) result.push_back({std::move(runs[i]), colors[std::min(i, colors.size() - 1)]});
  return result;
}

}  // namespace

QPaintDevice* measuringDevice() {
  static QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    const int dotsPerMeter = int(std::lround(72 / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
  }();
  return &device;
}

QFont qtFont(const FontSpec& spec) {
  QFont font = ui::systemFont(12, qtWeight(spec.weight), spec.rounded);
  font.setPointSizeF(spec.size > 0 ? spec.size : 1);
  return font;
}

namespace {

// The measurements themselves, each one a fresh layout.
class LayoutMeasurer final : public TextMeasurer {
 public:
  double wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const override;
  std::vector<double> wordWidths(const std::vector<std::string>& words, const FontSpec& font) const override;
  double lineHeight(const FontSpec& font) const override;
  std::vector<std::vector<double>> groupedWordWidths(const std::vector<WordGroup>& groups) const override;
};

double LayoutMeasurer::wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const {
  auto layout = makeLayout(paragraphOf(runs), true);
  return placeLines(*layout, std::max(width, 0.0));
}

std::vector<double> LayoutMeasurer::wordWidths(const std::vector<std::string>& words, const FontSpec& font) const {
  return groupedWordWidths({WordGroup{words, font}}).front();
}

std::vector<std::vector<double>> LayoutMeasurer::groupedWordWidths(const std::vector<WordGroup>& groups) const {
  // Every word in one layout, one line each, its emoji in the emoji font as drawn; a word that recurs in its group
  // (the same reactions in every row) is laid out once.
  Paragraph paragraph;
  std::map<std::pair<size_t, QString>, int> lines;  // (group, word) -> line
  std::vector<std::vector<int>> wordLines(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    QTextCharFormat format;
    format.setFont(qtFont(groups[g].font));
    for (const auto& word : groups[g].words) {
      const QString text = layoutText(word);
      auto [found, added] = lines.try_emplace({g, text}, int(lines.size()));
      if (added) {
        if (!paragraph.text.isEmpty()) paragraph.text += QChar::LineSeparator;
        appendFormatted(paragraph, text, format);
      }
      wordLines[g].push_back(found->second);
    }
  }
  std::vector<double> lineWidths;
  if (!lines.empty()) {
    paragraph.font = qtFont(groups.front().font);
    auto layout = makeLayout(paragraph, false);
    placeLines(*layout, unlimitedWidth);
    for (int i = 0; i < layout->lineCount(); ++i) lineWidths.push_back(layout->lineAt(i).naturalTextWidth());
  }
  std::vector<std::vector<double>> widths(groups.size());
  for (size_t g = 0; g < groups.size(); ++g)
    for (int line : wordLines[g]) widths[g].push_back(line < int(lineWidths.size()) ? lineWidths[size_t(line)] : 0);
  return widths;
}

double LayoutMeasurer::lineHeight(const FontSpec& font) const {
  const QFontMetricsF metrics(qtFont(font), measuringDevice());
  return metrics.ascent() + metrics.descent() + metrics.leading();
}

// The layouts kept for later drawings hold fonts, which must go before the application does.
void keepUntilExit() {
  static const bool registered = [] {
    qAddPostRoutine(clearTextCaches);
    return true;
  }();
  (void)registered;
}

// Every answer of the layouts, kept for the program's life (bounded): the same board's redraw asks the same
// questions, and the widgets of one program share their fonts.
MeasurementMemo& measuredAnswers() {
  static const LayoutMeasurer measurer;
  static MeasurementMemo memo(measurer, 16384);
  keepUntilExit();
  return memo;
}

}  // namespace

double QtTextMeasurer::wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const {
  return measuredAnswers().wrappedHeight(runs, width);
}

std::vector<double> QtTextMeasurer::wordWidths(const std::vector<std::string>& words, const FontSpec& font) const {
  return measuredAnswers().wordWidths(words, font);
}

double QtTextMeasurer::lineHeight(const FontSpec& font) const { return measuredAnswers().lineHeight(font); }

std::vector<std::vector<double>> QtTextMeasurer::groupedWordWidths(const std::vector<WordGroup>& groups) const {
  return measuredAnswers().groupedWordWidths(groups);
}

std::vector<ColoredRun> reactionText(const std::string& reactions, double size) {
  return colored(NoteFit::reactionRun(reactions, size), {white(0.75)});
}

std::vector<ColoredRun> entryText(const NoteFit::Entry& entry, bool highlighted, double size) {
  return colored(NoteFit::entryRuns(entry, highlighted, size),
                 {Qt::white, white(0.52), white(highlighted ? 1.0 : 0.86), white(0.75)});
}

std::vector<ColoredRun> noteText(const std::string& text, const std::string& reactions, double size,
                                 const QColor& color) {
  return colored(NoteFit::noteRuns(text, reactions, size), {color, white(0.75)});
}

struct TextBlock::Laid {
  std::unique_ptr<QTextLayout> layout;  // the lines before a cut line (all lines when nothing is cut)
  int keptLines = 0;
  std::unique_ptr<QTextLayout> cutLine;  // the last line, cut and ending in "…"
  double cutLineY = 0;
  QSizeF size;
  std::vector<QRectF> lineRects;
  bool truncated = false;
  // The emoji the twin placed, drawn from the colour font at the same places (from the block's top-left corner).
  std::vector<std::pair<QPointF, QGlyphRun>> emoji;
  // The block's fonts, loaded: while a block is kept for later drawings, so are its fonts' engines and the glyphs
  // they rendered. Qt drops fonts nobody holds within seconds, and the widgets draw again minutes apart.
  std::vector<QFont> fonts;

  Laid() = default;  // nothing: what a moved-from block draws
  Laid(const std::vector<ColoredRun>& runs, double width, std::optional<int> maxLines, Wrap wrap, double maxHeight);
};

TextBlock::Laid::Laid(const std::vector<ColoredRun>& runs, double width, std::optional<int> maxLines, Wrap wrap,
                      double maxHeight) {
  const Paragraph paragraph = paragraphOf(runs);
  const bool wraps = wrap == Wrap::words;
  const int limit = std::max(1, maxLines.value_or(INT_MAX));
  layout = makeLayout(paragraph, wraps);
  for (const auto& range : paragraph.formats) {
    QFont font(range.format.font().resolve(paragraph.font), measuringDevice());
    if (std::find(fonts.begin(), fonts.end(), font) != fonts.end()) continue;
    (void)QFontMetricsF(font).height();  // loads the font's engine
    fonts.push_back(std::move(font));
  }
  placeLines(*layout, wraps ? std::max(width, 0.0) : unlimitedWidth, limit);
  int count = layout->lineCount();
  bool cut = false;
  // Lines below the height are not drawn either (the first always is); the last one drawn is cut instead.
  int within = 0;
  while (within < count && lineBottom(layout->lineAt(within)) <= maxHeight + 0.01) ++within;
  if (count > 0 && std::max(within, 1) < count) {
    count = std::max(within, 1);
    cut = true;
  }
  if (count > 0 && !cut) {
    const QTextLine last = layout->lineAt(count - 1);
    cut = !onlyBlanks(QStringView(paragraph.text).mid(last.textStart() + last.textLength()));
  }
  int cutIndex = count - 1;
  // Without wrapping the first line that is too wide is cut; the lines after it are not drawn.
  for (int i = 0; i < count && !wraps; ++i) {
    if (layout->lineAt(i).naturalTextWidth() > width) {
      cutIndex = i;
      cut = true;
      break;
    }
  }
  keptLines = count;
  if (count > 0 && cut) {
    keptLines = cutIndex;
    cutLineY = layout->lineAt(cutIndex).y();
    cutLine = widget::cutLine(paragraph, layout->lineAt(cutIndex).textStart(), width);
    truncated = true;
  }
  double widest = 0;
  for (int i = 0; i < keptLines; ++i) {
    const QTextLine line = layout->lineAt(i);
    lineRects.push_back(line.naturalTextRect());
    widest = std::max(widest, line.naturalTextWidth());
  }
  double height = keptLines > 0 ? lineBottom(layout->lineAt(keptLines - 1)) : 0;
  if (cutLine) {
    const QTextLine line = cutLine->lineAt(0);
    lineRects.push_back(line.naturalTextRect().translated(0, cutLineY));
    widest = std::max(widest, line.naturalTextWidth());
    height = cutLineY + line.height();
  }
  size = QSizeF(widest, height);
  // Only the emoji stretches are asked for their glyphs: the rest of a line needs no glyph runs of its own.
  const auto collectEmoji = [&](const QTextLayout& laidOut, const QTextLine& line, const QPointF& offset) {
    const int lineStart = line.textStart();
    const int lineEnd = lineStart + line.textLength();
    for (const auto& range : laidOut.formats()) {
      if (!isEmojiFormat(range.format)) continue;
      const int from = std::max(lineStart, range.start);
      const int to = std::min(lineEnd, range.start + range.length);
      if (from >= to) continue;
      for (QGlyphRun run : line.glyphRuns(from, to - from))
        if (redirectToColourFont(run)) emoji.emplace_back(offset, std::move(run));
    }
  };
  for (int i = 0; i < keptLines; ++i) collectEmoji(*layout, layout->lineAt(i), QPointF());
  if (cutLine) collectEmoji(*cutLine, cutLine->lineAt(0), QPointF(0, cutLineY));
}

namespace {

LruCache<std::string, std::shared_ptr<const TextBlock::Laid>>& laidOutBlocks() {
  static LruCache<std::string, std::shared_ptr<const TextBlock::Laid>> blocks(1024);
  return blocks;
}

}  // namespace

TextBlock::TextBlock(const std::vector<ColoredRun>& runs, double width, std::optional<int> maxLines, Wrap wrap,
                     double maxHeight) {
  std::string key;
  for (const auto& run : runs) {
    appendKey(key, run.run.text);
    appendKey(key, run.run.font);
    const QRgba64 color = run.color.rgba64();
    key.append(reinterpret_cast<const char*>(&color), sizeof color);
    key += char('0' + int(run.color.spec()));
  }
  appendKey(key, width);
  appendKey(key, double(maxLines.value_or(-1)));
  key += wrap == Wrap::words ? 'w' : 'n';
  appendKey(key, maxHeight);
  if (auto found = laidOutBlocks().find(key)) {
    laid_ = std::move(*found);
    return;
  }
  laid_ = std::make_shared<const Laid>(runs, width, maxLines, wrap, maxHeight);
  laidOutBlocks().insert(key, laid_);
  keepUntilExit();
}

TextBlock::~TextBlock() = default;
TextBlock::TextBlock(TextBlock&&) noexcept = default;
TextBlock& TextBlock::operator=(TextBlock&&) noexcept = default;

const TextBlock::Laid& TextBlock::laid() const {
  static const Laid nothing;
  return laid_ ? *laid_ : nothing;
}

QSizeF TextBlock::size() const { return laid().size; }
int TextBlock::lineCount() const { return int(laid().lineRects.size()); }
bool TextBlock::truncated() const { return laid().truncated; }
const std::vector<QRectF>& TextBlock::lineRects() const { return laid().lineRects; }

QString TextBlock::drawnText() const { return lineTexts().join(QString()); }

QStringList TextBlock::lineTexts() const {
  const Laid& laid = this->laid();
  QStringList lines;
  for (int i = 0; i < laid.keptLines; ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    lines << laid.layout->text().mid(line.textStart(), line.textLength());
  }
  if (laid.cutLine) lines << laid.cutLine->text();
  for (QString& line : lines) line.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return lines;
}

void TextBlock::draw(QPainter& painter, const QPointF& topLeft) const {
  const Laid& laid = this->laid();
  for (int i = 0; i < laid.keptLines; ++i) laid.layout->lineAt(i).draw(&painter, topLeft);
  if (laid.cutLine) laid.cutLine->lineAt(0).draw(&painter, topLeft + QPointF(0, laid.cutLineY));
  // Each emoji starts on a whole pixel of the device: Qt renders a colour emoji (decoding its picture) once for every
  // fraction of a pixel it is drawn at, and rows whose ages change width move their reactions by fractions.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
  for (const auto& [offset, run] : laid.emoji) {
    const QPointF at = topLeft + offset;
    QList<QPointF> positions = run.positions();
    for (QPointF& position : positions)
      position.setX(std::round((at.x() + position.x()) * ratio) / ratio - at.x());
    QGlyphRun snapped = run;
    snapped.setPositions(positions);
    painter.drawGlyphRun(at, snapped);
  }
}

void clearTextCaches() {
  measuredAnswers().clear();
  laidOutBlocks().clear();
}

}  // namespace vosperine::widget
