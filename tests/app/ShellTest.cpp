// The app shell against a real board store and the real server: which window a launch, a reopen and a link open,
// the key monitor in board windows, the board list retitling and closing windows, and the login item.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "AppFixture.h"
#include "app/AppDelegate.h"
#include "app/AppNotifications.h"
#include "app/EditorView.h"
#include "app/KeyMonitor.h"
#include "app/LoginItem.h"
#include "app/MainMenu.h"
#include "app/ToastLayer.h"
#include "ui/QtMainQueue.h"
#include "app/UrlRouting.h"
#include "app/WakeSource.h"
#include "ScreenshotSupport.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "platform/Toast.h"
#include "platform/WidgetReloads.h"
#include "store/BoardModel.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

const char* const boardA = "0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E";

TEST(EditorKeys, WhatEachPressDoes) {
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    EditorKeyAction action;
    quint32 native = 0;  // the event's native modifiers: Caps Lock shows only there
  };
  const Case cases[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, EditorKeyAction::pass},
      {"Shift-Return", Qt::Key_Return, Qt::ShiftModifier, EditorKeyAction::post},
      {"Ctrl-Return", Qt::Key_Return, Qt::ControlModifier, EditorKeyAction::post},
      {"Ctrl-Shift-Return", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, EditorKeyAction::post},
      {"Ctrl-Alt-Return", Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, EditorKeyAction::post},
      {"Alt-Return", Qt::Key_Return, Qt::AltModifier, EditorKeyAction::pass},
      {"Meta-Return", Qt::Key_Return, Qt::MetaModifier, EditorKeyAction::pass},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, EditorKeyAction::pass},
      {"Shift-keypad Enter", Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier, EditorKeyAction::post},
      {"Ctrl-keypad Enter", Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier, EditorKeyAction::post},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, EditorKeyAction::close},
      {"Shift-Escape", Qt::Key_Escape, Qt::ShiftModifier, EditorKeyAction::pass},
      {"Ctrl-Escape", Qt::Key_Escape, Qt::ControlModifier, EditorKeyAction::pass},
      {"keypad Escape", Qt::Key_Escape, Qt::KeypadModifier, EditorKeyAction::pass},
      {"Escape with Caps Lock on", Qt::Key_Escape, Qt::NoModifier, EditorKeyAction::pass, nativeCapsLock},
      {"Escape with Num Lock on", Qt::Key_Escape, Qt::NoModifier, EditorKeyAction::close, 0x10},
      {"Shift-Return with Caps Lock on", Qt::Key_Return, Qt::ShiftModifier, EditorKeyAction::post, nativeCapsLock},
      {"a letter", Qt::Key_A, Qt::ControlModifier, EditorKeyAction::pass},
  };
  for (const auto& c : cases) EXPECT_EQ(editorKeyAction(c.key, c.modifiers, c.native), c.action) << c.name;
}

TEST(UrlRouting, WhereLinksLead) {
  const std::string board = boardA;
  struct Case {
    std::string url;
    UrlRoute::Kind kind;
    std::optional<std::string> board;
    std::optional<std::string> author;
  };
  using K = UrlRoute::Kind;
  const Case cases[] = {
      {"vosperine://edit?board=" + board + "&author=Ann", K::editor, board, "Ann"},
      {"vosperine://edit", K::editor, {}, {}},
      {"vosperine:", K::editor, {}, {}},
      {"vosperine://", K::editor, {}, {}},
      {"vosperine://anything?board=" + board, K::editor, board, {}},
      {"Vosperine://edit?board=" + board, K::ignore, {}, {}},
      {"VOSPERINE://settings", K::ignore, {}, {}},
      {"https://example.com/edit?board=" + board, K::ignore, {}, {}},
      {"vosperine://settings", K::settings, {}, {}},
      {"vosperine://settings?board=" + board, K::settings, {}, {}},
      // Only the first item of a name counts; escapes are decoded; a lowercase UUID reads; braces do not.
      {"vosperine://edit?board=" + board + "&board=11111111-2222-4333-8444-555555555555", K::editor, board, {}},
      {"vosperine://edit?board=0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e", K::editor, board, {}},
      {"vosperine://edit?board=%7B" + board + "%7D", K::editor, {}, {}},
      {"vosperine://edit?board=not-a-uuid&author=Ann", K::editor, {}, "Ann"},
      {"vosperine://edit?author=Zo%C3%AB%20%26%20Bo&author=Other", K::editor, {}, "Zoë & Bo"},
      {"vosperine://edit?author", K::editor, {}, {}},
      {"vosperine://edit?author=", K::editor, {}, ""},
      {"vosperine://edit?author=%ZZ", K::editor, {}, {}},
      {"vosperine://edit?author=a+b", K::editor, {}, "a+b"},
      {"vosperine://edit?board=" + board + "|", K::editor, {}, {}},  // does not split: a plain board window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UrlRoute route = routeURL(c.url);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(route.board ? std::optional<std::string>(route.board->text()) : std::nullopt, c.board);
    EXPECT_EQ(route.author, c.author);
  }

  // Invite hosts parse the whole link; an unusable one is still an invite route, without an invite.
  for (const char* host : {"join", "setup", "b"}) {
    const UrlRoute route = routeURL(std::string("vosperine://") + host + "#garbage");
    EXPECT_EQ(route.kind, K::invite) << host;
    EXPECT_FALSE(route.invite) << host;
  }
}

// A login item that records what the delegate asks of it.
struct RecordingLoginItem : LoginItem {
  Status current = Status::notRegistered;
  int registrations = 0;
  bool fails = false;  // a registration that fails leaves the item unregistered
  Status status() const override { return current; }
  bool registerItem() override {
    ++registrations;
    if (fails) return false;
    current = Status::enabled;
    return true;
  }
};

class AppShell : public AppFixture {
 protected:
  // Launches with bare stand-in views that record what they were made with, or the app's own views.
  void launch() {
    AppDelegate::Environment environment;
    environment.loginItem = loginItem;
    if (realViews) {
      environment.makeEditorView = [this](const Uuid& board, const std::optional<std::string>& page) -> QWidget* {
        return new EditorView({model, toast, {}, {}}, board, page);
      };
      // The settings window's own view sits in a layer above the shell; its tests show it.
      environment.makeSettingsView = [](const std::optional<Uuid>&, const std::optional<BoardInvite>&) -> QWidget* {
        return new QWidget;
      };
    } else {
      environment.makeEditorView = [this](const Uuid& board, const std::optional<std::string>& page) -> QWidget* {
        auto* editor = new QPlainTextEdit;
        editor->setObjectName(QString::fromStdString("editor." + board.text()));
        editorPages[board] = page;
        return editor;
      };
      environment.makeSettingsView = [this](const std::optional<Uuid>& select,
                                            const std::optional<BoardInvite>& invite) -> QWidget* {
        settingsMadeWith = {select, invite};
        return new QWidget;
      };
    }
    environment.inviteHandOffDelay = 0.05;
    environment.wakeNudgeDelay = wakeNudgeDelay;
    AppFixture::launch(std::move(environment));
  }

  BoardConfig readyBoard(const std::string& name) {
    BoardConfig board = test::createTestBoard(*store, server->baseURL());
    board.name = name;
    return board;
  }

  bool settingsVisible() const { return delegate->settingsWindow() && delegate->settingsWindow()->isVisible(); }

  std::shared_ptr<RecordingLoginItem> loginItem = std::make_shared<RecordingLoginItem>();
  double wakeNudgeDelay = 5;
  bool realViews = false;  // the app's own views rather than bare stand-ins
  std::map<Uuid, std::optional<std::string>> editorPages;
  std::pair<std::optional<Uuid>, std::optional<BoardInvite>> settingsMadeWith;
};


TEST_F(AppShell, LaunchWithoutBoardsOpensTheSettingsWindow) {
  launch();
  EXPECT_TRUE(settingsVisible());
  EXPECT_TRUE(delegate->isRegular());
  EXPECT_EQ(delegate->settingsWindow()->windowTitle(), "Vosperine settings");
  EXPECT_EQ(loginItem->registrations, 0);
  saveScreenshot(delegate->settingsWindow(), "shell-first-run-settings");

  // Closing the last window goes back to an accessory app.
  delegate->settingsWindow()->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate->isRegular(); }, 5000));
}

TEST_F(AppShell, LaunchWithAReadyBoardOpensNothingAndRegistersTheLoginItemOnce) {
  storeBoards({readyBoard("Kitchen")});
  // A failed registration is not tried again in the same run either (the next run tries again).
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the registration fails" : "the registration works");
    loginItem = std::make_shared<RecordingLoginItem>();
    loginItem->fails = fails;
    launch();
    EXPECT_FALSE(delegate->settingsWindow());
    EXPECT_TRUE(delegate->editors().empty());
    EXPECT_FALSE(delegate->isRegular());
    EXPECT_EQ(loginItem->registrations, 1);
    // The first board-list delivery, on a later turn of the main queue, finds the ready board again: still one
    // registration this run. A post made now runs after it.
    bool delivered = false;
    queue->post([&] { delivered = true; });
    QTRY_VERIFY(delivered);
    EXPECT_EQ(loginItem->registrations, 1);
    delegate.reset();
  }
}

TEST_F(AppShell, TheLoginItemIsLeftAloneWhenEnabledOrSwitchedOff) {
  storeBoards({readyBoard("Kitchen")});
  for (const auto status : {LoginItem::Status::enabled, LoginItem::Status::disabledByUser}) {
    loginItem = std::make_shared<RecordingLoginItem>();
    loginItem->current = status;
    launch();
    EXPECT_TRUE(delegate->askedForLogin());
    EXPECT_EQ(loginItem->registrations, 0);
    delegate.reset();
  }
}

TEST_F(AppShell, LaunchWithOnlyWaitingBoardsOpensTheSettingsWindowWithNothingSelected) {
  BoardConfig waiting = readyBoard("Waiting");
  waiting.approved = false;
  storeBoards({waiting});
  launch();
  EXPECT_TRUE(settingsVisible());
  EXPECT_FALSE(settingsMadeWith.first);
  EXPECT_EQ(loginItem->registrations, 0);
}

TEST_F(AppShell, BoardWindowsFollowLinksAndTheBoardList) {
  BoardConfig first = readyBoard("First");
  first.approved = false;  // waiting: not ready
  const BoardConfig second = readyBoard("Second");
  storeBoards({first, second});
  launch();

  // An unknown board falls back to the first ready board.
  delegate->handleURLs({"vosperine://edit?board=11111111-2222-4333-8444-555555555555"});
  AppWindow* window = editorOf(second.id);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Second");
  EXPECT_EQ(window->size(), QSize(460, 300 + window->menuBar()->sizeHint().height()));

  // A board that is not ready opens the settings window with it selected.
  QSignalSpy selected(&AppNotifications::shared(), &AppNotifications::selectBoard);
  delegate->openEditor(first.id, std::nullopt);
  EXPECT_TRUE(settingsVisible());
  ASSERT_TRUE(selected.wait(5000));
  EXPECT_EQ(selected.takeFirst().at(0).value<Uuid>(), first.id);

  // The same board again with an author shows that page in the window it has.
  QSignalSpy pages(&AppNotifications::shared(), &AppNotifications::showNote);
  delegate->handleURLs({"vosperine://edit?board=" + second.id.text() + "&author=Bo"});
  ASSERT_EQ(pages.count(), 1);
  EXPECT_EQ(pages.takeFirst().at(0).value<EditorPage>(), (EditorPage{second.id, "Bo"}));
  EXPECT_EQ(editorOf(second.id), window);

  // A rename retitles the window (as plain text); a removal closes it and forgets it.
  BoardConfig renamed = second;
  renamed.name = "Kitchen [*] & Co";
  model->upsertBoard(renamed);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == "Kitchen [*][*] & Co"; }, 5000));
  saveScreenshot(window, "shell-board-window");
  QPointer<AppWindow> watched = window;
  model->removeBoard(second.id);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }, 5000));
  EXPECT_FALSE(editorOf(second.id));
}

TEST_F(AppShell, TheKeyMonitorActsInBoardWindowsOnly) {
  const BoardConfig one = readyBoard("One");
  const BoardConfig two = readyBoard("Two");
  storeBoards({one, two});
  launch();
  delegate->openEditor(one.id, std::nullopt);
  delegate->openEditor(two.id, std::nullopt);
  auto* editorOne = editorOf(one.id)->findChild<QPlainTextEdit*>();
  auto* editorTwo = editorOf(two.id)->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(editorOne && editorTwo);

  QSignalSpy posts(&AppNotifications::shared(), &AppNotifications::post);
  QTest::keyClicks(editorTwo, "hi");
  QTest::keyClick(editorTwo, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(editorTwo, Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier);
  ASSERT_EQ(posts.count(), 2);  // once per press, for that window's board only
  EXPECT_EQ(posts.at(0).at(0).value<Uuid>(), two.id);
  EXPECT_EQ(posts.at(1).at(0).value<Uuid>(), two.id);
  EXPECT_EQ(editorTwo->toPlainText(), "hi");  // no line break went in

  // Plain Return reaches the editor; Alt-Return is let through too (what the editor makes of it is its own).
  QTest::keyClick(editorTwo, Qt::Key_Return);
  EXPECT_EQ(editorTwo->toPlainText(), "hi\n");
  QTest::keyClick(editorTwo, Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(posts.count(), 2);

  // Escape with a modifier, or with Caps Lock on (seen in the native state only), is passed on; plain Escape closes
  // only that window.
  QTest::keyClick(editorOne, Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_TRUE(editorOf(one.id)->isVisible());
  for (const auto type : {QEvent::ShortcutOverride, QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent capsLocked(type, Qt::Key_Escape, Qt::NoModifier, 9, 0xff1b, nativeCapsLock);
    QApplication::sendEvent(editorOne, &capsLocked);
  }
  EXPECT_TRUE(editorOf(one.id)->isVisible());
  QTest::keyClick(editorOne, Qt::Key_Escape);
  EXPECT_FALSE(editorOf(one.id)->isVisible());
  EXPECT_TRUE(editorOf(two.id)->isVisible());

  // Nothing happens in the settings window.
  delegate->showSettings(std::nullopt, std::nullopt);
  QTest::keyClick(delegate->settingsWindow()->root(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(delegate->settingsWindow()->root(), Qt::Key_Escape);
  EXPECT_EQ(posts.count(), 2);
  EXPECT_TRUE(settingsVisible());
}

TEST_F(AppShell, AWindowShownAgainKeepsItsStateAndSize) {
  const BoardConfig board = readyBoard("Kitchen");
  storeBoards({board});
  launch();
  delegate->openEditor(board.id, std::nullopt);
  delegate->showSettings(std::nullopt, std::nullopt);
  AppWindow* editor = editorOf(board.id);
  AppWindow* settings = delegate->settingsWindow();
  ASSERT_TRUE(editor && settings);
  const auto windowMenuItem = [](AppWindow* window) -> QAction* {
    QMenu* menu = nullptr;
    for (QAction* action : window->menuBar()->actions())
      if (action->text() == "Window") menu = action->menu();
    if (!menu) return nullptr;
    Q_EMIT menu->aboutToShow();
    const auto items = menu->actions();
    return items.isEmpty() ? nullptr : items.back();  // the last window listed
  };

  struct Route {
    const char* name;
    AppWindow* window;
    std::function<void()> bringForward;
  };
  const Route routes[] = {
      {"a link", editor, [&] { delegate->handleURLs({"vosperine://edit?board=" + board.id.text()}); }},
      {"a reopen", editor, [&] { delegate->reopen(); }},
      {"the Settings button", settings, [&] { delegate->showSettings(board.id, std::nullopt); }},
      {"the Window menu", editor,
       [&] {
         // Minimised, it is the one window listed.
         settings->close();
         editor->showMinimized();
         QAction* item = windowMenuItem(editor);
         ASSERT_TRUE(item);
         item->trigger();
       }},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    AppWindow* window = route.window;
    // Maximised, then closed (hidden): shown again, still maximised.
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    window->close();
    route.bringForward();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMaximized());
    // Resized by the user: shown again at that size; a minimised window comes back at it too.
    window->showNormal();
    window->resize(700, 520);
    window->showMinimized();
    route.bringForward();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->size(), QSize(700, 520));
    window->showNormal();
  }
}

TEST_F(AppShell, TheWindowMenuListsTitlesAsTheyStand) {
  BoardConfig board = readyBoard("Tom & Jerry [*]");
  storeBoards({board});
  launch();
  delegate->openEditor(board.id, std::nullopt);
  AppWindow* window = editorOf(board.id);
  ASSERT_TRUE(window);
  EXPECT_EQ(shownWindowTitle(window), "Tom & Jerry [*]");
  QMenu* menu = nullptr;
  for (QAction* action : window->menuBar()->actions())
    if (action->text() == "Window") menu = action->menu();
  ASSERT_TRUE(menu);
  Q_EMIT menu->aboutToShow();
  QStringList items;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) items << action->text();
  EXPECT_EQ(items, (QStringList{"Close", "Tom && Jerry [*]"}));
}

TEST_F(AppShell, InviteLinksReachTheSettingsWindow) {
  launch();  // the settings window exists now (no board)
  delegate->settingsWindow()->close();

  // A usable link is handed over a moment after the window comes forward.
  BoardInvite invite;
  invite.board = "0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e";
  invite.invite = "11111111-2222-4333-8444-555555555555";
  invite.link = Bytes(64, 7);
  const std::string link = *invite.url();
  QSignalSpy invites(&AppNotifications::shared(), &AppNotifications::invite);
  delegate->handleURLs({link});
  EXPECT_TRUE(settingsVisible());
  EXPECT_EQ(invites.count(), 0);
  ASSERT_TRUE(invites.wait(5000));
  EXPECT_EQ(invites.takeFirst().at(0).value<BoardInvite>(), invite);

  // Unusable links show one of two toasts, for 5 seconds.
  struct Case {
    const char* url;
    const char* text;
  };
  const Case cases[] = {
      {"vosperine://join#b=0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e&k=abc", "That is an invite from the old version, which carried the board's key. Ask for a new link."},
      {"vosperine://join#b=0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e", "This invite link is incomplete — ask for a new one."},
  };
  for (const auto& c : cases) {
    delegate->handleURLs({c.url});
    EXPECT_EQ(toast->message.get(), std::optional<std::string>(c.text)) << c.url;
  }
  EXPECT_EQ(invites.count(), 0);
}

TEST_F(AppShell, AWakeNudgesTheWatchersAfterTheDelay) {
  const BoardConfig board = readyBoard("Kitchen");
  storeBoards({board});
  wakeNudgeDelay = 0.05;
  launch();
  // The watcher's first fetch, then its 60-second wait: only a nudge brings another fetch within the test.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->state(board.id).lastSync.has_value(); }, 10000));
  const Date first = *model->state(board.id).lastSync;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Date::now().secondsSince(first) > 0.01; }, 10000));
  Q_EMIT wake.woke();
  EXPECT_TRUE(QTest::qWaitFor([&] { return *model->state(board.id).lastSync > first; }, 10000));
}

TEST_F(AppShell, TheWindowsAsAPersonSeesThem) {
  BoardConfig board = readyBoard("Kitchen <b>&</b> Co");
  storeBoards({board});
  realViews = true;
  launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->state(board.id).lastSync.has_value(); }, 10000));
  // The board's name is in its sealed settings: saved there, as the settings window does.
  bool saved = false;
  BoardSettingsChange renamed;
  renamed.name = "Kitchen <b>&</b> Co";
  model->saveSettingsDraft(board.id, renamed, [&](std::optional<std::string> error) { saved = !error; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return saved; }, 10000));
  delegate->openEditor(board.id, std::nullopt);
  delegate->showSettings(std::nullopt, std::nullopt);
  toast->show("You are on Kitchen <b>&</b> Co. ❤️", 2.4);
  AppWindow* editor = editorOf(board.id);
  ASSERT_TRUE(editor);
  ToastLayer* layer = nullptr;  // not a Q_OBJECT: looked for by its C++ type
  for (QWidget* child : editor->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<ToastLayer*>(child)) layer = found;
  ASSERT_TRUE(layer);
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer->hasMessage() && layer->isSettled(); }, 10000));  // the spring settles
  EXPECT_EQ(editor->windowTitle(), "Kitchen <b>&</b> Co");
  saveScreenshot(editor, "shell-board-window-with-toast");
}

}  // namespace
