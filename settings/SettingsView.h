#pragma once
// The settings window's root view: the board list on the left (rows, their menus, the bar under the list) and the
// selected board's form on the right (fields, save, server test), the invitation cards above the form, the two
// confirmation dialogs, the sheets through which boards are shared, joined and started and servers edited, and the
// invitation polling while the window is on screen. It keeps only its own editing state (selection, draft and
// baseline, flags, the open sheets); everything else it reads from the board store whenever that changes.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/BoardInvite.h"
#include "core/BoardRecords.h"
#include "core/Uuid.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "settings/ConfirmDialog.h"

class QDialog;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vosperine {
class BoardModel;
}

namespace vosperine::ui {

class AddBoardView;
class AuthorSuggestions;
class CreateBoardView;
class EmojiListField;
class InviteAskRow;
class JoinView;
class OpenInviteRow;
class PendingJoinRow;
class ServersView;
class ShareBoardView;
class ViewTimers;

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  struct Environment {
    std::shared_ptr<BoardModel> model;
    // The invitation check-in; none: the store's own.
    std::function<void()> checkIn = {};
    // Whether this app is the active one; none: Qt's application state.
    std::function<bool()> isAppActive = {};
    // Whether the settings window can be seen at all; none: the delegate's settings window is shown, not
    // minimised and exposed.
    std::function<bool()> isWindowVisible = {};
    // Opens a web page; none: the desktop's browser.
    std::function<void(const QUrl&)> openUrl = {};
    double pollSeconds = 4;
    double handOffSeconds = 0.35;
    // The timers of the hand-overs between sheets; none: Qt's timers.
    std::shared_ptr<ViewTimers> timers = {};
  };

  SettingsView(Environment environment, std::optional<Uuid> initial, std::optional<BoardInvite> invite,
               QWidget* parent = nullptr);
  ~SettingsView() override;

  // View state.
  const std::optional<Uuid>& selected() const { return selected_; }
  const BoardConfig& draft() const { return draft_; }
  const BoardConfig& baseline() const { return baseline_; }
  const std::optional<Uuid>& settingsInFlight() const { return settingsInFlight_; }
  const std::string& result() const { return result_; }
  bool resultIsGood() const { return resultIsGood_; }
  bool testing() const { return testing_; }
  const std::optional<BoardConfig>& sharing() const { return sharing_; }
  const std::optional<BoardInvite>& joining() const { return joining_; }
  bool showingServers() const { return showingServers_; }
  bool adding() const { return adding_; }
  bool creating() const { return creating_; }
  const std::string& emoji() const { return emoji_; }
  const std::optional<Uuid>& pendingPick() const { return pendingPick_; }
  bool askingAboutUnsaved() const { return askingAboutUnsaved_; }
  const std::optional<Uuid>& askingToRemove() const { return askingToRemove_; }
  const std::set<Uuid>& knownBoards() const { return knownBoards_; }
  bool seeded() const { return seeded_; }

  // Selection. selectBoard puts a board on the form at once; setSelected changes the list's selection as a click
  // does, through the selection guard.
  void selectBoard(const std::optional<Uuid>& id);
  void setSelected(const std::optional<Uuid>& id);
  void selectionChanged(const std::optional<Uuid>& id);
  bool hasUnsavedEdits() const;
  bool nameChanged() const;
  bool authorChanged() const;
  bool reactionsChanged() const;

  // The store's board list changed.
  void boardsChanged();

  // The unsaved-changes dialog's answers.
  void saveAndSwitch();
  void discardAndSwitch();
  void cancelSwitch();

  void removeBoard(const Uuid& id);
  void authorStored(const std::optional<std::string>& error, const Uuid& board);
  void selectNewBoard();
  void receiveInvite(const BoardInvite& invite);
  void receiveSelection(const Uuid& board);

  // Opening the dialogs and sheets, as the buttons and menus do.
  void askToRemove(const std::optional<Uuid>& id);
  void shareBoard(const std::optional<Uuid>& id);
  void setJoining(const std::optional<BoardInvite>& invite);
  void showServers();
  void startAdding();
  void startCreating();

  // The form's actions.
  void setDraftName(const std::string& name);
  void setDraftAuthor(const std::string& author);
  void setEmoji(const std::string& text);
  void saveDraft();
  void settingsPushed(const std::optional<std::string>& error, const Uuid& board);
  void unhideAuthor(const std::string& name);
  void runServerTest();
  void serverTestFinished(const std::string& text, bool good);
  void openSupportPage();

  // Invitation polling.
  bool needsPolling() const;
  bool isCheckDue() const;
  bool isPolling() const { return pollTimer_.isActive(); }
  // How many passes the polling loop has made (each decides whether a check-in is due).
  int pollPasses() const { return pollPasses_; }

  // Everything read from the store, redrawn.
  void refresh();

  // Controls, for tests.
  QListWidget* boardList() const { return list_; }
  QToolButton* addButton() const { return addButton_; }
  QMenu* addMenu() const { return addMenu_; }
  QToolButton* removeButton() const { return removeButton_; }
  QToolButton* inviteButton() const { return inviteButton_; }
  QToolButton* serversButton() const { return serversButton_; }
  // A new menu for the row of this board (the caller owns it).
  QMenu* boardContextMenu(const Uuid& board);
  QLineEdit* nameField() const { return name_; }
  // The reaction editor and its text field.
  EmojiListField* reactionsEditor() const { return reactions_; }
  QLineEdit* reactionsField() const;
  QLineEdit* authorField() const { return author_; }
  AuthorSuggestions* authorSuggestions() const { return suggestions_; }
  // The invitation cards above the form, by invite id.
  const std::map<std::string, InviteAskRow*>& askCards() const { return askCards_; }
  const std::map<std::string, PendingJoinRow*>& joinCards() const { return joinCards_; }
  const std::map<std::string, OpenInviteRow*>& inviteCards() const { return inviteCards_; }
  QLabel* livesOnLabel() const { return livesOn_; }
  QLabel* statusLabel() const { return status_; }
  QWidget* hiddenRow() const { return hiddenRow_; }
  QLabel* resultLabel() const { return result_label_; }
  QPushButton* testButton() const { return test_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* supportButton() const { return support_; }
  QScrollArea* detailScroll() const { return detailScroll_; }
  QWidget* emptyState() const { return emptyState_; }
  QLabel* readFaultLabel() const { return readFault_; }
  QWidget* boardGroup() const { return boardGroup_; }
  ConfirmDialog* unsavedDialog() const { return unsavedDialog_; }
  ConfirmDialog* removeDialog() const { return removeDialog_; }
  ServersView* serversSheet() const;
  ShareBoardView* shareSheet() const;
  JoinView* joinSheet() const;
  AddBoardView* addSheet() const;
  CreateBoardView* createSheet() const;
  QDialog* openSheet() const;

  // The item data role of the board list that holds a row's board id (uppercase UUID text).
  static constexpr int boardIdRole = Qt::UserRole + 1;

  // The reaction text of a board: its list, or the default reactions, joined by single spaces.
  static std::string reactionText(const BoardConfig& board);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildSidebar(QHBoxLayout* stack);
  void buildDetail(QHBoxLayout* stack);
  void appear();
  void syncListSelection();
  void refreshSidebar();
  void refreshForm();
  void refreshCards();
  void refreshHidden();
  void refreshResult();
  void showUnsavedDialog();
  void showRemoveDialog();
  void openSheetFor(QDialog* sheet, std::function<void()> closed);
  // knownBoards = the ids of every stored board, as a join or new-board sheet opens.
  void rememberBoards();
  void storeChanged();
  void restartPolling();
  void stopPolling();
  void pollPass();
  bool windowVisible() const;
  bool appActive() const;
  BoardModel& model() const { return *environment_.model; }
  ViewTimers& timers() const;

  Environment environment_;
  std::optional<Uuid> initial_;
  std::optional<BoardInvite> invite_;

  std::optional<Uuid> selected_;
  BoardConfig draft_;
  BoardConfig baseline_;
  std::optional<Uuid> settingsInFlight_;
  std::string result_;
  bool resultIsGood_ = false;
  bool testing_ = false;
  std::optional<BoardConfig> sharing_;
  std::optional<BoardInvite> joining_;
  bool showingServers_ = false;
  bool adding_ = false;
  bool creating_ = false;
  std::string emoji_;
  std::optional<Uuid> pendingPick_;
  bool askingAboutUnsaved_ = false;
  std::optional<Uuid> askingToRemove_;
  std::set<Uuid> knownBoards_;
  bool offeredInvite_ = false;
  bool seeded_ = false;

  std::vector<BoardConfig> lastBoards_;
  bool lastNeedsPolling_ = false;
  bool shown_ = false;
  QTimer pollTimer_;
  int pollPasses_ = 0;
  bool syncing_ = false;  // the view is writing its own state into the controls

  // Sidebar.
  QListWidget* list_;
  QToolButton* addButton_;
  QMenu* addMenu_;
  QToolButton* removeButton_;
  QToolButton* inviteButton_;
  QToolButton* serversButton_;
  // Detail.
  QScrollArea* detailScroll_;
  QVBoxLayout* cards_;
  std::map<std::string, InviteAskRow*> askCards_;
  std::map<std::string, PendingJoinRow*> joinCards_;
  std::map<std::string, OpenInviteRow*> inviteCards_;
  QWidget* emptyState_;
  QLabel* readFault_;
  QWidget* boardGroup_;
  QFormLayout* form_;
  QLineEdit* name_;
  EmojiListField* reactions_;
  QLineEdit* author_;
  AuthorSuggestions* suggestions_;
  QLabel* livesOn_;
  QLabel* status_;
  QWidget* hiddenRow_;
  QHBoxLayout* hiddenLayout_;
  std::vector<std::string> shownHidden_;
  QLabel* result_label_;
  QPushButton* support_;
  QPushButton* test_;
  QPushButton* save_;

  QPointer<ConfirmDialog> unsavedDialog_;
  QPointer<ConfirmDialog> removeDialog_;
  QPointer<QDialog> shareSheet_;
  QPointer<QDialog> joinSheet_;
  QPointer<QDialog> serversSheet_;
  QPointer<QDialog> createSheet_;
  QPointer<QDialog> addSheet_;

  std::vector<QMetaObject::Connection> notifications_;
  platform::Subscription boardsWatch_;
  platform::Subscription statesWatch_;
  platform::Subscription asksWatch_;
  platform::Subscription joinsWatch_;
  platform::Subscription invitesWatch_;
  // Last: its worker is joined before anything a finished test reaches is gone.
  platform::SerialQueue serverTests_{"zu.branti.vosperine.servertest"};
};

}  // namespace vosperine::ui
