/*
 * Builds the app's windows and routes launches, links, wakes and board changes to them.
 * finishLaunching wires up the sources: a key filter, a repeating timer, the board-list
 * subscription and the wake signal. Links and reopen requests end in openEditor or showSettings,
 * and both pass through showWindow, which marks the app regular and checks in. Closing a window
 * only hides it, so editors_ and settingsWindow_ keep serving the same objects until their board
 * goes or the delegate is destroyed. Work put on the main queue guards its target with a QPointer
 * or weak_ptr, since it may run after the delegate is gone.
 */
#include "app/AppDelegate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

#include "ui/AppBackdrop.h"
#include "app/KeyMonitor.h"
#include "app/LoginItem.h"
#include "app/MainMenu.h"
#include "ui/LiteralText.h"
#include "app/ToastLayer.h"
#include "app/UrlRouting.h"
#include "app/WakeSource.h"
#include "platform/MainQueue.h"
#include "platform/Toast.h"
#include "store/BoardModel.h"

namespace vosperine::ui {
namespace {

// Not an owning pointer: null before finishLaunching and again once that delegate is destroyed.
AppDelegate* currentDelegate = nullptr;

constexpr const char* oldLinkText =
    "That is an invite from the old version, which carried the board's key. Ask for a new link.";
constexpr const char* incompleteLinkText = "This invite link is incomplete — ask for a new one.";

}  // namespace

AppWindow::AppWindow(QWidget* root, std::shared_ptr<platform::Toast> toast, QSize contentSize) : root_(root) {
  // With both attributes off, a closed window stays allocated for reuse, and closing the last one
  // does not quit the app.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);
  setMenuBar(buildMainMenu(this));
  auto* backdrop = new AppBackdrop(this);
  auto* layout = qobject_cast<QVBoxLayout*>(backdrop->layout());
  if (!layout) layout = new QVBoxLayout(backdrop);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  setCentralWidget(backdrop);
  ToastLayer::install(backdrop, std::move(toast));
  // contentSize leaves out the menu bar, so its height is added: 460 by 300 with a bar hint of 24
  // gives a window of 460 by 324.
  resize(contentSize.width(), contentSize.height() + menuBar()->sizeHint().height());
}

void AppWindow::closeEvent(QCloseEvent* event) {
  Q_EMIT willClose();
  event->accept();  // hidden, not destroyed: the delegate shows it again
}

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {}

AppDelegate::~AppDelegate() {
  if (keyMonitor_) qApp->removeEventFilter(keyMonitor_);
  // The windows have no parent, so they are deleted here, while environment_ still holds the
  // model. An entry whose window is already gone reads as null, and deleting null does nothing.
  for (auto& [id, window] : editors_) delete window.data();
  delete settingsWindow_.data();
  // The check keeps an older delegate from clearing the pointer after a newer one has taken it
  // over.
  if (currentDelegate == this) currentDelegate = nullptr;
}

AppDelegate* AppDelegate::current() { return currentDelegate; }

void AppDelegate::finishLaunching() {
  currentDelegate = this;
  // The menu rides on every window (built with it); the key monitor sees every key press of the app.
  keyMonitor_ = new KeyMonitor(
      [this](const QWidget* window) { return boardOfWindow(window); },
      [](EditorKeyAction action, const Uuid& board, QWidget* window) {
        // Posting goes out through the hub with the board's id, while closing acts on the window
        // directly and ends in closeEvent.
        if (action == EditorKeyAction::post) Q_EMIT AppNotifications::shared().post(board);
        if (action == EditorKeyAction::close) window->close();
      },
      this);
  qApp->installEventFilter(keyMonitor_);

  environment_.model->start();

  // The interval is in seconds and the timer takes milliseconds: 300 becomes 300000.
  checkTimer_.setInterval(static_cast<int>(environment_.checkInInterval * 1000));
  connect(&checkTimer_, &QTimer::timeout, this, [this] { environment_.model->checkIn(); });
  checkTimer_.start();

  // The board list as it is now arrives on a later turn of the main queue, then every change.
  boardsWatch_ = environment_.model->boards.subscribe([this](const std::vector<BoardConfig>& boards) {
    syncEditorWindows(boards);
  });
  environment_.mainQueue->post([self = QPointer<AppDelegate>(this)] {
    if (self) self->syncEditorWindows(self->environment_.model->boards.get());
  });

  if (environment_.wake) {
    connect(environment_.wake, &WakeSource::woke, this, [this] {
      // The delayed nudge holds the model only weakly, so a pending one neither keeps the model
      // alive nor needs the delegate.
      std::weak_ptr<BoardModel> model = environment_.model;
      environment_.mainQueue->postAfter(environment_.wakeNudgeDelay, [model] {
        if (const auto m = model.lock()) m->nudgeWatchers();
      });
    });
  }

  for (const auto& board : environment_.model->boards.get()) {
    if (board.isReady()) {
      registerLoginItem();
      return;
    }
  }
  showSettings(std::nullopt, std::nullopt);
}

void AppDelegate::becameActive() { environment_.model->checkIn(); }

void AppDelegate::reopen() { openEditor(std::nullopt, std::nullopt); }

void AppDelegate::registerLoginItem() {
  if (askedForLogin_) return;
  // Set before anything is tried, so later calls from syncEditorWindows return at once, even when
  // there is no login item.
  askedForLogin_ = true;
  if (!environment_.loginItem) return;
  // A failure is silent; the next run tries again.
  if (environment_.loginItem->status() == LoginItem::Status::notRegistered) environment_.loginItem->registerItem();
}

void AppDelegate::syncEditorWindows(const std::vector<BoardConfig>& boards) {
  for (const auto& board : boards) {
    if (board.isReady()) {
      registerLoginItem();
      break;
    }
  }
  for (auto it = editors_.begin(); it != editors_.end();) {
    const auto found = std::find_if(boards.begin(), boards.end(), [&](const BoardConfig& b) { return b.id == it->first; });
    QPointer<AppWindow> window = it->second;
    if (found == boards.end()) {
      // The entry leaves the map before the window closes, and erase hands back the next valid
      // position. deleteLater leaves the deletion to the event loop, so handlers of the window
      // still on the stack can finish.
      it = editors_.erase(it);
      if (window) {
        window->close();
        window->deleteLater();
      }
      continue;
    }
    const QString title = windowTitleText(QString::fromStdString(found->displayName()));
    if (window && window->windowTitle() != title) window->setWindowTitle(title);
    ++it;
  }
}

AppWindow* AppDelegate::makeWindow(QWidget* root, const QString& title, QSize size) {
  auto* window = new AppWindow(root, environment_.toast, size);
  window->setWindowTitle(title);
  connect(window, &AppWindow::willClose, this, [this] {
    // willClose is emitted before the window is hidden. Checking at once would still count it as
    // visible, so the check waits for a later turn.
    environment_.mainQueue->post([self = QPointer<AppDelegate>(this)] {
      if (self) self->dropToAccessoryIfIdle();
    });
  });
  return window;
}

void bringWindowForward(QWidget* window) {
  // Out of the taskbar only, never out of a maximised or full-screen state or a size the user gave it.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

void AppDelegate::showWindow(AppWindow* window) {
  regular_ = true;
  bringWindowForward(window);
  environment_.model->checkIn();
}

void AppDelegate::showSettings(const std::optional<Uuid>& select, const std::optional<BoardInvite>& invite) {
  // The selection is posted rather than emitted here, so a settings view created below exists
  // before it goes out.
  if (select) {
    environment_.mainQueue->post([self = QPointer<AppDelegate>(this), board = *select] {
      if (self) self->postSelectBoard(board);
    });
  }
  // select and invite reach the view only when it is created; a window made earlier has to get
  // them through the hub.
  if (!settingsWindow_) {
    QWidget* root = environment_.makeSettingsView(select, invite);
    settingsWindow_ = makeWindow(root, QStringLiteral("Vosperine settings"), QSize(620, 460));
  }
  showWindow(settingsWindow_);
}

void AppDelegate::openEditor(const std::optional<Uuid>& id, const std::optional<std::string>& author) {
  BoardModel& model = *environment_.model;
  std::optional<BoardConfig> chosen = model.board(id);
  // Without a match, the first ready board is taken, else the first board of the list. With A not
  // ready and B ready, B opens; with A alone, the settings open at A.
  if (!chosen) {
    const auto& boards = model.boards.get();
    const auto ready = std::find_if(boards.begin(), boards.end(), [](const BoardConfig& b) { return b.isReady(); });
    if (ready != boards.end()) chosen = *ready;
    else if (!boards.empty()) chosen = boards.front();
  }
  if (!chosen) {
    showSettings(std::nullopt, std::nullopt);
    return;
  }
  if (!chosen->isReady()) {
    showSettings(chosen->id, std::nullopt);
    return;
  }
  const Uuid board = chosen->id;
  model.refreshBoard(board);
  // An open editor is told which page to show through the hub, falling back to the author of the
  // first visible note; with neither, its page stays. A missing or null entry gets a new window,
  // which receives the author at construction.
  if (const auto it = editors_.find(board); it != editors_.end() && it->second) {
    std::optional<std::string> page = author;
    if (!page) {
      const auto notes = model.visibleNotes(board);
      if (!notes.empty()) page = notes.front().author;
    }
    if (page) Q_EMIT AppNotifications::shared().showNote(EditorPage{board, *page});
  } else {
    const auto stored = model.board(board);
    const QString title = stored ? windowTitleText(QString::fromStdString(stored->displayName())) : QStringLiteral("Vosperine");
    editors_[board] = makeWindow(environment_.makeEditorView(board, author), title, QSize(460, 300));
  }
  showWindow(editors_[board]);
}

void AppDelegate::closeEditor(const Uuid& board) {
  if (const auto it = editors_.find(board); it != editors_.end() && it->second) it->second->close();
}

void AppDelegate::dropToAccessoryIfIdle() {
  // One visible app window that is not minimised keeps the app regular; other top-level widgets,
  // such as menus, do not count.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && !window->isMinimized() && qobject_cast<AppWindow*>(window)) return;
  regular_ = false;
}

std::optional<Uuid> AppDelegate::boardOfWindow(const QWidget* window) const {
  // Matches the editor window itself, not a widget inside it; the settings window gives nullopt.
  for (const auto& [id, editor] : editors_)
    if (editor == window) return id;
  return std::nullopt;
}

void AppDelegate::handleURLs(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    const UrlRoute route = routeURL(url);
    switch (route.kind) {
      case UrlRoute::Kind::ignore: break;
      case UrlRoute::Kind::editor: openEditor(route.board, route.author); break;
      case UrlRoute::Kind::invite: handleInviteLink(route.invite, url); break;
      case UrlRoute::Kind::settings: showSettings(std::nullopt, std::nullopt); break;
    }
  }
}

void AppDelegate::handleInviteLink(const std::optional<BoardInvite>& invite, const std::string& url) {
  // Read before showSettings, which creates the window and would make this true every time.
  const bool madeBefore = !settingsWindow_.isNull();
  showSettings(std::nullopt, invite);
  if (!invite) {
    environment_.toast->show(BoardInvite::isOldLink(url) ? oldLinkText : incompleteLinkText,
                             environment_.linkToastSeconds);
    return;
  }
  // A window made just now already got the invite at construction, so forwarding it would deliver
  // it twice. An older one gets it through the hub after the hand-off delay, 0.35 seconds by
  // default.
  if (madeBefore) {
    environment_.mainQueue->postAfter(environment_.inviteHandOffDelay,
                                      [self = QPointer<AppDelegate>(this), invite = *invite] {
                                        if (self) self->forwardInvite(invite);
                                      });
  }
}

void AppDelegate::forwardInvite(const BoardInvite& invite) { Q_EMIT AppNotifications::shared().invite(invite); }

void AppDelegate::postSelectBoard(const Uuid& board) { Q_EMIT AppNotifications::shared().selectBoard(board); }

}  // namespace vosperine::ui
