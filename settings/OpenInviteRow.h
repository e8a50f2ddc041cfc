#pragma once
// The inviting device's card for an open invite nobody has opened yet: the board, until when the link works, and
// "Withdraw".
#include <QString>
#include <string>

#include "core/InvitationRecords.h"
#include "settings/InviteSteps.h"

class QLabel;
class QPushButton;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

// "Works until <short time> on <abbreviated date>" in the user's locale and time zone ("Works until 8:47 PM on
// Dec 17, 2026" in English). A locale or time zone id (ICU's names) replaces the user's.
QString worksUntilText(Date expires, const std::string& localeID = {}, const std::string& zoneID = {});

class OpenInviteRow : public CardPanel {
  Q_OBJECT
 public:
  OpenInviteRow(BoardModel& model, OpenInvite invite, QWidget* parent = nullptr);

  // A newer record; also re-reads the board's title from the store.
  void update(OpenInvite invite);
  const OpenInvite& invite() const { return invite_; }
  void withdrawAction();

  QLabel* titleLabel() const { return title_; }
  QLabel* expiryLabel() const { return expiry_; }
  QPushButton* withdrawButton() const { return withdraw_; }

 private:
  void refresh();

  BoardModel& model_;
  OpenInvite invite_;
  QLabel* title_;
  QLabel* expiry_;
  QPushButton* withdraw_;
};

}  // namespace vosperine::ui
