/*
 * Paints the rounded background the invitation cards share and lays out a list of steps on it, an
 * icon and a text per row. The constructor builds the rows once; after that a change of step only
 * restyles them. setCurrent() stores the new index, and refresh() derives the caption, icons,
 * accessible names and text colours from it.
 */
#include "settings/InviteSteps.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "settings/CardText.h"

namespace vosperine::ui {
namespace {

enum class StepMark { done, current, toCome };

// "checkmark.circle.fill", "<n>.circle.fill" and "<n>.circle": a disc with a tick or a digit cut out, or a ring
// around the digit.
QPixmap stepIcon(StepMark mark, int number, const QColor& colour, int size) {
  return drawnPixmap(size, [&](QPainter& painter, qreal s) {
    // Inset so that the outline fits: with s = 12 the circle runs from 0.75 to 11.25, and half of
    // the 1.2 wide pen adds 0.6 on each side, still within 0 to 12.
    const QRectF disc(0.75, 0.75, s - 1.5, s - 1.5);
    if (mark == StepMark::toCome) {
      painter.setPen(QPen(colour, 1.2));
      painter.drawEllipse(disc);
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawEllipse(disc);
      // The mark is cut out of the disc, as the filled symbols are.
      painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    }
    if (mark == StepMark::done) {
      // While cutting out, only the pen's opacity counts: the black erases the disc along the tick
      // and is not seen as black.
      painter.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawPolyline(
          QPolygonF({QPointF(s * 0.28, s * 0.52), QPointF(s * 0.44, s * 0.68), QPointF(s * 0.72, s * 0.34)}));
    } else {
      QFont digitFont = systemFont(int(s * 0.62), QFont::Bold);
      painter.setFont(digitFont);
      painter.setPen(mark == StepMark::toCome ? colour : QColor(Qt::black));
      painter.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QString::number(number));
    }
  });
}

}  // namespace

CardPanel::CardPanel(double fillOpacity, QWidget* parent) : QFrame(parent), fillOpacity_(fillOpacity) {
  setFrameShape(QFrame::NoFrame);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Reads the label colour at each paint, so a repaint uses the colour current by then.
void CardPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = primaryLabel();
  fill.setAlphaF(float(fillOpacity_));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

InviteSteps::InviteSteps(QStringList steps, QWidget* parent) : CardPanel(0.05, parent), steps_(std::move(steps)) {
  setObjectName(QStringLiteral("inviteSteps"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(8);
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("stepsCaption"));
  caption_->setFont(ui::font(TextStyle::caption, {.weight = QFont::DemiBold}));
  layout->addWidget(caption_);
  // Reads steps_, as the parameter has been moved from. icons_ and texts_ grow together, so one
  // index means the same step in both, which refresh() relies on.
  for (const QString& step : steps_) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon->setFixedWidth(13);
    QLabel* text = styledLabel(step, ui::font(TextStyle::footnote), secondaryLabel(), this, true);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    layout->addLayout(row);
    icons_.push_back(icon);
    texts_.push_back(text);
  }
  refresh();
}

void InviteSteps::setCurrent(int current) {
  if (current == current_) return;
  current_ = current;
  refresh();
}

// current_ counts from 0, the caption from 1: with four steps, 2 gives "Step 3 of 4" and 4 gives
// "Done". An empty list gives "Done" too.
QString InviteSteps::caption() const {
  if (current_ < int(steps_.size()))
    return QStringLiteral("Step %1 of %2").arg(current_ + 1).arg(steps_.size());
  return QStringLiteral("Done");
}

// at() throws std::out_of_range for a bad index; a negative one turns into a huge size_t and
// throws as well.
QLabel* InviteSteps::iconLabel(int index) const { return icons_.at(std::size_t(index)); }
QLabel* InviteSteps::textLabel(int index) const { return texts_.at(std::size_t(index)); }

void InviteSteps::refresh() {
  caption_->setText(caption());
  QPalette captionPalette = caption_->palette();
  captionPalette.setColor(QPalette::WindowText, secondaryLabel());
  caption_->setPalette(captionPalette);
  const int iconSize = 12;
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const int index = int(i);
    // With four steps and current_ at 2, indexes 0 and 1 are done, 2 is current and 3 is to come;
    // at 4 all are done.
    const StepMark mark = index < current_ ? StepMark::done : index == current_ ? StepMark::current : StepMark::toCome;
    const QColor iconColour = mark == StepMark::toCome ? secondaryLabel() : brandRust();
    icons_[i]->setPixmap(stepIcon(mark, index + 1, iconColour, iconSize));
    // Keeps the marks' names for those who cannot see them.
    icons_[i]->setAccessibleName(mark == StepMark::done ? QStringLiteral("checkmark.circle.fill")
                                 : mark == StepMark::current ? QStringLiteral("%1.circle.fill").arg(index + 1)
                                                              : QStringLiteral("%1.circle").arg(index + 1));
    QPalette palette = texts_[i]->palette();
    palette.setColor(QPalette::WindowText, mark == StepMark::current ? primaryLabel() : secondaryLabel());
    texts_[i]->setPalette(palette);
  }
}

}  // namespace vosperine::ui
