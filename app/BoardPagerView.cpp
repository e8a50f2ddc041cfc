#include "app/BoardPagerView.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "ui/Brand.h"
#include "ui/PlainText.h"
#include "ui/UiKit.h"

namespace vosperine::ui {
namespace {

constexpr int maxLines = 4;
constexpr qreal minimumScale = 0.5;
constexpr int headerSpacing = 5;
constexpr int pageSpacing = 4;
constexpr int pageInset = 2;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor white(qreal opacity) {
  QColor colour(Qt::white);
  colour.setAlphaF(float(opacity));
  return colour;
}

QString isBlank(const QString& text) { return text.trimmed(); }

QFont textFont(qreal size) {
  QFont font = systemFont(int(std::lround(size)), QFont::DemiBold, true);
  font.setPixelSize(int(std::lround(size)));
  return font;
}

// Lays the text out at the given width, at most `lineCap` lines, and returns the number of lines and their height.
std::pair<int, qreal> layOut(QTextLayout& layout, qreal width, int lineCap) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
    if (++lines >= lineCap) break;
  }
  layout.endLayout();
  return {lines, height};
}

// The largest scale from 1 down to 0.5 at which the text takes at most four lines inside the box; at 0.5 it is cut.
PageTextFit fitText(const EmojiText& text, const QFont& font, const QSizeF& box) {
  if (box.width() <= 0 || box.height() <= 0) return {minimumScale, 0, true};
  QTextLayout layout(text.text, font);
  layout.setFormats(text.formats);
  // One line past the four is enough to know the text does not fit.
  const auto layOutAt = [&](qreal scale) { return layOut(layout, box.width() / scale, maxLines + 1); };
  const auto fits = [&](qreal scale, std::pair<int, qreal> laid) {
    return laid.first <= maxLines && laid.second * scale <= box.height() + 0.5;
  };
  // A text too long for the box at half size, where its lines are widest, is cut there; so is every long note, and
  // it is laid out once rather than at every size on the way down.
  const auto atHalf = layOutAt(minimumScale);
  if (!fits(minimumScale, atHalf)) {
    // Keep the lines that fit (at most four) and cut the last one.
    int shown = 0;
    qreal used = 0;
    for (int i = 0; i < std::min(atHalf.first, maxLines); ++i) {
      const qreal next = used + layout.lineAt(i).height();
      if (next * minimumScale > box.height() + 0.5) break;
      used = next;
      ++shown;
    }
    return {minimumScale, std::max(shown, 1), true};
  }
  for (int step = 0;; ++step) {
    const qreal scale = std::max(minimumScale, 1.0 - step * 0.025);
    if (scale <= minimumScale) return {minimumScale, atHalf.first, false};
    const auto laid = layOutAt(scale);
    if (fits(scale, laid)) return {scale, laid.first, false};
  }
}

// The start of the page's text that decides what the page shows at every scale, ready for layout. Lines break
// greedily: where a line ends depends only on the words up to that point and the one that does not fit after it. So
// when a sixth line still starts within a start of the text at the widest lines (half size), the first five lines of
// that start, at any scale, are those of the whole text: the four a page can show, and whether more follows. A
// start twice as long is tried until one is enough; few notes need more than the first.
EmojiText decidingPart(const QString& text, const QFont& font, qreal widestLine) {
  constexpr int linesThatDecide = maxLines + 2;
  for (qsizetype length = 1024; length < text.size(); length *= 2) {
    EmojiText start = emojiText(withLineBreaks(clusterPrefix(text, length)));
    QTextLayout layout(start.text, font);
    layout.setFormats(start.formats);
    if (layOut(layout, widestLine, linesThatDecide).first == linesThatDecide) return start;
  }
  return emojiText(withLineBreaks(text));
}

}  // namespace

// The page's text as laid out for one size of its text box.
struct FittedPageText {
  QSizeF box;
  EmojiText laid;  // the part of the text that decides what shows
  QFont font;
  PageTextFit fit;
  std::unique_ptr<QTextLayout> lines;  // at the fitted scale, fit.lines lines
  std::unique_ptr<QTextLayout> last;   // the last line shown, cut with "…", when the text does not fit
};

namespace {

std::shared_ptr<const FittedPageText> fitPageText(const QString& shown, const QFont& font, const QSizeF& box) {
  auto fitted = std::make_shared<FittedPageText>();
  fitted->box = box;
  fitted->font = font;
  fitted->laid = box.width() > 0 ? decidingPart(shown, font, box.width() / minimumScale)
                                 : emojiText(withLineBreaks(clusterPrefix(shown, 1024)));
  fitted->fit = fitText(fitted->laid, font, box);
  const PageTextFit& fit = fitted->fit;
  const QString& text = fitted->laid.text;
  fitted->lines = std::make_unique<QTextLayout>(text, font);
  fitted->lines->setFormats(fitted->laid.formats);
  layOut(*fitted->lines, box.width() / fit.scale, std::max(fit.lines, 1));
  if (fit.cut && fit.lines > 0 && fit.lines <= fitted->lines->lineCount()) {
    // The last line shown ends in an ellipsis.
    const QTextLine line = fitted->lines->lineAt(fit.lines - 1);
    const QString rest = text.mid(line.textStart());
    const QString elided = QFontMetricsF(font).elidedText(QString(rest).replace(QChar::LineSeparator, QLatin1Char(' ')),
                                                          Qt::ElideRight, box.width() / fit.scale);
    // The elided text is the start of the rest, then "…" when anything was cut.
    const bool cut = elided != rest && elided.endsWith(QChar(0x2026));
    fitted->last = std::make_unique<QTextLayout>(elided, font);
    fitted->last->setFormats(formatsWithin(fitted->laid.formats, line.textStart(), int(elided.size()) - (cut ? 1 : 0)));
    fitted->last->beginLayout();
    QTextLine only = fitted->last->createLine();
    only.setLineWidth(box.width() / fit.scale + 1000);
    only.setPosition(QPointF(0, line.y()));
    fitted->last->endLayout();
  }
  return fitted;
}

}  // namespace

// ---- NotePage

NotePage::NotePage(const BoardNote& note, qreal textSize, QWidget* parent)
    : QWidget(parent), note_(note), textSize_(textSize) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void NotePage::setNote(const BoardNote& note) {
  if (note == note_) return;
  note_ = note;
  fitted_.reset();
  update();
}

QString NotePage::shownText() const {
  const QString text = qs(note_.text);
  return isBlank(text).isEmpty() ? QStringLiteral("—") : text;
}

QRectF NotePage::textRect() const {
  const QFont header = systemFont(11, QFont::DemiBold);
  const qreal top = QFontMetricsF(header).height() + pageSpacing;
  return QRectF(pageInset, top, width() - 2 * pageInset, height() - top);
}

const FittedPageText& NotePage::fitted() const {
  const QSizeF box = textRect().size();
  if (!fitted_ || fitted_->box != box) fitted_ = fitPageText(shownText(), textFont(textSize_), box);
  return *fitted_;
}

PageTextFit NotePage::fit() const { return fitted().fit; }

QStringList NotePage::shownLines() const {
  const FittedPageText& page = fitted();
  QStringList lines;
  for (int i = 0; i < page.fit.lines && i < page.lines->lineCount(); ++i) {
    const QTextLine line = page.lines->lineAt(i);
    lines << page.laid.text.mid(line.textStart(), line.textLength());
  }
  if (page.last && !lines.isEmpty()) lines.last() = page.last->text();
  return lines;
}

QString NotePage::headerName() const {
  const QFont nameFont = systemFont(11, QFont::DemiBold);
  const QString ageText = qs(relativeAge(note_.at, Date::now()));
  const qreal ageWidth = QFontMetricsF(systemFont(11)).horizontalAdvance(ageText);
  const qreal room = std::max<qreal>(0, width() - 2 * pageInset - ageWidth - headerSpacing);
  // A name is one line; a name too long for the room ends in "…", so it never reads as a whole name.
  const QString name = withLineBreaks(qs(note_.author)).replace(QChar::LineSeparator, QLatin1Char(' '));
  return QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, room);
}

void NotePage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // Header: the author in 11 semibold, then the age in 11 regular at 0.6.
  const QFont nameFont = systemFont(11, QFont::DemiBold);
  const QFont ageFont = systemFont(11);
  PlainTextBlock name(headerName(), nameFont);
  const QString ageText = qs(relativeAge(note_.at, Date::now()));
  const qreal ageWidth = QFontMetricsF(ageFont).horizontalAdvance(ageText);
  const qreal nameRoom = std::max<qreal>(0, width() - 2 * pageInset - ageWidth - headerSpacing);
  QSizeF nameSize = name.layout(0, Qt::AlignLeft);
  painter.save();
  painter.setClipRect(QRectF(pageInset, 0, nameRoom, QFontMetricsF(nameFont).height() + 2));
  painter.setPen(Qt::white);
  name.draw(painter, QPointF(pageInset, 0));
  painter.restore();
  nameSize.setWidth(std::min(nameSize.width(), nameRoom));
  painter.setFont(ageFont);
  painter.setPen(white(0.6));
  const QFontMetricsF ageMetrics(ageFont);
  const qreal baselineShift = QFontMetricsF(nameFont).ascent() - ageMetrics.ascent();
  painter.drawText(QPointF(pageInset + nameSize.width() + headerSpacing, baselineShift + ageMetrics.ascent()),
                   ageText);

  // The text, fitted.
  const QRectF box = textRect();
  const FittedPageText& page = fitted();
  painter.save();
  painter.setClipRect(box);
  painter.translate(box.topLeft());
  painter.scale(page.fit.scale, page.fit.scale);
  painter.setPen(Qt::white);
  for (int i = 0; i < page.fit.lines && i < page.lines->lineCount(); ++i) {
    if (page.last && i == page.fit.lines - 1) page.last->draw(&painter, QPointF());
    else page.lines->lineAt(i).draw(&painter, QPointF());
  }
  painter.restore();
}

// ---- PagerChip

PagerChip::PagerChip(const QString& label, bool outlined, QWidget* parent)
    : PressableButton(QString(), PressableButton::chipScale, parent),
      label_(label),
      outlined_(outlined),
      highlightSpring_(new QVariantAnimation(this)),
      presenceSpring_(new QVariantAnimation(this)) {
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(highlightSpring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    highlight_ = value.toReal();
    update();
  });
  connect(presenceSpring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    presence_ = value.toReal();
    update();
  });
}

QFont PagerChip::labelFont() const { return systemFont(10, selected_ ? QFont::DemiBold : QFont::Normal); }

void PagerChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  if (isVisible()) {
    startSpring(*highlightSpring_, pressSpring(), highlight_, qreal(selected ? 1 : 0));
  } else {
    highlightSpring_->stop();
    highlight_ = selected ? 1 : 0;
  }
  update();
}

void PagerChip::springIn() { startSpring(*presenceSpring_, springAnimation(), qreal(0), qreal(1)); }

bool PagerChip::isAnimating() const {
  return highlightSpring_->state() == QAbstractAnimation::Running ||
         presenceSpring_->state() == QAbstractAnimation::Running;
}

void PagerChip::setWidest(int width) {
  if (width == widest_) return;
  widest_ = width;
  updateGeometry();
  update();
}

int PagerChip::naturalWidth() const {
  // Sized for the semibold label, so that selecting a chip never cuts its label or moves its neighbours.
  PlainTextBlock block(label_, systemFont(10, QFont::DemiBold));
  return int(std::ceil(block.layout(0, Qt::AlignLeft).width())) + 14;
}

QSize PagerChip::sizeHint() const {
  int width = naturalWidth();
  if (widest_ > 0) width = std::min(width, widest_);
  return QSize(width, int(std::ceil(QFontMetricsF(systemFont(10, QFont::DemiBold)).height())) + 6);
}

QString PagerChip::shownLabel() const {
  // One line, cut at the tail.
  const QFont font = labelFont();
  const qreal room = width() - 14;
  if (QFontMetricsF(font).horizontalAdvance(label_) <= room + 0.5) return label_;
  return QFontMetricsF(font).elidedText(label_, Qt::ElideRight, room);
}

void PagerChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // A chip springing in grows from 0.8 of its size while it becomes opaque.
  const qreal scale = currentScale() * (0.8 + 0.2 * presence_);
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);
  painter.setOpacity(currentOpacity() * std::clamp<qreal>(presence_, 0, 1));
  const QRectF capsule = QRectF(rect());
  const qreal radius = capsule.height() / 2;
  const qreal lit = std::clamp<qreal>(highlight_, 0, 1.2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(white(0.1 + 0.16 * lit));
  painter.drawRoundedRect(capsule, radius, radius);
  if (outlined_) {
    painter.setPen(QPen(white(0.45), 1));
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = capsule.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
  }
  // One line, centred, cut at the tail.
  PlainTextBlock block(shownLabel(), labelFont());
  const QSizeF size = block.layout(0, Qt::AlignLeft);
  painter.setPen(white(std::min<qreal>(1, 0.62 + 0.38 * lit)));
  block.draw(painter, QPointF((width() - size.width()) / 2, (height() - size.height()) / 2));
}

// ---- BoardPagerView

BoardPagerView::BoardPagerView(qreal textSize, qreal height, BoardPagerDrive drive, QWidget* parent)
    : WidgetSkinFrame(20, parent), textSize_(textSize), height_(height), drive_(drive) {
  setObjectName(QStringLiteral("pager"));
  auto* column = new QVBoxLayout(this);
  const QMargins shadow = shadowMargins();
  column->setContentsMargins(shadow + QMargins(14, 14, 14, 14));
  column->setSpacing(7);

  pageArea_ = new QWidget(this);
  pageArea_->setFixedHeight(int(std::lround(height_)));
  pageArea_->setLayout(new QStackedLayout);
  column->addWidget(pageArea_);

  chipScroll_ = new QScrollArea(this);
  chipScroll_->setFrameShape(QFrame::NoFrame);
  chipScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll_->setWidgetResizable(true);
  chipScroll_->viewport()->setAutoFillBackground(false);
  chipScroll_->setStyleSheet(QStringLiteral("background: transparent;"));
  chipRow_ = new QWidget;
  chipRow_->setAutoFillBackground(false);
  chipLayout_ = new QHBoxLayout(chipRow_);
  chipLayout_->setContentsMargins(1, 0, 1, 0);
  chipLayout_->setSpacing(5);
  chipLayout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  chipScroll_->setWidget(chipRow_);
  chipScroll_->viewport()->installEventFilter(this);
  chipScroll_->setFixedHeight(PagerChip(QStringLiteral("Latest"), true).sizeHint().height());
  chipScroll_->hide();
  column->addWidget(chipScroll_);

  // A new selection slides its page in from the side of its place in the row, with the spring.
  slide_ = new QVariantAnimation(this);
  slide_->setEasingCurve(springAnimation().curve);
  slide_->setDuration(springAnimation().durationMs);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (NotePage* page = currentPage()) page->move(int(std::lround(value.toReal())), 0);
  });
  connect(slide_, &QVariantAnimation::finished, this, [this] {
    if (NotePage* page = currentPage()) page->move(0, 0);
  });
}

bool BoardPagerView::isSettled() const { return slide_->state() != QAbstractAnimation::Running; }

bool BoardPagerView::chipsSettled() const {
  return std::none_of(chips_.begin(), chips_.end(), [](const PagerChip* chip) { return chip->isAnimating(); });
}

void BoardPagerView::setNotes(const std::vector<BoardNote>& notes) {
  // The pages never show more of a note than fits four lines: a longer text is cut before anything lays it out.
  notes_ = notes;
  for (auto& note : notes_) note.text = showablePart(note.text);
  std::vector<std::string> authors;
  for (const auto& note : notes_) authors.push_back(note.author);
  const bool authorsChanged = !authors_ || *authors_ != authors;
  const auto before = authors_;
  authors_ = authors;
  if (authorsChanged) {
    rebuildPages();
    rebuildChips(before);
    keepSelection();
  } else {
    for (std::size_t i = 0; i < pages_.size(); ++i) pages_[i]->setNote(notes_[i]);
  }
  showSelection();
}

void BoardPagerView::setAuthor(const std::optional<std::string>& author) {
  author_ = author;
  showSelection();
}

void BoardPagerView::keepSelection() {
  if (author_ && std::any_of(notes_.begin(), notes_.end(), [&](const BoardNote& n) { return n.author == *author_; }))
    return;
  select(notes_.empty() ? std::nullopt : std::optional<std::string>(notes_.front().author));
}

void BoardPagerView::select(const std::optional<std::string>& author) {
  if (author == author_) return;
  author_ = author;
  showSelection();
  Q_EMIT authorChanged(author_);
}

void BoardPagerView::rebuildPages() {
  auto* stack = static_cast<QStackedLayout*>(pageArea_->layout());
  std::optional<std::string> shown;
  if (auto* current = static_cast<NotePage*>(stack->currentWidget())) shown = current->author();
  for (NotePage* page : pages_) {
    stack->removeWidget(page);
    delete page;
  }
  pages_.clear();
  for (const auto& note : notes_) {
    auto* page = new NotePage(note, textSize_, pageArea_);
    stack->addWidget(page);
    pages_.push_back(page);
    // The new page of the author on screen takes the old one's place at once: the selection did not change, so
    // nothing slides in when another author's note arrives or the order changes.
    if (shown && note.author == *shown) stack->setCurrentWidget(page);
  }
}

void BoardPagerView::rebuildChips(const std::optional<std::vector<std::string>>& before) {
  for (PagerChip* chip : chips_) delete chip;
  chips_.clear();
  chipScroll_->setVisible(notes_.size() >= 2);
  if (notes_.size() < 2) return;
  // A change of the authors springs in what is new to the row; the first notes the card gets are simply there.
  const auto isNew = [&](const std::optional<std::string>& author) {
    if (!before || !isVisible()) return false;
    if (!author) return before->size() < 2;  // "Latest" is new with the row
    return before->size() < 2 || std::find(before->begin(), before->end(), *author) == before->end();
  };
  auto* latest = new PagerChip(QStringLiteral("Latest"), true, chipRow_);
  if (isNew(std::nullopt)) latest->springIn();
  connect(latest, &QAbstractButton::clicked, this, [this] {
    if (!notes_.empty()) select(notes_.front().author);
  });
  chipLayout_->addWidget(latest);
  chips_.push_back(latest);
  for (const auto& note : notes_) {
    auto* chip = new PagerChip(qs(note.author), false, chipRow_);
    if (isNew(note.author)) chip->springIn();
    connect(chip, &QAbstractButton::clicked, this, [this, author = note.author] { select(author); });
    chipLayout_->addWidget(chip);
    chips_.push_back(chip);
  }
  fitChipsToStrip();
}

void BoardPagerView::fitChipsToStrip() {
  if (chips_.empty()) return;
  const int room = std::max(0, chipScroll_->viewport()->width() - chipLayout_->contentsMargins().left() -
                                   chipLayout_->contentsMargins().right());
  std::vector<int> widths;
  for (const PagerChip* chip : chips_) widths.push_back(chip->naturalWidth());
  std::sort(widths.begin(), widths.end());
  // The common cap under which the chips fill the strip: the narrower ones keep their width, the rest share what is
  // left equally.
  int left = room - chipLayout_->spacing() * int(chips_.size() - 1);
  int cap = room;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const int share = left / int(widths.size() - i);
    if (widths[i] > share) {
      cap = share;
      break;
    }
    left -= widths[i];
  }
  // No chip narrower than a letter and "…": when even those do not fit, the strip scrolls.
  const int narrowest = 14 + int(std::ceil(QFontMetricsF(systemFont(10, QFont::DemiBold)).horizontalAdvance(
                                  QStringLiteral("W\u2026"))));
  cap = std::min(room, std::max(cap, narrowest));
  for (PagerChip* chip : chips_) chip->setWidest(cap);
}

bool BoardPagerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chipScroll_->viewport() && event->type() == QEvent::Resize) fitChipsToStrip();
  return WidgetSkinFrame::eventFilter(watched, event);
}

NotePage* BoardPagerView::currentPage() const {
  if (pages_.empty()) return nullptr;
  if (author_)
    for (NotePage* page : pages_)
      if (page->author() == *author_) return page;
  return pages_.front();
}

void BoardPagerView::showSelection() {
  auto* stack = static_cast<QStackedLayout*>(pageArea_->layout());
  auto* before = static_cast<NotePage*>(stack->currentWidget());
  NotePage* page = currentPage();
  if (page) stack->setCurrentWidget(page);
  if (page && before && before != page && isVisible() && pageArea_->width() > 0) {
    const auto at = [this](NotePage* p) { return std::find(pages_.begin(), pages_.end(), p) - pages_.begin(); };
    startSpring(*slide_, springAnimation(), qreal(at(before) < at(page) ? pageArea_->width() : -pageArea_->width()),
                qreal(0));
  } else if (page && slide_->state() == QAbstractAnimation::Stopped) {
    page->move(0, 0);
  }
  for (std::size_t i = 1; i < chips_.size(); ++i)
    chips_[i]->setSelected(author_ && i - 1 < notes_.size() && notes_[i - 1].author == *author_);
  // Keep the selected chip in view.
  for (std::size_t i = 1; i < chips_.size(); ++i)
    if (chips_[i]->isSelected()) chipScroll_->ensureWidgetVisible(chips_[i], 8, 0);
}

std::vector<PagerChip*> BoardPagerView::chips() const { return chips_; }

std::unique_ptr<QMenu> BoardPagerView::pageMenu(const std::string& author) {
  if (!onMute_ || (own_ && *own_ == author)) return nullptr;
  auto menu = std::make_unique<QMenu>();
  QAction* hide = menu->addAction(QIcon::fromTheme(QStringLiteral("view-hidden")), menuText(qs("Hide " + author)));
  connect(hide, &QAction::triggered, this, [this, author] {
    if (onMute_) onMute_(author);
  });
  return menu;
}

void BoardPagerView::contextMenuEvent(QContextMenuEvent* event) {
  NotePage* page = currentPage();
  if (!page || !pageArea_->geometry().contains(event->pos())) return;
  if (auto menu = pageMenu(page->author())) menu->exec(event->globalPos());
}

}  // namespace vosperine::ui
