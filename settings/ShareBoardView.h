#pragma once
// The inviting side of an invitation: a sheet for one board that makes a one-time invite link, shows it as a QR
// code with "Copy link" and "Send", and shows a card for each device that opened a link of this board, on which the
// user compares the four words and lets the device in or turns it away. It checks in every 4 seconds while open.
#include <QDialog>
#include <QImage>
#include <QString>
#include <QUrl>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/BoardRecords.h"
#include "core/InvitationRecords.h"
#include "platform/Published.h"
#include "settings/MailHandoff.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

class CheckInLoop;
class InviteAskRow;
class InviteSteps;
class ToastLayer;

// The QR code of the link's bytes exactly (error correction M, a quiet zone of 4 modules), scaled to `width` pixels
// square with whole-pixel modules: pure black on white. A null image when the link does not fit a QR code.
QImage qrImage(const std::string& link, int width);

// The mailto: link that "Send" opens: no recipient, the invite link as the body.
QUrl sendLinkURL(const std::string& link);

class ShareBoardView : public QDialog {
  Q_OBJECT
 public:
  // `board` is the opener's copy and is never re-read. Call open() to show it window-modal over `parent`.
  ShareBoardView(BoardModel& model, BoardConfig board, QWidget* parent);
  ~ShareBoardView() override;

  const BoardConfig& board() const { return board_; }
  const std::optional<std::string>& url() const { return url_; }
  const QImage& code() const { return code_; }
  const QString& problem() const { return problem_; }
  bool copied() const { return copied_; }
  bool admitted() const { return admitted_; }
  // This board's asks, in the store's order.
  std::vector<InviteAsk> asks() const;
  int currentStep() const;
  bool isFinished() const;

  // The actions.
  void createInvite();
  void restartInvite();
  void copyLink();
  // Hands the link to the desktop's mail app; says so in a toast when there is none to take it, or when the desktop
  // does not say in time. The desktop is asked off the GUI thread: meanwhile "Send" reads "Send…" and is disabled,
  // and closing the sheet or making a new link ends the asking. The link never reaches the app's output on the way.
  void sendLink();
  bool isSending() const { return mailQuery_ != nullptr; }
  static constexpr const char* noMailAppText = "No mail app is set up to send it. Copy the link instead.";
  // How long "Send" waits for the desktop to name a mail app; tests shorten or lengthen it.
  void setMailQueryLimit(double seconds) { mailQueryLimit_ = seconds; }

  // Controls, for tests.
  InviteSteps* steps() const { return steps_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* serverLabel() const { return server_; }
  QWidget* codePanel() const { return panel_; }
  QPushButton* copyButton() const { return copyButton_; }
  QPushButton* sendButton() const { return sendButton_; }
  QPushButton* closeButton() const { return closeButton_; }
  QLabel* problemLabel() const { return problemLabel_; }
  QLabel* admittedLabel() const { return admittedLabel_; }
  const std::map<std::string, InviteAskRow*>& askRows() const { return askRows_; }
  CheckInLoop* checkInLoop() const { return loop_; }
  // The app's messages drawn over the sheet; none when the store has no toast.
  ToastLayer* toastLayer() const { return toastLayer_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void inviteCreated(const std::optional<std::string>& link, const std::optional<std::string>& error);
  void refresh();
  void setCopied(bool copied);
  void mailHandlerFound(const std::string& link, MailHandler handler);
  void stopSending();

  BoardModel& model_;
  BoardConfig board_;
  std::optional<std::string> url_;
  QImage code_;
  QString problem_;
  bool copied_ = false;
  bool admitted_ = false;
  bool started_ = false;

  QLabel* title_;
  QLabel* server_;
  QPushButton* closeButton_;
  InviteSteps* steps_;
  QWidget* askColumn_;
  QVBoxLayout* askLayout_;
  std::map<std::string, InviteAskRow*> askRows_;  // by invite id
  QLabel* admittedLabel_;
  QWidget* panel_;
  QWidget* linkButtons_;
  QPushButton* copyButton_;
  QPushButton* sendButton_;
  QLabel* problemLabel_;
  CheckInLoop* loop_;
  ToastLayer* toastLayer_ = nullptr;
  std::unique_ptr<MailHandlerQuery> mailQuery_;
  double mailQueryLimit_;
  platform::Subscription asksWatch_;
  platform::Subscription invitesWatch_;
};

// Opens a new invite sheet for the stored board over `window` (deleted when it closes); none when the board is gone.
ShareBoardView* openShareSheet(BoardModel& model, QWidget* window, const Uuid& board);

}  // namespace vosperine::ui
