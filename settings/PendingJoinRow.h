#pragma once
// The joining device's card for one pending join: the four words to read back while waiting, or why the join
// failed; "Stop waiting" / "Dismiss" forget the join on this device.
#include "core/InvitationRecords.h"
#include "settings/InviteSteps.h"

class QLabel;
class QPushButton;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

class PendingJoinRow : public CardPanel {
  Q_OBJECT
 public:
  PendingJoinRow(BoardModel& model, PendingJoin join, QWidget* parent = nullptr);

  void update(PendingJoin join);
  const PendingJoin& join() const { return join_; }
  void cancelAction();

  QLabel* captionLabel() const { return caption_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* phraseLabel() const { return phrase_; }
  QLabel* bodyLabel() const { return body_; }
  QPushButton* button() const { return button_; }

 private:
  void refresh();

  BoardModel& model_;
  PendingJoin join_;
  QLabel* caption_;
  QLabel* title_;
  QLabel* phrase_;
  QLabel* body_;
  QPushButton* button_;
};

}  // namespace vosperine::ui
