/*
 * Edits a list of emoji as free text and mirrors the parsed list as a strip of clickable chips.
 * The text in field_ is the one source: typing, setText() and a chip click all change it, and its
 * change signal runs refresh(), which updates the caption and rebuilds the chips when the list
 * differs from shown_. The widget's own textChanged follows, so listeners find chips and caption
 * up to date.
 */
#include "settings/EmojiListField.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/PlainText.h"
#include "ui/UiKit.h"
#include "core/BoardContent.h"
#include "settings/CardText.h"
#include "settings/SheetKit.h"

namespace vosperine::ui {
namespace {

// One emoji on a round chip; a click removes it from the list.
class EmojiChip : public QAbstractButton {
 public:
  EmojiChip(const QString& emoji, QWidget* parent) : QAbstractButton(parent) {
    setText(emoji);
    setAccessibleName(QStringLiteral("Remove ") + emoji);
    setToolTip(QStringLiteral("Remove ") + emoji);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    PlainTextBlock block(emoji, emojiFont());
    const QSizeF size = block.layout(0, Qt::AlignLeft);
    // Equal sides make the painted ellipse a circle: an emoji measured at 22 by 25.3 gives 26 + 8
    // = 34 pixels.
    const int side = int(std::ceil(std::max(size.width(), size.height()))) + 8;
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = primaryLabel();
    fill.setAlphaF(isDown() ? 0.16f : 0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    // Text is not drawn at all under Qt::NoPen, colour emoji included.
    painter.setPen(primaryLabel());
    PlainTextBlock block(text(), emojiFont());
    const QSizeF size = block.layout(0, Qt::AlignLeft);
    block.draw(painter, QPointF((width() - size.width()) / 2, (height() - size.height()) / 2));
  }

 private:
  static QFont emojiFont() { return systemFont(18); }
};

}  // namespace

EmojiListField::EmojiListField(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("emojiListField"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("emojiEdit"));
  field_->setPlaceholderText(QStringLiteral("👍 ❤️ 😂"));
  {
    // The colour emoji font first, so a red heart with its emoji selector is drawn in colour, not as a text glyph.
    QFont emojiFirst = field_->font();
    emojiFirst.setFamilies(QStringList{QString::fromLatin1(emojiFamily)} + emojiFirst.families());
    field_->setFont(emojiFirst);
  }
  layout->addWidget(field_);
  row_ = new QWidget;
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(4);
  // This stretch stays the last item: it keeps the chips to the left, and refresh() inserts them
  // before it and stops removing when only it remains.
  rowLayout_->addStretch(1);
  strip_ = chipStrip(row_, this);
  // An empty list equals the initial shown_, so the first refresh() returns before it sets a
  // height; a sample chip, discarded at once, supplies it here.
  strip_->setFixedHeight(EmojiChip(QStringLiteral("👍"), nullptr).height());
  layout->addWidget(strip_);
  caption_ = styledLabel({}, ui::font(TextStyle::caption), secondaryLabel(), this);
  layout->addWidget(caption_);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    refresh();
    Q_EMIT textChanged(text);
  });
  refresh();
}

QString EmojiListField::text() const { return field_->text(); }

void EmojiListField::setText(const QString& text) { field_->setText(text); }

std::vector<std::string> EmojiListField::list() const { return parseEmojiList(field_->text().toStdString()); }

// Works from the parsed list, so repeats go as well: removing 😂 from "👍 👍 😂" leaves "👍". Setting
// the text then rebuilds the chips through refresh().
void EmojiListField::removeEmoji(const std::string& emoji) {
  QStringList remaining;
  for (const auto& entry : list())
    if (entry != emoji) remaining << QString::fromStdString(entry);
  field_->setText(remaining.join(QLatin1Char(' ')));
}

QList<QWidget*> EmojiListField::chips() const {
  QList<QWidget*> list;
  // The trailing stretch has no widget, so the cast gives null for it and it is left out.
  for (int i = 0; i < rowLayout_->count(); ++i)
    if (auto* chip = qobject_cast<QAbstractButton*>(rowLayout_->itemAt(i)->widget())) list << chip;
  return list;
}

void EmojiListField::refresh() {
  const std::vector<std::string> current = list();
  caption_->setText(current.empty() ? QStringLiteral("Type the emoji people can react with.")
                                    : QStringLiteral("%1 of 12 · click one to remove it").arg(current.size()));
  // An edit that leaves the list the same, such as a repeated emoji, keeps the present chips.
  if (current == shown_) return;
  shown_ = current;
  while (rowLayout_->count() > 1) {
    QLayoutItem* item = rowLayout_->takeAt(0);
    // Later: the chip may be the one whose click is being handled.
    item->widget()->hide();
    item->widget()->deleteLater();
    // takeAt() hands the layout item to the caller; deleting it does not delete the widget, which
    // deleteLater() sees to.
    delete item;
  }
  int index = 0;
  // Some emoji are drawn taller than others: the strip is as high as its tallest chip, so none is cut off.
  int tallest = EmojiChip(QStringLiteral("👍"), nullptr).height();
  for (const auto& emoji : shown_) {
    auto* chip = new EmojiChip(QString::fromStdString(emoji), row_);
    // The emoji is captured by copy: the click changes the text, and the refresh() this sets off
    // replaces shown_ while the handler still runs.
    connect(chip, &QAbstractButton::clicked, this, [this, emoji] { removeEmoji(emoji); });
    rowLayout_->insertWidget(index++, chip, 0, Qt::AlignVCenter);
    tallest = std::max(tallest, chip->height());
  }
  strip_->setFixedHeight(tallest);
}

}  // namespace vosperine::ui
