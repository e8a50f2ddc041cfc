#pragma once
// "Join a board": the sheet where the user pastes an invite link. It offers a link found on the clipboard, refuses
// text that is not an invite link (with the old-link text for links of the old kind), and hands a good invite on.
#include <QDialog>
#include <QString>
#include <memory>

#include "core/BoardInvite.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

class ViewTimers;

class AddBoardView : public QDialog {
  Q_OBJECT
 public:
  // Call open() to show it window-modal over `parent`. On Continue it closes (accepted) and, 0.35 seconds later,
  // emits inviteChosen: the host then opens the JoinView for that invite. Deleting the sheet before then drops the
  // hand-over, so do not set WA_DeleteOnClose; delete it after inviteChosen or after rejected(). The hand-over waits
  // on `timers` (none: Qt's timers).
  AddBoardView(BoardModel& model, QWidget* parent, std::shared_ptr<ViewTimers> timers = nullptr);

  static constexpr int handOffMs = 350;

  QString link() const;
  const QString& problem() const { return problem_; }
  bool canContinue() const;
  void prefillFromClipboard();
  void continueAction();

  QLineEdit* linkField() const { return field_; }
  QLabel* problemLabel() const { return problemLabel_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* continueButton() const { return continue_; }

 Q_SIGNALS:
  void inviteChosen(const BoardInvite& invite);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  BoardModel& model_;
  std::shared_ptr<ViewTimers> timers_;
  QString problem_;
  QLineEdit* field_;
  QLabel* problemLabel_;
  QPushButton* cancel_;
  QPushButton* continue_;
};

}  // namespace vosperine::ui
