#pragma once
// The inviting device's card for one request to join: the four words the joining device also sees, "Not them" and
// "Words match — let in". The card keeps its own state (an admission under way, its error) when it is given a newer
// record, so a check-in does not reset it. Hosts remove a card with deleteLater(), never with delete: the store drops
// the ask (and the host its card) just before it calls the card back with the admission's result.
#include <QString>

#include "core/InvitationRecords.h"
#include "settings/InviteSteps.h"

class QLabel;
class QPushButton;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

// The four words as shown: the stored "-" joins replaced by single spaces.
QString phraseText(const std::string& phrase);

class InviteAskRow : public CardPanel {
  Q_OBJECT
 public:
  InviteAskRow(BoardModel& model, InviteAsk ask, QString boardTitle, QWidget* parent = nullptr);

  // A newer record of the same ask (or a new title): the words and title change, the working state stays.
  void update(InviteAsk ask, QString boardTitle);
  const InviteAsk& ask() const { return ask_; }

  void admitAction();
  void declineAction();

  bool working() const { return working_; }
  const QString& problem() const { return problem_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* phraseLabel() const { return phrase_; }
  QLabel* problemLabel() const { return problemLabel_; }
  QPushButton* admitButton() const { return admit_; }
  QPushButton* declineButton() const { return decline_; }

 Q_SIGNALS:
  // After a successful admission (the store has dropped the ask by then).
  void admitted();
  // After "Not them" (the store has dropped the ask and its invite).
  void declined();

 private:
  void admitFinished(const std::optional<std::string>& error);
  void refresh();

  BoardModel& model_;
  InviteAsk ask_;
  QString boardTitle_;
  bool working_ = false;
  QString problem_;
  QLabel* title_;
  QLabel* phrase_;
  QLabel* problemLabel_;
  QPushButton* decline_;
  QPushButton* admit_;
};

}  // namespace vosperine::ui
