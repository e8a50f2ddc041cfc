/*
 * Edits one board at a time as a draft held beside a baseline, the stored version the draft
 * started from, so edits can be told apart from changes arriving in the store. List clicks,
 * notifications and newly added boards go through setSelected, which may stop to ask about unsaved
 * edits, while selectBoard replaces the form outright. Store subscriptions merge changes into the
 * draft, restart polling when the need for it flips, and redraw. Sheets for joining and creating
 * compare the board ids from before and after to find the board to select.
 */
#include "settings/SettingsView.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/AppDelegate.h"
#include "app/AppNotifications.h"
#include "ui/Brand.h"
#include "ui/ViewTimers.h"
#include "core/Text.h"
#include "core/SealedRecords.h"
#include "platform/Date.h"
#include "settings/AddBoardView.h"
#include "settings/ConfirmDialog.h"
#include "settings/CreateBoardView.h"
#include "settings/JoinView.h"
#include "settings/ServersView.h"
#include "settings/ShareBoardView.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SettingsView::SettingsView(Environment environment, std::optional<Uuid> initial, std::optional<BoardInvite> invite,
                           QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), initial_(std::move(initial)), invite_(std::move(invite)) {
  setObjectName(QStringLiteral("settingsView"));
  baseline_ = draft_;  // the same blank board
  setMinimumSize(560, 440);

  auto* stack = new QHBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  buildSidebar(stack);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  divider->setStyleSheet(QStringLiteral("QFrame { background: rgba(255, 255, 255, 26); border: none; }"));
  stack->addWidget(divider);
  buildDetail(stack);

  pollTimer_.setTimerType(Qt::PreciseTimer);
  // Seconds become whole milliseconds: the default of 4 gives 4000.
  pollTimer_.setInterval(int(environment_.pollSeconds * 1000));
  connect(&pollTimer_, &QTimer::timeout, this, &SettingsView::pollPass);

  BoardModel& m = model();
  // These snapshots are taken before subscribing, so a callback that brings the same list, or the
  // same need for polling, counts as no change.
  lastBoards_ = m.boards.get();
  lastNeedsPolling_ = needsPolling();
  boardsWatch_ = m.boards.subscribe([this](const std::vector<BoardConfig>& boards) {
    // Only a list that really differs is merged into the draft; the polling check and the redraw
    // follow either way.
    if (boards != lastBoards_) {
      lastBoards_ = boards;
      boardsChanged();
    }
    storeChanged();
  });
  statesWatch_ = m.states.subscribe([this](const auto&) { storeChanged(); });
  asksWatch_ = m.asks.subscribe([this](const auto&) { storeChanged(); });
  joinsWatch_ = m.joins.subscribe([this](const auto&) { storeChanged(); });
  invitesWatch_ = m.openInvites.subscribe([this](const auto&) { storeChanged(); });

  notifications_.push_back(connect(&AppNotifications::shared(), &AppNotifications::invite, this,
                                   [this](const BoardInvite& invite) { receiveInvite(invite); }));
  notifications_.push_back(connect(&AppNotifications::shared(), &AppNotifications::selectBoard, this,
                                   [this](const Uuid& board) { receiveSelection(board); }));
  refresh();
}

SettingsView::~SettingsView() {
  // Qt would drop these connections itself, but only in the QObject destructor, after the members
  // their handlers use are gone.
  for (const auto& connection : notifications_) disconnect(connection);
}

std::string SettingsView::reactionText(const BoardConfig& board) {
  // Only a missing list falls back to the defaults; a list that is present but empty gives an
  // empty text.
  const std::vector<std::string>& list = board.emoji ? *board.emoji : defaultReactions();
  std::string text;
  for (const auto& emoji : list) {
    if (!text.empty()) text += " ";
    text += emoji;
  }
  return text;
}

// ---- coming on screen ----

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance on restoring a minimised window.
  // They neither seed the form again nor restart polling; pollPass checks visibility for itself.
  if (event->spontaneous()) return;
  shown_ = true;
  appear();
  restartPolling();
}

ViewTimers& SettingsView::timers() const {
  return environment_.timers ? *environment_.timers : *ViewTimers::qt();
}

void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  shown_ = false;
  stopPolling();
}

void SettingsView::appear() {
  BoardModel& m = model();
  const auto& boards = m.boards.get();
  const std::optional<Uuid> first = boards.empty() ? std::nullopt : std::optional<Uuid>(boards.front().id);
  // The first showing takes the requested board if the store has it, otherwise the first one.
  // Later showings change the form only if its board is gone, so a draft survives hiding and
  // showing the window.
  if (!seeded_) {
    seeded_ = true;
    selectBoard(m.board(initial_) ? initial_ : first);
  } else if (!m.board(draft_.id)) {
    selectBoard(first);
  }
  // The invite is offered once, however often the view is shown. The wait is rounded to whole
  // milliseconds: 0.35 seconds gives 350.
  if (invite_ && !offeredInvite_) {
    offeredInvite_ = true;
    timers().start(this, std::chrono::milliseconds(std::lround(environment_.handOffSeconds * 1000)),
                   [this] { setJoining(invite_); });
  }
}

// ---- selection ----

void SettingsView::selectBoard(const std::optional<Uuid>& id) {
  // No question is asked here: any edits in the draft are lost, so callers that must protect them
  // go through setSelected.
  selected_ = id;
  result_.clear();
  const std::optional<BoardConfig> board = model().board(id);
  // No id, or one the store does not know, puts a blank board on the form. Draft and baseline
  // start as equal copies, so nothing counts as edited yet.
  baseline_ = board.value_or(BoardConfig{});
  draft_ = baseline_;
  emoji_ = reactionText(baseline_);
  refresh();
}

void SettingsView::setSelected(const std::optional<Uuid>& id) {
  // Together with the first check in selectionChanged, this ends the mutual calls when a selection
  // is put back.
  if (id == selected_) return;
  selected_ = id;
  syncListSelection();
  selectionChanged(id);
}

void SettingsView::selectionChanged(const std::optional<Uuid>& id) {
  if (id == draft_.id) return;
  // An empty selection is refused while the form's board still exists; the list goes back to that
  // board.
  if (!id && model().board(draft_.id)) {
    setSelected(draft_.id);
    return;
  }
  if (hasUnsavedEdits()) {
    // The pick is parked and the list returns to the board being edited until the dialog is
    // answered. With edits on A and a click on B, pendingPick_ is B and the selection is A again;
    // Save or Discard then loads B.
    pendingPick_ = id;
    setSelected(draft_.id);
    askingAboutUnsaved_ = true;
    showUnsavedDialog();
    return;
  }
  selectBoard(id);
}

void SettingsView::boardsChanged() {
  BoardModel& m = model();
  std::optional<BoardConfig> fresh = m.board(draft_.id);
  if (!fresh) {
    // The form's board has gone, so the last one in the list takes its place. With an empty list
    // the form stays as it is.
    if (!m.boards.get().empty()) selectBoard(m.boards.get().back().id);
    return;
  }
  // While this board's settings are in flight, the store's name and reactions are passed over in
  // favour of the baseline's, so the merge below sees no change in them.
  if (settingsInFlight_ == fresh->id) {
    fresh->name = baseline_.name;
    fresh->emoji = baseline_.emoji;
  }
  // Fields the user has not touched follow the store, edited ones keep the draft's text. With
  // baseline "Team", draft "Crew" and a stored name of "Group", the draft stays "Crew" and the
  // baseline becomes "Group", so the edit still counts as one.
  BoardConfig merged = *fresh;
  if (!textEquals(draft_.name, baseline_.name)) merged.name = draft_.name;
  if (!textEquals(draft_.author, baseline_.author)) merged.author = draft_.author;
  // Taken before the baseline is replaced: the reaction text follows the store only if it still
  // matches the old baseline.
  const std::string oldText = reactionText(baseline_);
  baseline_ = *fresh;
  draft_ = merged;
  if (emoji_ == oldText) emoji_ = reactionText(baseline_);
  refresh();
}

void SettingsView::saveAndSwitch() {
  // Saving comes first because selectBoard overwrites the draft.
  saveDraft();
  const std::optional<Uuid> pick = std::exchange(pendingPick_, std::nullopt);
  selectBoard(pick);
}

void SettingsView::discardAndSwitch() {
  const std::optional<Uuid> pick = std::exchange(pendingPick_, std::nullopt);
  selectBoard(pick);
}

void SettingsView::cancelSwitch() { pendingPick_.reset(); }

void SettingsView::showUnsavedDialog() {
  // A second pick while the dialog is up needs no new one: selectionChanged has already replaced
  // pendingPick_, and the answer acts on the latest pick.
  if (unsavedDialog_) return;
  unsavedDialog_ = new ConfirmDialog(
      qs("Save your changes to " + draft_.displayName() + "?"),
      QStringLiteral("This board has edits you have not saved. Switching to another one throws them away."), this);
  unsavedDialog_->setObjectName(QStringLiteral("unsavedDialog"));
  QPushButton* save = unsavedDialog_->addButton(QStringLiteral("Save"), ConfirmDialog::Role::normal,
                                                [this] { saveAndSwitch(); });
  unsavedDialog_->addButton(QStringLiteral("Discard Changes"), ConfirmDialog::Role::destructive,
                            [this] { discardAndSwitch(); });
  unsavedDialog_->addButton(QStringLiteral("Cancel"), ConfirmDialog::Role::cancel, [this] { cancelSwitch(); });
  unsavedDialog_->setDefault(save);
  connect(unsavedDialog_, &QDialog::finished, this, [this] { askingAboutUnsaved_ = false; });
  unsavedDialog_->open();
}

// ---- removing ----

void SettingsView::askToRemove(const std::optional<Uuid>& id) {
  if (!id) return;
  askingToRemove_ = id;
  showRemoveDialog();
}

void SettingsView::showRemoveDialog() {
  if (removeDialog_) removeDialog_->reject();
  const std::optional<BoardConfig> board = model().board(askingToRemove_);
  removeDialog_ = new ConfirmDialog(
      qs("Remove " + (board ? board->displayName() : std::string("this board")) + "?"),
      QStringLiteral("This computer leaves the board and forgets its keys. Nobody else is affected and nothing they "
                     "wrote is deleted — but coming back takes a new invite."),
      this);
  removeDialog_->setObjectName(QStringLiteral("removeDialog"));
  removeDialog_->addButton(QStringLiteral("Remove"), ConfirmDialog::Role::destructive, [this] {
    // The id is copied out first, so removeBoard's reference does not depend on a member that the
    // handlers here reset.
    if (const std::optional<Uuid> id = askingToRemove_) removeBoard(*id);
    askingToRemove_.reset();
  });
  QPushButton* cancel = removeDialog_->addButton(QStringLiteral("Cancel"), ConfirmDialog::Role::cancel,
                                                 [this] { askingToRemove_.reset(); });
  removeDialog_->setDefault(cancel);
  connect(removeDialog_, &QDialog::finished, this, [this] { askingToRemove_.reset(); });
  removeDialog_->open();
}

void SettingsView::removeBoard(const Uuid& id) {
  BoardModel& m = model();
  // Judged before the store drops the board: the store announces its new list at once, and the change handler then
  // moves the form to another board.
  const bool onForm = id == draft_.id;
  // The answer may come after the view has been destroyed, hence the guarded pointer. Success
  // needs no message; an error goes to the result line.
  m.removeBoard(id, [self = QPointer<SettingsView>(this)](std::optional<std::string> error) {
    if (!self || !error) return;
    self->result_ = *error;
    self->resultIsGood_ = false;
    self->refresh();
  });
  // The change handler picks the last board when the form's own disappears; this settles on the
  // first instead, or on a blank form if none is left.
  if (onForm) {
    const auto& boards = m.boards.get();
    selectBoard(boards.empty() ? std::nullopt : std::optional<Uuid>(boards.front().id));
  }
}

// ---- sheets ----

void SettingsView::openSheetFor(QDialog* sheet, std::function<void()> closed) {
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  // Deletion on close is deferred, so the sheet still exists, and its pointer is still set, while
  // the closed handler runs.
  connect(sheet, &QDialog::finished, this, [closed = std::move(closed)] {
    if (closed) closed();
  });
  sheet->open();
}

// The members are plain QDialog pointers, and the casts sit here because the header only
// forward-declares the sheet classes. An empty pointer casts to null.
ServersView* SettingsView::serversSheet() const { return qobject_cast<ServersView*>(serversSheet_.data()); }
ShareBoardView* SettingsView::shareSheet() const { return qobject_cast<ShareBoardView*>(shareSheet_.data()); }
JoinView* SettingsView::joinSheet() const { return qobject_cast<JoinView*>(joinSheet_.data()); }
AddBoardView* SettingsView::addSheet() const { return qobject_cast<AddBoardView*>(addSheet_.data()); }
CreateBoardView* SettingsView::createSheet() const { return qobject_cast<CreateBoardView*>(createSheet_.data()); }

QDialog* SettingsView::openSheet() const {
  for (QDialog* sheet : {shareSheet_.data(), joinSheet_.data(), serversSheet_.data(), createSheet_.data(),
                         addSheet_.data()})
    if (sheet && sheet->isVisible()) return sheet;
  return nullptr;
}

void SettingsView::showServers() {
  if (serversSheet_) return;
  showingServers_ = true;
  serversSheet_ = new ServersView(model(), this);
  openSheetFor(serversSheet_, [this] {
    showingServers_ = false;
    refresh();  // a renamed server shows in the status lines
  });
}

void SettingsView::shareBoard(const std::optional<Uuid>& id) {
  const std::optional<BoardConfig> board = model().board(id);
  if (!board || shareSheet_) return;
  sharing_ = board;
  shareSheet_ = new ShareBoardView(model(), *board, this);
  openSheetFor(shareSheet_, [this] { sharing_.reset(); });
}

void SettingsView::rememberBoards() {
  knownBoards_.clear();
  for (const auto& board : model().boards.get()) knownBoards_.insert(board.id);
}

void SettingsView::setJoining(const std::optional<BoardInvite>& invite) {
  if (joinSheet_) {
    // The invite already on screen keeps its sheet, along with whatever state that sheet is in.
    if (invite && joining_ == invite) return;
    joinSheet_->reject();  // its close selects a board it added and clears `joining`
  }
  if (!invite) {
    joining_.reset();
    return;
  }
  // Set only after any older sheet is rejected, because that sheet's finished handler runs inside
  // reject and clears joining_.
  joining_ = invite;
  rememberBoards();
  joinSheet_ = new JoinView(model(), *invite, this);
  openSheetFor(joinSheet_, [this] {
    joinSheet_ = nullptr;  // before a newer invite opens its own
    joining_.reset();
    selectNewBoard();
  });
}

void SettingsView::startAdding() {
  if (addSheet_) return;
  adding_ = true;
  // Not deleted on close: the sheet hands its invite over a moment after it has gone.
  auto* sheet = new AddBoardView(model(), this, environment_.timers);
  addSheet_ = sheet;
  sheet->setWindowModality(Qt::WindowModal);
  // The flag drops at once, but addSheet_ stays set until the sheet is deleted, so startAdding
  // does nothing in between.
  connect(sheet, &QDialog::finished, this, [this] { adding_ = false; });
  connect(sheet, &QDialog::rejected, sheet, &QObject::deleteLater);
  connect(sheet, &AddBoardView::inviteChosen, this, [this, sheet](const BoardInvite& invite) {
    sheet->deleteLater();
    // The sheet has waited for itself to go: the join sheet follows at once.
    setJoining(invite);
  });
  sheet->open();
}

void SettingsView::startCreating() {
  if (createSheet_) return;
  creating_ = true;
  // Noted before the sheet can add anything; selectNewBoard compares against these ids.
  rememberBoards();
  createSheet_ = new CreateBoardView(model(), this);
  openSheetFor(createSheet_, [this] {
    creating_ = false;
    selectNewBoard();
  });
}

void SettingsView::selectNewBoard() {
  const auto& boards = model().boards.get();
  // Searches from the end, so the latest unknown board wins: with A and B known and A, B, C, D
  // stored, it picks D. If nothing was added the selection stays, and going through setSelected
  // keeps unsaved edits guarded.
  for (auto it = boards.rbegin(); it != boards.rend(); ++it) {
    if (!knownBoards_.contains(it->id)) {
      setSelected(it->id);
      return;
    }
  }
}

void SettingsView::receiveInvite(const BoardInvite& invite) { setJoining(invite); }

void SettingsView::receiveSelection(const Uuid& board) { setSelected(board); }

// ---- polling ----

bool SettingsView::needsPolling() const { return model().needsInvitePolling(); }

bool SettingsView::isCheckDue() const { return model().isInviteCheckDue(appActive()); }

bool SettingsView::appActive() const {
  if (environment_.isAppActive) return environment_.isAppActive();
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool SettingsView::windowVisible() const {
  if (environment_.isWindowVisible) return environment_.isWindowVisible();
  const AppDelegate* delegate = AppDelegate::current();
  const QWidget* window = delegate ? delegate->settingsWindow() : nullptr;
  if (!window || !window->isVisible() || window->isMinimized()) return false;
  // isVisible stays true for a window that is merely covered, so the native window is asked
  // whether it is exposed. The handle is null until that window has been created.
  const QWindow* handle = window->windowHandle();
  return handle && handle->isExposed();
}

void SettingsView::storeChanged() {
  const bool needs = needsPolling();
  // Restarting only on a flip keeps frequent store changes from setting the timer back again and
  // again.
  if (needs != lastNeedsPolling_) {
    lastNeedsPolling_ = needs;
    restartPolling();
  }
  refresh();
}

void SettingsView::restartPolling() {
  stopPolling();
  // Reads the remembered need rather than asking the store, so storeChanged must update it before
  // calling here.
  if (!shown_ || !lastNeedsPolling_) return;
  pollTimer_.start();
  // The first pass is made at once instead of after a full interval.
  pollPass();
}

void SettingsView::stopPolling() { pollTimer_.stop(); }

void SettingsView::pollPass() {
  ++pollPasses_;
  // A pass that is not due, or that finds the window out of sight, does nothing; the timer keeps
  // running and the next pass decides afresh.
  if (!isCheckDue() || !windowVisible()) return;
  if (environment_.checkIn) environment_.checkIn();
  else model().checkIn();
}

void SettingsView::openSupportPage() {
  if (environment_.openUrl) environment_.openUrl(supportLink());
  else QDesktopServices::openUrl(supportLink());
}

}  // namespace vosperine::ui
