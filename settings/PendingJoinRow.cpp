/*
 * Shows one pending join as a card with two states, chosen by whether its record carries a
 * problem: waiting, with the words to read back, or failed, with the reason. The constructor lays
 * out the widgets and refresh() fills them from the record. update() swaps the record and
 * refreshes the same widgets. The button runs the same cancel in both states and only its label
 * differs.
 */
#include "settings/PendingJoinRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "settings/CardText.h"
#include "settings/InviteAskRow.h"
#include "store/BoardModel.h"

namespace vosperine::ui {

PendingJoinRow::PendingJoinRow(BoardModel& model, PendingJoin join, QWidget* parent)
    : CardPanel(0.07, parent), model_(model), join_(std::move(join)) {
  setObjectName(QStringLiteral("pendingJoinRow"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(6);
  caption_ = styledLabel(QStringLiteral("Step 3 of 4 · read the words back"), ui::font(TextStyle::caption),
                         secondaryLabel(), this);
  layout->addWidget(caption_);
  title_ = styledLabel({}, systemFont(13, QFont::DemiBold), primaryLabel(), this);
  layout->addWidget(title_);
  phrase_ = styledLabel({}, phraseFont(17), primaryLabel(), this, true);
  phrase_->setObjectName(QStringLiteral("phrase"));
  phrase_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(phrase_);
  body_ = styledLabel({}, ui::font(TextStyle::footnote), secondaryLabel(), this, true);
  layout->addWidget(body_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  button_ = new QPushButton(this);
  button_->setFlat(true);
  // In a dialog a push button may otherwise become the one that Return presses, which here would
  // drop the join.
  button_->setAutoDefault(false);
  button_->setFont(ui::font(TextStyle::footnote));
  button_->setCursor(Qt::PointingHandCursor);
  buttons->addWidget(button_);
  layout->addLayout(buttons);
  connect(button_, &QPushButton::clicked, this, &PendingJoinRow::cancelAction);
  refresh();
}

void PendingJoinRow::update(PendingJoin join) {
  join_ = std::move(join);
  refresh();
}

void PendingJoinRow::cancelAction() { model_.cancelJoin(join_.invite); }

// Both branches set the same properties, because update() can turn a failed card back into a
// waiting one. Setting the colour only on failure would leave the warning colour on the
// instructions.
void PendingJoinRow::refresh() {
  const bool failed = join_.problem.has_value();
  caption_->setVisible(!failed);
  title_->setText(failed ? QStringLiteral("Not joined") : QStringLiteral("Joining a board"));
  phrase_->setVisible(!failed);
  phrase_->setText(phraseText(join_.phrase));
  QPalette palette = body_->palette();
  if (failed) {
    body_->setText(QString::fromStdString(*join_.problem));
    palette.setColor(QPalette::WindowText, brandPeach());
  } else {
    body_->setText(QStringLiteral("Read these to whoever invited you. When they let you in, the board appears here — "
                                  "open the app again if it has not."));
    palette.setColor(QPalette::WindowText, secondaryLabel());
  }
  body_->setPalette(palette);
  button_->setText(failed ? QStringLiteral("Dismiss") : QStringLiteral("Stop waiting"));
}

}  // namespace vosperine::ui
