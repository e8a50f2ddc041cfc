/*
 * Shows one request to join a board and turns its two buttons into calls on the store. Admitting
 * ends in a callback: admitAction() sets working_, which disables both buttons, and
 * admitFinished() clears it, then shows the error or emits admitted. Declining calls the store and
 * emits declined straight away. refresh() fills the row from ask_, boardTitle_, problem_ and
 * working_, so a change to any of them needs a call to it.
 */
#include "settings/InviteAskRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "platform/Toast.h"
#include "settings/CardText.h"
#include "store/BoardModel.h"

namespace vosperine::ui {

// A phrase such as "one-two-three-four" is shown as "one two three four".
QString phraseText(const std::string& phrase) {
  return QString::fromStdString(phrase).replace(QLatin1Char('-'), QLatin1Char(' '));
}

InviteAskRow::InviteAskRow(BoardModel& model, InviteAsk ask, QString boardTitle, QWidget* parent)
    : CardPanel(0.07, parent), model_(model), ask_(std::move(ask)), boardTitle_(std::move(boardTitle)) {
  setObjectName(QStringLiteral("inviteAskRow"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(8);
  layout->addWidget(styledLabel(QStringLiteral("Step 2 of 3 · compare the words"), ui::font(TextStyle::caption),
                                secondaryLabel(), this));
  title_ = styledLabel({}, systemFont(13, QFont::DemiBold), primaryLabel(), this, true);
  layout->addWidget(title_);
  phrase_ = styledLabel({}, phraseFont(17), primaryLabel(), this, true);
  phrase_->setObjectName(QStringLiteral("phrase"));
  phrase_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(phrase_);
  layout->addWidget(styledLabel(QStringLiteral("Let them in only if these are the words on their screen."),
                                ui::font(TextStyle::footnote), secondaryLabel(), this, true));
  problemLabel_ = styledLabel({}, ui::font(TextStyle::footnote), brandPeach(), this, true);
  layout->addWidget(problemLabel_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  decline_ = borderedButton(QStringLiteral("Not them"), this);
  admit_ = prominentButton(QStringLiteral("Words match — let in"), this);
  // With auto-default on, Return in a surrounding dialog could press this button and let somebody
  // in without a click on it.
  admit_->setAutoDefault(false);
  buttons->addWidget(decline_);
  buttons->addWidget(admit_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(decline_, &QPushButton::clicked, this, &InviteAskRow::declineAction);
  connect(admit_, &QPushButton::clicked, this, &InviteAskRow::admitAction);
  refresh();
}

// Leaves working_ and problem_ alone, so new data arriving during an admission keeps both buttons
// disabled.
void InviteAskRow::update(InviteAsk ask, QString boardTitle) {
  ask_ = std::move(ask);
  boardTitle_ = std::move(boardTitle);
  refresh();
}

void InviteAskRow::admitAction() {
  if (working_) return;
  working_ = true;
  problem_.clear();
  refresh();
  // The row may be deleted before the store answers; the guarded pointer is then null, and the
  // result is dropped without a toast or a signal.
  QPointer<InviteAskRow> self(this);
  model_.admit(ask_, [self](std::optional<std::string> error) {
    if (self) self->admitFinished(error);
  });
}

// Turning a device away while its admission runs would leave the admission to hand over the board's keys all the
// same, so "Not them" waits until the admission has ended.
void InviteAskRow::declineAction() {
  if (working_) return;
  model_.decline(ask_);
  Q_EMIT declined();
}

void InviteAskRow::admitFinished(const std::optional<std::string>& error) {
  // Cleared before either refresh(), so the buttons work again and a failed admission can be tried
  // once more.
  working_ = false;
  if (error) {
    problem_ = QString::fromStdString(*error);
    refresh();
    return;
  }
  refresh();
  if (const auto& toast = model_.environment().toast) toast->show("Let in.", 2.4);
  // Emitted last, since a listener may remove the row and nothing here touches it afterwards.
  Q_EMIT admitted();
}

void InviteAskRow::refresh() {
  title_->setText(QStringLiteral("Somebody opened your invite to ") + boardTitle_);
  phrase_->setText(phraseText(ask_.phrase));
  problemLabel_->setText(problem_);
  problemLabel_->setVisible(!problem_.isEmpty());
  admit_->setText(working_ ? QStringLiteral("Letting in…") : QStringLiteral("Words match — let in"));
  admit_->setEnabled(!working_);
  decline_->setEnabled(!working_);
}

}  // namespace vosperine::ui
