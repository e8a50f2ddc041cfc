/*
 * Takes an invite link from clipboard or keyboard to a parsed BoardInvite that goes to the host by
 * signal. Showing the sheet may fill the field; each text change runs refresh(), which brings the
 * problem label and the Continue button in line with problem_ and the field. The button and Return
 * both lead to continueAction(), which either stores a problem and stays open or closes the sheet
 * and emits inviteChosen after a delay.
 */
#include "settings/AddBoardView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "ui/ViewTimers.h"
#include "core/Text.h"
#include "settings/CardText.h"
#include "settings/SheetKit.h"

namespace vosperine::ui {

AddBoardView::AddBoardView(BoardModel& model, QWidget* parent, std::shared_ptr<ViewTimers> timers)
    : QDialog(parent), model_(model), timers_(timers ? std::move(timers) : ViewTimers::qt()) {
  setObjectName(QStringLiteral("addBoardView"));
  setWindowTitle(QStringLiteral("Join a board"));
  setMinimumWidth(380);
  QVBoxLayout* column = sheetColumn(this, 14, Qt::AlignTop);
  column->addWidget(styledLabel(QStringLiteral("Join a board"), ui::font(TextStyle::title3, {.weight = QFont::DemiBold}),
                                primaryLabel(), this));
  column->addWidget(styledLabel(
      QStringLiteral("Paste the invite link somebody sent you. It works once — after you open it, you both see four "
                     "words, and they let you in when the words match."),
      ui::font(TextStyle::footnote), secondaryLabel(), this, true));
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("linkEdit"));
  field_->setPlaceholderText(QStringLiteral("vosperine://join#…"));
  QFont monospaced = ui::font(TextStyle::body, {.monospaced = true});
  monospaced.setPixelSize(13);
  field_->setFont(monospaced);
  column->addWidget(field_);
  problemLabel_ = styledLabel({}, ui::font(TextStyle::footnote), brandPeach(), this, true);
  problemLabel_->setObjectName(QStringLiteral("problem"));
  column->addWidget(problemLabel_);
  const SheetButtons buttons = sheetButtons(QStringLiteral("Cancel"), QStringLiteral("Continue"), this);
  cancel_ = buttons.secondary;
  continue_ = buttons.primary;
  continue_->setObjectName(QStringLiteral("continue"));
  continue_->setDefault(true);
  column->addLayout(buttons.row);
  column->addStretch(1);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(continue_, &QPushButton::clicked, this, &AddBoardView::continueAction);
  connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(field_, &QLineEdit::returnPressed, this, &AddBoardView::continueAction);
  // Runs last because it uses field_, problemLabel_ and continue_, which hold no value until the
  // lines above set them. It also hides the empty problem label and disables Continue for an empty
  // field.
  refresh();
}

QString AddBoardView::link() const { return field_->text(); }

// Only asks for something other than whitespace, so "abc" enables Continue and is refused by
// continueAction() after parsing.
bool AddBoardView::canContinue() const {
  return !trimmedWhitespaceAndNewlines(field_->text().toStdString()).empty();
}

void AddBoardView::prefillFromClipboard() {
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  // Clipboard text that does not parse as an invite leaves the field as it is.
  if (!BoardInvite::parseText(text)) return;
  field_->setText(QString::fromStdString(trimmedWhitespaceAndNewlines(text)));
}

void AddBoardView::continueAction() {
  if (!canContinue()) return;
  const std::string text = field_->text().toStdString();
  const auto invite = BoardInvite::parseText(text);
  if (!invite) {
    problem_ = BoardInvite::isOldLink(text)
                   ? QStringLiteral("That is an invite from the old version, which carried the board's key. Ask for "
                                    "a new link.")
                   : QStringLiteral("That is not an invite link.");
    refresh();
    return;
  }
  accept();
  // The join sheet follows once this one has gone.
  timers_->start(this, std::chrono::milliseconds(handOffMs), [this, chosen = *invite] { Q_EMIT inviteChosen(chosen); });
}

void AddBoardView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show event comes from the window system, such as restoring a minimised window;
  // skipping it keeps the clipboard from replacing what the user has typed since.
  if (!event->spontaneous()) prefillFromClipboard();
}

void AddBoardView::refresh() {
  problemLabel_->setText(problem_);
  problemLabel_->setVisible(!problem_.isEmpty());
  continue_->setEnabled(canContinue());
  // Comes after the label has its text and visibility, which change how much room the content
  // needs.
  growToFit(this);
}

}  // namespace vosperine::ui
