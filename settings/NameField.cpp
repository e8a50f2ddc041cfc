/*
 * Builds the name entry of a board's sheet, with a row of clickable names under the line edit. The
 * line edit holds the current text: typing, a chip's click and the prefill change it there, and
 * its textChanged signal then rebuilds the chips and goes out as nameChanged. The names on offer
 * come from the model, at construction and again when its board list is published. Showing the
 * field with no text fills in the author of the newest board that has one, or else the default
 * user name.
 */
#include "settings/NameField.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/LiteralText.h"
#include "ui/UiKit.h"
#include "core/Text.h"
#include "settings/SheetKit.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

QLabel* secondaryText(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondaryLabel());
  label->setPalette(palette);
  return label;
}

}  // namespace

namespace {
// Measuring, eliding and painting share this value. If one of them used another, a name could be
// cut although its chip had room.
constexpr qreal chipPadding = 9;  // on each side of the name
}  // namespace

NameChip::NameChip(const QString& name, QWidget* parent) : QAbstractButton(parent) {
  setText(name);
  setAccessibleName(name);
  setFont(systemFont(11, QFont::Medium));
  setCursor(Qt::PointingHandCursor);
  // A click on a chip leaves the keyboard focus where it was, so typing can go on in the field.
  setFocusPolicy(Qt::NoFocus);
  // A long name gives way to the row's width and ends in "…" rather than running off the strip.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Widths in fractions of a pixel, rounded up: a desktop that hints glyphs only vertically gives fractional advances,
// and a width rounded to the nearest pixel would leave a short name a fraction too little room, so it would be cut.
QSize NameChip::sizeHint() const {
  const QFontMetricsF metrics(font());
  // A name 30.2 wide asks for 30.2 + 18 = 48.2, which becomes 49.
  return {int(std::ceil(metrics.horizontalAdvance(text()) + 2 * chipPadding)),
          int(std::ceil(metrics.height())) + 6};
}

QSize NameChip::minimumSizeHint() const {
  const QFontMetricsF metrics(font());
  const int least = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Abc\u2026")) + 2 * chipPadding));
  // A long name may shrink until about three letters and the ellipsis are left. A name narrower
  // than that, such as "Al", keeps its full width as the minimum.
  return {std::min(sizeHint().width(), least), sizeHint().height()};
}

// The result depends on the current width: a chip 80 wide has 62 for the text. A name that fits
// exactly comes back unchanged, and resizeEvent() relies on that equality to tell whether anything
// was cut.
QString NameChip::shownText() const {
  const QFontMetricsF metrics(font());
  const qreal room = width() - 2 * chipPadding;
  if (metrics.horizontalAdvance(text()) <= room) return text();
  return metrics.elidedText(text(), Qt::ElideRight, room);
}

void NameChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = primaryLabel();
  fill.setAlphaF(isDown() ? 0.16f : 0.09f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const QRectF r = QRectF(rect());
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  // The pen was off so that the capsule got no outline; the text needs it back.
  painter.setPen(primaryLabel());
  painter.setFont(font());
  painter.drawText(r.adjusted(chipPadding, 0, -chipPadding, 0), Qt::AlignCenter | Qt::TextSingleLine, shownText());
}

void NameChip::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  setToolTip(shownText() == text() ? QString() : plainToolTip(text()));
}

std::string suggestedAuthor(const BoardModel& model) {
  // Sorts its own copy, so the model's stored order stays as it is.
  std::vector<BoardConfig> boards = model.boards.get();
  std::stable_sort(boards.begin(), boards.end(), [](const BoardConfig& a, const BoardConfig& b) {
    // A board without a date counts as the most distant past.
    if (!b.added) return a.added.has_value();
    // Reached only when b has a date, so an undated a goes after it. Two undated boards compare as
    // equal, which the sort needs for a consistent order. Boards added on day 3, undated and on
    // day 7 end up as 7, 3, undated.
    if (!a.added) return false;
    return *a.added > *b.added;
  });
  for (const auto& board : boards) {
    std::string author = trimmedSpacesAndTabs(board.author);
    if (!author.empty()) return author;
  }
  return defaultUserName();
}

AuthorSuggestions::AuthorSuggestions(QLineEdit* field, QWidget* parent) : QWidget(parent), field_(field) {
  setObjectName(QStringLiteral("authorSuggestions"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  row_ = new QWidget;
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(0, 1, 0, 1);
  rowLayout_->setSpacing(6);
  scroll_ = chipStrip(row_, this);
  layout->addWidget(scroll_);
  connect(field_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  // No names are set yet, so this first call just hides the row.
  rebuild();
}

void AuthorSuggestions::setNames(std::vector<std::string> names) {
  if (names == names_) return;
  names_ = std::move(names);
  rebuild();
}

std::vector<std::string> AuthorSuggestions::shownNames() const {
  // With "Ann" and "Bo" on offer and " Bo " in the field, only "Ann" is left.
  const std::string typed = trimmedSpacesAndTabs(field_->text().toStdString());
  std::vector<std::string> shown;
  for (const auto& name : names_)
    if (!textEquals(name, typed)) shown.push_back(name);
  return shown;
}

// setText() emits textChanged, so the chips are rebuilt before this method returns, often from
// inside the click of a chip that is being replaced. Listeners to namePicked find the field
// already holding the name.
void AuthorSuggestions::pickName(const std::string& name) {
  const QString text = QString::fromStdString(name);
  field_->setText(text);
  Q_EMIT namePicked(text);
}

QList<QWidget*> AuthorSuggestions::chips() const {
  QList<QWidget*> list;
  for (int i = 0; i < rowLayout_->count(); ++i)
    if (auto* chip = qobject_cast<QAbstractButton*>(rowLayout_->itemAt(i)->widget())) list << chip;
  return list;
}

void AuthorSuggestions::rebuild() {
  std::vector<std::string> shown = shownNames();
  setVisible(!shown.empty());
  // Most keystrokes match no name and leave the list as it was; the existing chips then stay in
  // place.
  if (shown == shown_ && rowLayout_->count() > 0) return;
  shown_ = std::move(shown);
  while (QLayoutItem* item = rowLayout_->takeAt(0)) {
    // Later: the chip may be the one whose click is being handled.
    if (QWidget* widget = item->widget()) {
      // Deletion waits for the event loop, so the old widget must leave the screen now. An
      // explicit hide also sets the attribute tested below, which keeps the loop there from
      // showing it again.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() passes the item to the caller, and deleting it does not delete its widget.
    delete item;
  }
  if (shown_.empty()) return;
  rowLayout_->addWidget(secondaryText(QStringLiteral("Names you use:"), systemFont(11), row_));
  for (const auto& name : shown_) {
    auto* chip = new NameChip(QString::fromStdString(name), row_);
    connect(chip, &QAbstractButton::clicked, this, [this, name] { pickName(name); });
    rowLayout_->addWidget(chip, 0, Qt::AlignVCenter);
  }
  rowLayout_->addStretch(1);
  // Chips made while the row is on screen count as hidden until shown, and a hidden widget adds nothing to the
  // row's size.
  for (QWidget* widget : row_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->show();
  // Has to follow the loop above, as the size hint counts only widgets that are not hidden.
  scroll_->setFixedHeight(row_->sizeHint().height());
}

NameField::NameField(BoardModel& model, bool titled, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("nameField"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (titled) {
    auto* title = new QLabel(QStringLiteral("Your name on this board"), this);
    title->setFont(ui::font(TextStyle::subheadline, {.weight = QFont::DemiBold}));
    layout->addWidget(title);
  }
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("nameEdit"));
  field_->setPlaceholderText(QStringLiteral("Your name"));
  layout->addWidget(field_);
  suggestions_ = new AuthorSuggestions(field_, this);
  suggestions_->setNames(model_.authorSuggestions());
  layout->addWidget(suggestions_);
  auto* hint = secondaryText(
      QStringLiteral("This is what the others see next to your notes. You can change it later."),
      ui::font(TextStyle::footnote), this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  connect(field_, &QLineEdit::textChanged, this, &NameField::nameChanged);
  // The callback uses suggestions_, so it is registered after that row exists. It ignores the list
  // it is given and asks the model for the names afresh.
  boardsWatch_ = model_.boards.subscribe([this](const std::vector<BoardConfig>&) {
    suggestions_->setNames(model_.authorSuggestions());
  });
}

QString NameField::name() const { return field_->text(); }

void NameField::setName(const QString& name) { field_->setText(name); }

void NameField::fillSuggestedName() {
  if (!field_->text().isEmpty()) return;
  field_->setText(QString::fromStdString(suggestedAuthor(model_)));
}

void NameField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. Skipping them keeps a field the user has just emptied from being filled again.
  if (!event->spontaneous()) fillSuggestedName();
}

}  // namespace vosperine::ui
