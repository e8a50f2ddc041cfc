#pragma once
// The joining side of an invitation: a sheet for one opened invite link. The user picks the name to sign with and
// joins (redeems the link), reads the four words to whoever invited them, and waits, checking in every 4 seconds,
// until the board they were let in to shows up. Closing it early leaves the pending join to the settings window.
#include <QDialog>
#include <QString>
#include <optional>

#include "core/BoardInvite.h"
#include "core/BoardRecords.h"
#include "core/InvitationRecords.h"
#include "platform/Published.h"

class QLabel;
class QPushButton;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

class CheckInLoop;
class InviteSteps;
class NameField;

class JoinView : public QDialog {
  Q_OBJECT
 public:
  // Call open() to show it window-modal over `parent`.
  JoinView(BoardModel& model, BoardInvite invite, QWidget* parent);
  ~JoinView() override;

  const BoardInvite& invite() const { return invite_; }
  bool working() const { return working_; }
  const QString& problem() const { return problem_; }
  const std::optional<PendingJoin>& joined() const { return joined_; }
  std::optional<BoardConfig> joinedBoard() const;
  std::optional<std::string> joinProblem() const;
  // The invite's server when none of the listed servers has its address.
  std::optional<ServerConfig> unknownServer() const;
  int currentStep() const;
  bool canJoin() const;

  void joinAction();

  // Controls, for tests.
  InviteSteps* steps() const { return steps_; }
  NameField* nameField() const { return nameField_; }
  QLabel* serverLabel() const { return server_; }
  QLabel* phraseLabel() const { return phrase_; }
  QLabel* middleLabel() const { return middle_; }
  QLabel* serverNotice() const { return notice_; }
  QLabel* problemLabel() const { return problemLabel_; }
  QPushButton* notNowButton() const { return notNow_; }
  QPushButton* joinButton() const { return join_; }
  QPushButton* doneButton() const { return done_; }
  CheckInLoop* checkInLoop() const { return loop_; }

 Q_SIGNALS:
  // The redeem succeeded: the store keeps the pending join from now on.
  void redeemed(const PendingJoin& join);

 private:
  void joinFinished(const std::optional<PendingJoin>& join, const std::optional<std::string>& error);
  void refresh();

  BoardModel& model_;
  BoardInvite invite_;
  bool working_ = false;
  QString problem_;
  std::optional<PendingJoin> joined_;

  InviteSteps* steps_;
  QLabel* server_;
  QWidget* nameBlock_;
  NameField* nameField_;
  QWidget* phraseBlock_;
  QLabel* phrase_;
  QLabel* middle_;
  QLabel* notice_;
  QLabel* problemLabel_;
  QPushButton* notNow_;
  QPushButton* join_;
  QPushButton* done_;
  CheckInLoop* loop_;
  platform::Subscription boardsWatch_;
  platform::Subscription joinsWatch_;
};

}  // namespace vosperine::ui
