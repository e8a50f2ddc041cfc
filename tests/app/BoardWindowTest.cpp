// The board window against a real board store and the real server: the pager, the composer and its posting phases,
// the reaction row, copying, sharing and restarting, driven through the real widgets and the delegate's key monitor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <set>

#include "AppFixture.h"
#include "support/LineBreakCases.h"
#include "support/BoardModelTestSeam.h"
#include "app/AppDelegate.h"
#include "app/AppNotifications.h"
#include "app/BoardPagerView.h"
#include "ui/Brand.h"
#include "app/EditorView.h"
#include "ui/LiteralText.h"
#include "app/LoginItem.h"
#include "ui/PlainText.h"
#include "ui/QtMainQueue.h"
#include "ui/SingleInstance.h"
#include "app/ToastLayer.h"
#include "ui/UiKit.h"
#include "ui/ViewTimers.h"
#include "app/WakeSource.h"
#include "ScreenshotSupport.h"
#include "core/BoardInvite.h"
#include "core/BoardUUID.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "platform/Toast.h"
#include "platform/WidgetReloads.h"
#include "store/BoardModel.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

constexpr int networkWait = 15000;

// Motion is a process-wide switch: a test that changes it puts it back however the test ends.
struct MotionRestoredAtEnd {
  ~MotionRestoredAtEnd() { setMotionReduced(false); }
};

struct NoLoginItem : LoginItem {
  Status status() const override { return Status::enabled; }
  bool registerItem() override { return true; }
};

class BoardWindow : public AppFixture {
 protected:
  void launch() {
    AppDelegate::Environment environment;
    environment.loginItem = std::make_shared<NoLoginItem>();
    environment.makeEditorView = [this](const Uuid& board, const std::optional<std::string>& page) -> QWidget* {
      return new EditorView({model, toast, [this] { ++restarts; }, timers}, board, page);
    };
    environment.makeSettingsView = [](const std::optional<Uuid>&, const std::optional<BoardInvite>&) -> QWidget* {
      return new QWidget;
    };
    AppFixture::launch(std::move(environment));
  }

  BoardConfig readyBoard(const std::string& author = "Ann") {
    return test::createTestBoard(*store, server->baseURL(), author);
  }
  AppWindow* windowOf(const Uuid& board) const { return editorOf(board); }
  EditorView* open(const Uuid& board, const std::optional<std::string>& author = std::nullopt) {
    delegate->openEditor(board, author);
    AppWindow* window = windowOf(board);
    return window ? window->findChild<EditorView*>() : nullptr;
  }

  // Posts through the store as another writer would, and waits for it.
  void postAs(const Uuid& board, const std::string& text) {
    bool done = false;
    std::optional<std::string> failure;
    model->post(text, board, [&](std::optional<std::string> error) {
      failure = error;
      done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, networkWait));
    ASSERT_FALSE(failure) << *failure;
  }
  void reactAs(const Uuid& board, const std::string& emoji, const BoardNote& note) {
    bool done = false;
    model->react(emoji, note, board, [&](std::optional<std::string> error) {
      EXPECT_FALSE(error) << *error;
      done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, networkWait));
  }
  // Another device with a container and store of its own joins this app's board as the author given: this app
  // makes an invite link, the device redeems it, this app's check-in sees the ask and admits it, and the device's
  // start collects the keys. `joined` is the board as the other device keeps it.
  void joinOtherDevice(test::Device& other, const BoardConfig& board, const std::string& author, BoardConfig& joined) {
    std::optional<Result<std::string>> link;
    model->createInvite(board.id, [&](Result<std::string> result) { link = std::move(result); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.has_value(); }, networkWait));
    ASSERT_TRUE(link->ok()) << link->errorDescription();
    const auto invite = BoardInvite::parseURL(link->value());
    ASSERT_TRUE(invite) << link->value();

    std::optional<Result<PendingJoin>> redeemed;
    other.model->redeem(*invite, author, [&](Result<PendingJoin> result) { redeemed = std::move(result); });
    ASSERT_TRUE(other.until([&] { return redeemed.has_value(); }));
    ASSERT_TRUE(redeemed->ok()) << redeemed->errorDescription();

    // The delegate's own check-in may be running; a request during one is dropped, so ask until the ask is seen.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          if (!model->asks.get().empty()) return true;
          if (!model->isCheckingIn()) model->checkIn();
          return false;
        },
        networkWait));
    ASSERT_EQ(model->asks.get().front().phrase, redeemed->value().phrase);
    std::optional<std::optional<std::string>> admitted;
    model->admit(model->asks.get().front(), [&](std::optional<std::string> error) { admitted = std::move(error); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return admitted.has_value(); }, networkWait));
    ASSERT_EQ(*admitted, std::nullopt) << **admitted;

    other.model->start();
    ASSERT_TRUE(other.until([&] { return other.model->boards.get().size() == 1u; }));
    joined = other.model->boards.get().front();
    ASSERT_EQ(joined.boardID, boardUUID(*board.boardID));
    ASSERT_TRUE(other.until([&] { return other.model->state(joined.id).status == WatchStatus::live(); }));
  }
  void postOn(test::Device& device, const Uuid& board, const std::string& text) {
    std::optional<std::optional<std::string>> posted;
    device.model->post(text, board, [&](std::optional<std::string> error) { posted = std::move(error); });
    ASSERT_TRUE(device.until([&] { return posted.has_value(); }));
    ASSERT_EQ(*posted, std::nullopt) << **posted;
  }
  void reactOn(test::Device& device, const Uuid& board, const std::string& emoji, const BoardNote& note) {
    std::optional<std::optional<std::string>> reacted;
    device.model->react(emoji, note, board, [&](std::optional<std::string> error) { reacted = std::move(error); });
    ASSERT_TRUE(device.until([&] { return reacted.has_value(); }));
    ASSERT_EQ(*reacted, std::nullopt) << **reacted;
  }

  // Fetches the board again and waits until its notes satisfy the condition.
  template <class F>
  bool refreshUntil(const Uuid& board, F condition) {
    model->refreshBoard(board);
    return QTest::qWaitFor(
        [&] {
          if (condition(model->state(board).notes)) return true;
          model->refreshBoard(board);
          return false;
        },
        networkWait);
  }
  static std::optional<BoardNote> noteBy(const std::vector<BoardNote>& notes, const std::string& author) {
    for (const auto& note : notes)
      if (note.author == author) return note;
    return std::nullopt;
  }

  // The slot writes the server answered for this board: one per post or reaction that reached it.
  std::size_t slotPuts(const BoardConfig& board) const {
    return server->requests("PUT", "/v2/boards/" + *boardUUID(*board.boardID) + "/slots/").size();
  }

  int restarts = 0;
  // The board windows' short-lived states end on these, which move only when a test advances them.
  std::shared_ptr<ManualViewTimers> timers = std::make_shared<ManualViewTimers>();
};

// How many posts the store started for a board: a started post marks the board as saving at once, so a post that
// should not happen is caught without waiting for the server.
struct PostCounter {
  PostCounter(BoardModel& model, Uuid board) {
    watch = model.states.subscribe([this, board](const std::map<Uuid, BoardState>& states) {
      const auto it = states.find(board);
      const bool saving = it != states.end() && it->second.isSaving;
      if (saving && !wasSaving) ++count;
      wasSaving = saving;
    });
  }
  int count = 0;
  bool wasSaving = false;
  platform::Subscription watch;
};

// A stored list the launch could not read is the board window's status: what the window shows may not be all.
TEST_F(BoardWindow, AListThatCouldNotBeReadIsTheStatus) {
  const BoardConfig board = readyBoard();
  storeBoards({board});
  const std::filesystem::path joins = *store->sharedFileURL("joins");
  std::filesystem::create_directories(joins);
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  const std::string expected = "The container could not be read: " + joins.string() + ": a folder stands in its place";
  EXPECT_EQ(view->statusLabel()->text().toStdString(), expected);
  EXPECT_TRUE(view->statusLabel()->toolTip().contains(QString::fromStdString(expected).toHtmlEscaped()));
  model->refreshBoard(board.id);
  QTRY_COMPARE_WITH_TIMEOUT(model->state(board.id).status, WatchStatus::live(), networkWait);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->statusLabel()->text().toStdString(), expected);
  saveScreenshot(windowOf(board.id), "board-window-read-fault");
}

TEST_F(BoardWindow, TheDraftIsPostedExactlyAsTypedAndTheWindowClosesAfterwards) {
  const BoardConfig board = readyBoard();
  const BoardConfig reader = test::sameBoardAs(board, "Bob");
  storeBoards({board, reader});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  AppWindow* window = windowOf(board.id);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_TRUE(view->composer()->hasFocus());
  EXPECT_DOUBLE_EQ(view->composerBorderOpacity(), 0.24);
  EXPECT_FALSE(view->postButton()->isEnabled());

  // Leading blanks, a no-break space, a line separator, a typed Return and trailing blanks.
  QTest::keyClicks(view->composer(), "  Hi");
  view->composer()->insertPlainText(QString(QChar(0x00A0)) + "there" + QString(QChar::LineSeparator) + "x");
  QTest::keyClick(view->composer(), Qt::Key_Return);
  QTest::keyClicks(view->composer(), "y  ");
  const std::string expected = "  Hi\u00A0there\u2028x\ny  ";
  EXPECT_EQ(view->draft().toStdString(), expected);
  EXPECT_TRUE(view->postButton()->isEnabled());

  const std::size_t putsBefore = slotPuts(board);
  QSignalSpy phases(view, &EditorView::phaseChanged);
  // Shift-Return, delivered to the composer, goes through the key monitor; pressing again while sending does nothing.
  QTest::keyClick(view->composer(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(view->phase(), PostPhase::sending);
  EXPECT_EQ(view->postText()->text(), "Posting…");
  EXPECT_EQ(view->postButton()->accessibleName(), "Posting…");
  QTest::keyClick(view->composer(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->phase() == PostPhase::sent; }, networkWait));
  EXPECT_EQ(view->draft(), "");  // emptied at once
  EXPECT_EQ(view->postButton()->accessibleName(), "Posted");
  EXPECT_TRUE(view->postButton()->isEnabled());

  // The checkmark shows for 0.55 s before the window hides; the phase goes back to idle 2 s after the post, so a
  // window opened again within that time still shows the checkmark.
  timers->advance(std::chrono::milliseconds(549));
  EXPECT_TRUE(window->isVisible());
  timers->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(view->phase(), PostPhase::sent);
  timers->advance(std::chrono::milliseconds(1449));
  EXPECT_EQ(view->phase(), PostPhase::sent);
  timers->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(view->phase(), PostPhase::idle);
  EXPECT_EQ(timers->pendingCount(), 0u);
  ASSERT_EQ(phases.count(), 3);  // sending, sent, idle
  EXPECT_EQ(phases.at(0).at(0).value<PostPhase>(), PostPhase::sending);

  // Read back through the server by the other writer's copy of the board.
  ASSERT_TRUE(refreshUntil(reader.id, [](const auto& notes) { return noteBy(notes, "Ann").has_value(); }));
  EXPECT_EQ(noteBy(model->state(reader.id).notes, "Ann")->text, expected);
  // One write of the note's slot reached the server, however many keys asked for a post.
  EXPECT_TRUE(QTest::qWaitFor([&] { return slotPuts(board) > putsBefore; }, networkWait));
  EXPECT_EQ(slotPuts(board) - putsBefore, 1u) << server->log();
}

TEST_F(BoardWindow, ABlankDraftPostsNothingByAnyRoute) {
  const BoardConfig board = readyBoard();
  storeBoards({board});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  PostCounter posts(*model, board.id);
  QTest::keyClicks(view->composer(), "  ");
  view->composer()->insertPlainText(QString(QChar(0x00A0)) + QString(QChar::LineSeparator) + "\t");
  QTest::keyClick(view->composer(), Qt::Key_Return);
  EXPECT_TRUE(view->composer()->placeholderText() == "Say something…");
  EXPECT_FALSE(view->draft().isEmpty());  // the spaces hide the placeholder
  EXPECT_FALSE(view->postButton()->isEnabled());
  QTest::keyClick(view->composer(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(view->composer(), Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier);
  Q_EMIT AppNotifications::shared().post(board.id);
  view->postDraft();  // a started post would have marked the board as saving at once
  EXPECT_EQ(posts.count, 0);
  EXPECT_EQ(view->phase(), PostPhase::idle);

  // Escape closes the window and "Cancel" does too; neither touches the draft, which is there when it opens again.
  const QString draft = view->draft();
  QTest::keyClick(view->composer(), Qt::Key_Escape);
  EXPECT_FALSE(windowOf(board.id)->isVisible());
  EXPECT_EQ(open(board.id), view);
  EXPECT_TRUE(windowOf(board.id)->isVisible());
  QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(windowOf(board.id)->isVisible());
  EXPECT_EQ(view->draft(), draft);
}

TEST_F(BoardWindow, TwoWindowsPostIndependentlyAndOnlyTheirOwnBoard) {
  const BoardConfig one = readyBoard("Ann");
  const BoardConfig two = readyBoard("Cy");
  storeBoards({one, two});
  launch();
  EditorView* first = open(one.id);
  EditorView* second = open(two.id);
  ASSERT_TRUE(first && second);
  PostCounter postsOne(*model, one.id);
  PostCounter postsTwo(*model, two.id);
  QTest::keyClicks(first->composer(), "first");
  QTest::keyClicks(second->composer(), "second");

  // Notifications for another board, or for a board nobody has, post nothing here.
  Q_EMIT AppNotifications::shared().post(Uuid::random());
  EXPECT_EQ(first->phase(), PostPhase::idle);
  EXPECT_EQ(second->phase(), PostPhase::idle);

  // Ctrl-Return in the second window posts the second board only.
  QTest::keyClick(second->composer(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->phase() == PostPhase::sent; }, networkWait));
  EXPECT_EQ(first->phase(), PostPhase::idle);
  EXPECT_EQ(first->draft(), "first");
  EXPECT_EQ(postsOne.count, 0);
  EXPECT_EQ(postsTwo.count, 1);

  // A click on Post in the first.
  QTest::mouseClick(first->postButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->phase() == PostPhase::sent; }, networkWait));
  EXPECT_EQ(postsOne.count, 1);
  EXPECT_EQ(model->state(one.id).notes.front().text, "first");
  EXPECT_EQ(model->state(two.id).notes.front().text, "second");

  // A key press in a dialog of a board window belongs to that dialog's window, not the board: it posts nothing.
  QTest::keyClicks(first->composer(), "again");
  QTest::mouseClick(first->restartButton(), Qt::LeftButton);
  ASSERT_TRUE(first->restartDialog());
  QTest::keyClick(first->restartDialog(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(postsOne.count, 1);
}

TEST_F(BoardWindow, AFailedPostKeepsTheDraftAndShowsTheErrorInPeach) {
  BoardConfig board = readyBoard();
  // The same board, but its server is now an address where nothing listens.
  const ServerConfig closed = test::customServer(*store, "http://127.0.0.1:9");
  board.server = closed.id;
  storeBoards({board});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  QTest::keyClicks(view->composer(), "lost?");
  QTest::mouseClick(view->postButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->phase() == PostPhase::failed; }, networkWait));
  EXPECT_EQ(view->draft(), "lost?");
  EXPECT_TRUE(windowOf(board.id)->isVisible());
  EXPECT_TRUE(view->errorLabel()->isVisible());
  EXPECT_FALSE(view->errorLabel()->text().isEmpty());
  EXPECT_EQ(view->errorLabel()->text().toStdString(), model->state(board.id).lastError);
  EXPECT_EQ(view->errorLabel()->palette().color(QPalette::WindowText), brandPeach());
  EXPECT_TRUE(view->postButton()->isEnabled());
  EXPECT_EQ(view->postButton()->accessibleName(), "Post");
  EXPECT_TRUE(toast->message.get() == std::nullopt);  // no toast for a post
  saveScreenshot(windowOf(board.id), "board-window-broken");
}

TEST_F(BoardWindow, TheSignatureLineAndStatusFollowTheBoard) {
  BoardConfig board = readyBoard("  A&B <i>x</i>");
  BoardConfig waiting = readyBoard("Ann");
  waiting.approved = false;
  BoardConfig nameless = readyBoard("Ann");
  nameless.author = "   ";
  storeBoards({board, waiting, nameless});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  // The stored author, untrimmed, as plain text.
  EXPECT_EQ(view->signatureLabel()->text(), "as   A&B <i>x</i> on Board");
  EXPECT_EQ(view->signatureLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(view->statusLabel()->text().toStdString(), model->statusLine(board.id));

  // A board that cannot post: the name hint in peach, no Post; a waiting board opens the settings instead.
  auto* cannot = new EditorView({model, toast, {}, {}}, nameless.id, std::nullopt);
  std::unique_ptr<EditorView> owned(cannot);
  EXPECT_EQ(cannot->signatureLabel()->text(), "Set a name to sign with in Settings before you can post.");
  EXPECT_EQ(cannot->signatureLabel()->palette().color(QPalette::WindowText), brandPeach());
  QTest::keyClicks(cannot->composer(), "hello");
  EXPECT_FALSE(cannot->postButton()->isEnabled());

  auto waitingView = std::make_unique<EditorView>(EditorView::Environment{model, toast, {}, {}}, waiting.id, std::nullopt);
  EXPECT_EQ(waitingView->statusLabel()->text().toStdString(), model->statusLine(waiting.id));
  EXPECT_NEAR(waitingView->statusColour().alphaF(), 0.45, 0.01);
  waitingView->resize(460, 420);
  saveScreenshot(waitingView.get(), "board-window-waiting");

  // Removed: the sentence in peach, nothing to post.
  model->removeBoard(nameless.id);
  EXPECT_EQ(cannot->signatureLabel()->text(), "This board was removed.");
  EXPECT_FALSE(cannot->pager()->isVisibleTo(cannot));
}

TEST_F(BoardWindow, APollRedrawsOnlyItsOwnBoardsWindowAndOnce) {
  const BoardConfig one = readyBoard("Ann");
  const BoardConfig two = readyBoard("Bo");
  storeBoards({one, two});
  launch();
  EditorView* first = open(one.id);
  EditorView* second = open(two.id);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->state(one.id).status == WatchStatus::live() &&
                                           model->state(two.id).status == WatchStatus::live(); },
                              networkWait));
  QCoreApplication::processEvents();

  // What a poll that finds a board unchanged reports: heard, then live again. Nothing runs in between.
  const auto poll = [&](const Uuid& board) {
    platform::Clock::advance(std::chrono::seconds(60));
    BoardModelTestSeam::heardAction(*model, board);
    BoardModelTestSeam::statusAction(*model, board, WatchStatus::live());
  };
  const int firstBefore = first->refreshCount();
  const int secondBefore = second->refreshCount();
  poll(one.id);
  EXPECT_EQ(first->refreshCount(), firstBefore + 1);
  EXPECT_EQ(second->refreshCount(), secondBefore);
  poll(two.id);
  poll(two.id);
  EXPECT_EQ(first->refreshCount(), firstBefore + 1);
  EXPECT_EQ(second->refreshCount(), secondBefore + 2);
  // A change of what the window shows redraws it once.
  BoardModelTestSeam::statusAction(*model, one.id, WatchStatus::broken("Can't connect: refused"));
  EXPECT_EQ(first->refreshCount(), firstBefore + 2);
  EXPECT_EQ(first->statusLabel()->text(), "Can't connect: refused");
  platform::Clock::reset();
}

TEST_F(BoardWindow, TheStatusLineNamesTheServerFromMemory) {
  BoardConfig board = readyBoard("Ann");
  ServerConfig named = ServerConfig::resolveServer(board.server, *store);
  named.name = "Home";
  storeBoards({board});
  launch();
  model->saveCustomServer(named);
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->state(board.id).status == WatchStatus::live(); }, networkWait));
  // The stored list is gone from the disk: the line still names the server as the store last saved it.
  ASSERT_TRUE(std::filesystem::remove(store->sharedDefaults().fileOf("servers")));
  BoardModelTestSeam::statusAction(*model, board.id, WatchStatus::connecting());
  BoardModelTestSeam::statusAction(*model, board.id, WatchStatus::live());
  EXPECT_EQ(view->statusLabel()->text(), "Up to date \u00b7 Home");
}

TEST_F(BoardWindow, ThePagerShowsOnePagePerAuthorAndKeepsTheSelection) {
  const BoardConfig board = readyBoard("Ann");
  const BoardConfig amp = test::sameBoardAs(board, "A&B");
  const BoardConfig cy = test::sameBoardAs(board, "Cy");
  storeBoards({board, amp, cy});
  launch();
  ASSERT_NO_FATAL_FAILURE(postAs(board.id, "Mine"));
  ASSERT_NO_FATAL_FAILURE(postAs(amp.id, "<b>bold</b> & co"));
  ASSERT_NO_FATAL_FAILURE(postAs(cy.id, "Third"));
  ASSERT_TRUE(refreshUntil(board.id, [](const auto& notes) { return notes.size() == 3; }));
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  BoardPagerView* pager = view->pager();

  // Newest first: Cy, A&B, Ann; nothing chosen selects the newest.
  std::vector<QString> labels;
  for (PagerChip* chip : pager->chips()) labels.push_back(chip->label());
  EXPECT_EQ(labels, (std::vector<QString>{"Latest", "Cy", "A&B", "Ann"}));
  EXPECT_EQ(view->page(), "Cy");
  EXPECT_TRUE(pager->chips()[1]->isSelected());
  EXPECT_FALSE(pager->chips()[0]->isSelected());
  EXPECT_TRUE(pager->chips()[0]->isOutlined());

  // A chip turns the page; the text shows literally.
  QTest::mouseClick(pager->chips()[2], Qt::LeftButton);
  EXPECT_EQ(view->page(), "A&B");
  EXPECT_EQ(pager->currentPage()->shownText(), "<b>bold</b> & co");
  EXPECT_EQ(view->currentText(), "<b>bold</b> & co");

  // The selection survives a store change that keeps the author (a new post by someone else).
  ASSERT_NO_FATAL_FAILURE(postAs(board.id, "Mine, again"));
  EXPECT_EQ(view->page(), "A&B");
  EXPECT_EQ(pager->currentPage()->author(), "A&B");

  // "Latest" goes back to the newest note.
  QTest::mouseClick(pager->chips()[0], Qt::LeftButton);
  EXPECT_EQ(view->page(), "Ann");

  // The hide menu: none on the own page; "A&B" keeps its ampersand; hiding moves the selection on.
  EXPECT_EQ(pager->pageMenu("Ann"), nullptr);
  QTest::mouseClick(pager->chips()[3], Qt::LeftButton);
  ASSERT_EQ(view->page(), "A&B");
  auto menu = pager->pageMenu("A&B");
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Hide A&&B");
  menu->actions()[0]->trigger();
  EXPECT_EQ(model->board(board.id)->muted, (std::optional<std::vector<std::string>>{{"A&B"}}));
  EXPECT_EQ(view->page(), "Ann");
  labels.clear();
  for (PagerChip* chip : pager->chips()) labels.push_back(chip->label());
  EXPECT_EQ(labels, (std::vector<QString>{"Latest", "Ann", "Cy"}));

  // "showNote" for this board moves the page; for an author without a note the first page shows.
  Q_EMIT AppNotifications::shared().showNote(EditorPage{board.id, "Cy"});
  EXPECT_EQ(pager->currentPage()->author(), "Cy");
  Q_EMIT AppNotifications::shared().showNote(EditorPage{Uuid::random(), "Ann"});
  EXPECT_EQ(view->page(), "Cy");
  Q_EMIT AppNotifications::shared().showNote(EditorPage{board.id, "Nobody"});
  EXPECT_EQ(view->page(), "Nobody");
  EXPECT_EQ(pager->currentPage()->author(), "Ann");
  EXPECT_EQ(view->currentNote()->author, "Ann");
}

TEST(BoardPager, EdgeCases) {
  BoardPagerView pager(19, 92, BoardPagerDrive::taps);
  pager.resize(380, 160);
  QSignalSpy changes(&pager, &BoardPagerView::authorChanged);
  pager.setAuthor("Zed");
  pager.setNotes({});
  EXPECT_EQ(pager.author(), std::nullopt);
  EXPECT_EQ(pager.currentPage(), nullptr);
  EXPECT_TRUE(pager.chips().empty());

  BoardNote one{"Ann", " \n\t ", Date::now(), {}, {}, {}};
  pager.setNotes({one});
  EXPECT_EQ(pager.author(), "Ann");
  EXPECT_TRUE(pager.chips().empty());  // one note: no row, not even "Latest"
  EXPECT_EQ(pager.currentPage()->shownText(), "—");
  // Without onMute no page has a menu.
  EXPECT_EQ(pager.pageMenu("Ann"), nullptr);

  // A caller's selection of an author with a note is kept when the notes change.
  BoardNote two{"Bo", "hello", Date::now(), {}, {}, {}};
  pager.setAuthor("Bo");
  pager.setNotes({one, two});
  EXPECT_EQ(pager.author(), "Bo");
  pager.setNotes({two, one});
  EXPECT_EQ(pager.author(), "Bo");
}

TEST(BoardPager, OnlyANewSelectionSlidesIn) {
  BoardPagerView pager(19, 92, BoardPagerDrive::taps);
  pager.resize(380, 160);
  pager.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pager));
  const BoardNote ann{"Ann", "mine", Date::now(), {}, {}, {}};
  const BoardNote bo{"Bo", "hello", Date::now(), {}, {}, {}};
  const BoardNote cy{"Cy", "hi", Date::now(), {}, {}, {}};
  pager.setNotes({ann});
  ASSERT_EQ(pager.author(), "Ann");
  ASSERT_TRUE(pager.isSettled());

  // Another author's note arrives, or the order changes: the page on screen stays where it is.
  pager.setNotes({bo, ann});
  EXPECT_EQ(pager.author(), "Ann");
  EXPECT_TRUE(pager.isSettled());
  EXPECT_EQ(pager.currentPage()->author(), "Ann");
  EXPECT_EQ(pager.currentPage()->pos(), QPoint(0, 0));
  pager.setNotes({ann, cy, bo});
  EXPECT_TRUE(pager.isSettled());
  EXPECT_EQ(pager.currentPage()->pos(), QPoint(0, 0));

  // Choosing another page slides it in.
  QTest::mouseClick(pager.chips()[3], Qt::LeftButton);
  EXPECT_EQ(pager.author(), "Bo");
  EXPECT_FALSE(pager.isSettled());
  QTRY_VERIFY(pager.isSettled());
  EXPECT_EQ(pager.currentPage()->pos(), QPoint(0, 0));

  // The author on screen loses the page (hidden or gone): the newest note's page comes in its place.
  pager.setNotes({ann, cy});
  EXPECT_EQ(pager.author(), "Ann");
  EXPECT_EQ(pager.currentPage()->author(), "Ann");
}

TEST(BoardPager, ALongNoteShrinksToHalfThenShowsFourLines) {
  struct Case {
    const char* name;
    QString text;
    bool shrinks;
    bool cut;
  };
  const Case cases[] = {
      {"short", "Hello", false, false},
      {"a-few-lines", QString("one two three four five six seven eight nine ten ").repeated(3), true, false},
      {"very-long", QString("All work and no play makes a dull note 🌱. ").repeated(20), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardPagerView pager(19, 92, BoardPagerDrive::taps);
    pager.resize(380, 180);
    pager.setNotes({BoardNote{"Ann", c.text.toStdString(), Date::now(), {}, {}, {}}});
    pager.show();
    const PageTextFit fit = pager.currentPage()->fit();
    EXPECT_EQ(fit.scale < 1, c.shrinks);
    EXPECT_GE(fit.scale, 0.5);
    EXPECT_LE(fit.lines, 4);
    EXPECT_EQ(fit.cut, c.cut);
    saveScreenshot(&pager, std::string("pager-") + c.name);
  }
}

// However long a note is (up to what a page ever takes of it), its page shows what laying out the whole text would:
// the largest scale, in steps of 0.025 down to half size, at which the whole text takes at most four lines in the
// box, and those lines; or, when even half size is too large, the lines that fit with the last cut by "…".
TEST(BoardPager, APageShowsWhatTheWholeTextWouldShow) {
  const auto repeated = [](const QString& piece) {
    QString text;
    while (text.size() < longestShownText) text += piece;
    return showablePart(text);
  };
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"a few words", QStringLiteral("Off to the market, back at six")},
      {"a few lines", QStringLiteral("one two three four five six seven eight nine ten ").repeated(3)},
      {"words", repeated(QStringLiteral("garden "))},
      {"one word", repeated(QStringLiteral("gardens"))},
      {"words and emoji", repeated(QStringLiteral("All work and no play 🌱 makes a dull note. "))},
      {"short lines", repeated(QStringLiteral("line\n"))},
      {"one short line after a long blank run", QString(3000, QChar(0x200B)) + repeated(QStringLiteral("garden "))},
      {"a long word after a short one", QStringLiteral("Hi ") + repeated(QStringLiteral("W"))},
      {"ideographs", repeated(QStringLiteral("漢字とかなの文"))},
      {"right to left", repeated(QStringLiteral("שלום עולם "))},
  };
  QFont font = systemFont(19, QFont::DemiBold, true);
  font.setPixelSize(19);
  for (const int width : {380, 460}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      BoardPagerView pager(19, 92, BoardPagerDrive::taps);
      pager.resize(width, 160);
      pager.setNotes({BoardNote{"Ann", c.text.toStdString(), Date::now(), {}, {}, {}}});
      pager.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&pager));
      NotePage* page = pager.currentPage();
      const PageTextFit fit = page->fit();
      const QStringList shown = page->shownLines();
      const QSizeF box = page->textRect().size();

      // The whole text at a scale: its lines (at most five) and their height at that scale.
      const EmojiText whole = emojiText(withLineBreaks(c.text));
      const auto layOutWhole = [&](qreal scale) {
        auto layout = std::make_unique<QTextLayout>(whole.text, font);
        layout->setFormats(whole.formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->beginLayout();
        qreal height = 0;
        for (QTextLine line = layout->createLine(); line.isValid() && layout->lineCount() <= 5;
             line = layout->createLine()) {
          line.setLineWidth(box.width() / scale);
          line.setPosition(QPointF(0, height));
          height += line.height();
        }
        layout->endLayout();
        return std::pair{std::move(layout), height * scale};
      };
      const auto fitsAt = [&](qreal scale) {
        const auto [layout, height] = layOutWhole(scale);
        return layout->lineCount() <= 4 && height <= box.height() + 0.5;
      };

      EXPECT_EQ(fit.cut, !fitsAt(0.5));
      if (!fit.cut) {
        EXPECT_TRUE(fitsAt(fit.scale)) << fit.scale;
        if (fit.scale < 1) {
          EXPECT_FALSE(fitsAt(fit.scale + 0.025)) << fit.scale << ": a larger scale fits";
        }
      } else {
        EXPECT_EQ(fit.scale, 0.5);
      }
      const auto [layout, height] = layOutWhole(fit.scale);
      ASSERT_EQ(shown.size(), fit.lines);
      for (int i = 0; i < fit.lines; ++i) {
        const QTextLine line = layout->lineAt(i);
        const QString expected = whole.text.mid(line.textStart(), line.textLength());
        if (fit.cut && i == fit.lines - 1) {
          EXPECT_TRUE(shown[i].endsWith(QStringLiteral("…"))) << shown[i].toStdString();
          EXPECT_TRUE(QString(whole.text.mid(line.textStart())).replace(QChar::LineSeparator, QLatin1Char(' '))
                          .startsWith(shown[i].chopped(1)))
              << "line " << i << ": " << shown[i].toStdString();
        } else {
          EXPECT_EQ(shown[i], expected) << "line " << i;
        }
      }
    }
  }
}

TEST_F(BoardWindow, LongSignatureAndErrorLinesShowTwoLinesAtMostAndTheWindowShrinksBack) {
  const BoardConfig board = readyBoard("Maximiliana Wolkenstein-Heidegger-Oberammergau");
  storeBoards({board});
  launch();
  // The board's name is in its sealed settings: saved there, as the settings window does.
  std::optional<std::optional<std::string>> saved;
  BoardModelTestSeam::saveSettingsJob(*model, "The Allotment Society of the Upper Valley Gardens", defaultReactions(), *model->board(board.id),
                         board.id, [&](std::optional<std::string> error) { saved = std::move(error); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, networkWait));
  ASSERT_EQ(*saved, std::nullopt);
  // A note on the board, so that the window's rows need all of its minimum height.
  ASSERT_NO_FATAL_FAILURE(postAs(board.id, "Off to the market"));
  ASSERT_TRUE(refreshUntil(board.id, [](const auto& notes) { return notes.size() == 1; }));
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  AppWindow* window = windowOf(board.id);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const auto lines = [](const QString& text) { return int(text.count(QLatin1Char('\n'))) + 1; };
  for (const int width : {380, 460}) {
    SCOPED_TRACE(width);
    window->resize(width, window->height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    PlainTextLabel* signature = view->signatureLabel();
    // Two whole lines, the second ending in "…"; the label is tall enough for both.
    EXPECT_TRUE(signature->isTruncated());
    EXPECT_EQ(lines(signature->shownText()), 2) << signature->shownText().toStdString();
    EXPECT_TRUE(signature->shownText().endsWith(QStringLiteral("…"))) << signature->shownText().toStdString();
    EXPECT_GE(signature->height(), signature->heightForWidth(signature->width()));
    EXPECT_TRUE(signature->wholeTextTip().contains("Upper Valley Gardens"));
    saveScreenshot(window, "board-window-long-name-" + std::to_string(width));
  }

  // A long error line: two lines as well, the whole text in its tooltip; the window grows for it and shrinks back
  // when it goes.
  window->resize(380, window->minimumHeight());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int before = window->height();
  const std::string error = "The server refused the note: " + std::string(12, 'x') +
                            QString("far too many words in one error line ").repeated(8).toStdString() + "end.";
  BoardModelTestSeam::modify(model->states, [&](std::map<Uuid, BoardState>& states) { states[board.id].lastError = error; });
  PlainTextLabel* errorLine = view->errorLabel();
  ASSERT_TRUE(errorLine->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(lines(errorLine->shownText()), 2) << errorLine->shownText().toStdString();
  EXPECT_TRUE(errorLine->shownText().endsWith(QStringLiteral("…")));
  EXPECT_GE(errorLine->height(), errorLine->heightForWidth(errorLine->width()));
  EXPECT_TRUE(errorLine->wholeTextTip().contains("end."));
  EXPECT_GT(window->height(), before);
  saveScreenshot(window, "board-window-long-error-380");
  BoardModelTestSeam::modify(model->states, [&](std::map<Uuid, BoardState>& states) { states[board.id].lastError.clear(); });
  EXPECT_FALSE(errorLine->isVisible());
  EXPECT_EQ(window->height(), before);
}

TEST_F(BoardWindow, TheComposerKeepsItsLineSpacing) {
  const BoardConfig board = readyBoard();
  storeBoards({board});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  QTextEdit* composer = view->composer();
  const auto expectSpacing = [&](const char* when) {
    SCOPED_TRACE(when);
    for (QTextBlock block = composer->document()->begin(); block.isValid(); block = block.next()) {
      EXPECT_EQ(block.blockFormat().lineHeightType(), QTextBlockFormat::LineDistanceHeight);
      EXPECT_EQ(block.blockFormat().lineHeight(), EditorView::composerLineSpacing);
    }
  };
  expectSpacing("at first");
  // A wrapped line starts 3 pixels below the end of the one above; a new paragraph keeps the spacing.
  QTest::keyClicks(composer, QString("words that wrap in the composer ").repeated(4));
  QTest::keyClick(composer, Qt::Key_Return);
  QTest::keyClicks(composer, "two");
  expectSpacing("typed");
  const QTextBlock first = composer->document()->firstBlock();
  composer->document()->documentLayout()->blockBoundingRect(first);  // laid out
  ASSERT_GE(first.layout()->lineCount(), 2);
  const QTextLine top = first.layout()->lineAt(0);
  EXPECT_NEAR(first.layout()->lineAt(1).y() - top.y(), top.height() + EditorView::composerLineSpacing, 0.01);
  saveScreenshot(windowOf(board.id), "board-window-composer-lines");
  // Cleared (as after a post): the next draft is spaced the same.
  composer->clear();
  QTest::keyClicks(composer, "again");
  expectSpacing("after clearing");
  EXPECT_EQ(view->draft(), "again");
}

TEST_F(BoardWindow, ThePostPhasesSpringInUnlessMotionIsReduced) {
  const BoardConfig board = readyBoard();
  storeBoards({board});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  const MotionRestoredAtEnd motionRestored;
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "in motion");
    setMotionReduced(reduced);
    QTest::keyClicks(view->composer(), "hello");
    view->postDraft();
    EXPECT_EQ(view->phase(), PostPhase::sending);
    EXPECT_EQ(view->phaseSpring()->state() == QAbstractAnimation::Running, !reduced);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->phase() == PostPhase::sent; }, networkWait));
    QTRY_COMPARE(view->phaseSpring()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(view->postButton()->iconSize(), QSize(14, 14));
    timers->advance(std::chrono::milliseconds(EditorView::phaseResetMs));
    EXPECT_EQ(view->phase(), PostPhase::idle);
  }
}

TEST(BoardPager, TheChipsSpringUnlessMotionIsReduced) {
  const BoardNote ann{"Ann", "mine", Date::now(), {}, {}, {}};
  const BoardNote bo{"Bo", "hello", Date::now(), {}, {}, {}};
  const BoardNote cy{"Cy", "hi", Date::now(), {}, {}, {}};
  const MotionRestoredAtEnd motionRestored;
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "in motion");
    setMotionReduced(reduced);
    BoardPagerView pager(19, 92, BoardPagerDrive::taps);
    pager.resize(380, 160);
    pager.setNotes({ann, bo});
    pager.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pager));
    // The first notes are simply there.
    EXPECT_TRUE(pager.chipsSettled());
    EXPECT_EQ(pager.chips()[1]->highlight(), 1);

    struct Step {
      const char* name;
      std::function<void()> act;
      std::function<std::vector<PagerChip*>()> chips;  // the chips that move
      std::function<bool()> atRest;
    };
    const Step steps[] = {
        {"a chip chosen lights up and the one left goes dark",
         [&] { QTest::mouseClick(pager.chips()[2], Qt::LeftButton); },
         [&] { return std::vector<PagerChip*>{pager.chips()[1], pager.chips()[2]}; },
         [&] { return pager.chips()[2]->highlight() == 1 && pager.chips()[1]->highlight() == 0; }},
        {"a new author's chip springs in", [&] { pager.setNotes({cy, ann, bo}); },
         [&] { return std::vector<PagerChip*>{pager.chips()[1]}; }, [&] { return pager.chips()[1]->presence() == 1; }},
        {"a pressed chip shrinks", [&] { QTest::mousePress(pager.chips()[2], Qt::LeftButton); },
         [&] { return std::vector<PagerChip*>{pager.chips()[2]}; },
         [&] { return pager.chips()[2]->pressAmount() == 1; }},
    };
    const auto moving = [](const std::vector<PagerChip*>& chips) {
      return std::any_of(chips.begin(), chips.end(),
                         [](PagerChip* chip) { return chip->isAnimating() || chip->isSettling(); });
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      step.act();
      const auto chips = step.chips();
      EXPECT_EQ(moving(chips), !reduced);
      QTRY_VERIFY(!moving(chips));
      EXPECT_TRUE(step.atRest());
    }
    QTest::mouseRelease(pager.chips()[2], Qt::LeftButton);
    QTRY_VERIFY(pager.isSettled() && pager.chipsSettled());
    if (!reduced) saveScreenshot(&pager, "pager-chips-at-rest");
  }
}

TEST(BoardPager, ALongAuthorNameEndsInAnEllipsisInTheHeader) {
  const struct {
    const char* name;
    std::string author;
    bool cut;
  } cases[] = {
      {"short", "Ann", false},
      {"long", "Maximiliana Wolkenstein-Heidegger-Oberammergau of the Upper Valley Gardens", true},
      {"one long word", std::string(80, 'W'), true},
  };
  for (const int width : {380, 460}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      BoardPagerView pager(19, 92, BoardPagerDrive::taps);
      pager.resize(width, 160);
      pager.setNotes({BoardNote{c.author, "Off to the market", Date::now(), {}, {}, {}}});
      pager.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&pager));
      NotePage* page = pager.currentPage();
      const QString shown = page->headerName();
      EXPECT_EQ(shown.endsWith(QStringLiteral("…")), c.cut) << shown.toStdString();
      if (!c.cut) {
        EXPECT_EQ(shown.toStdString(), c.author);
      }
      // The name and the age fit the page's width.
      const qreal room = page->width() - 4 - 5 - QFontMetricsF(systemFont(11)).horizontalAdvance("now");
      EXPECT_LE(QFontMetricsF(systemFont(11, QFont::DemiBold)).horizontalAdvance(shown), room + 0.5);
      if (c.cut) saveScreenshot(&pager, std::string("pager-long-name-") + c.name + "-" + std::to_string(width));
    }
  }
}

// The chips share the strip: every chip lies wholly inside it, selected or not, and a name too long for its share
// is cut with "…" inside its capsule, whose rounded ends stay in view; a short name shows whole.
TEST(BoardPager, EveryChipOfALongNameEndsInAnEllipsisInsideTheStrip) {
  const std::string longWords = "Maximiliana Wolkenstein-Heidegger-Oberammergau of the Upper Val";  // 63 bytes
  const struct {
    const char* name;
    std::vector<std::string> authors;
  } cases[] = {
      {"short", {"Bo", "Ann Breaker"}},
      {"63 bytes of words", {"Bo", longWords}},
      {"63 bytes, one word", {"Bo", std::string(63, 'W')}},
      {"two long names around a short one", {longWords, "Bo", "Cornelius Fitzgerald-Bartholomew"}},
  };
  for (const int width : {380, 460}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      BoardPagerView pager(19, 92, BoardPagerDrive::taps);
      pager.resize(width, 160);
      std::vector<BoardNote> notes;
      for (const auto& author : c.authors) notes.push_back(BoardNote{author, "Off to the market", Date::now(), {}, {}, {}});
      pager.setNotes(notes);
      pager.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&pager));
      ASSERT_EQ(pager.chips().size(), c.authors.size() + 1);
      QWidget* strip = pager.chips()[0]->parentWidget()->parentWidget();  // the strip's viewport
      // Each author's chip selected in turn; the first round has the first author's.
      for (std::size_t selected = 1; selected < pager.chips().size(); ++selected) {
        SCOPED_TRACE("selected: " + c.authors[selected - 1]);
        QTest::mouseClick(pager.chips()[selected], Qt::LeftButton);
        QTRY_VERIFY(pager.isSettled() && pager.chipsSettled());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bool anyCut = false;
        for (std::size_t i = 0; i < pager.chips().size(); ++i) {
          PagerChip* chip = pager.chips()[i];
          const std::string label = chip->label().toStdString();
          SCOPED_TRACE("chip " + label);
          EXPECT_EQ(chip->isSelected(), i == selected);
          // The capsule, with the end of its label, is in view: not cut by the strip's edge.
          const QRect inStrip(chip->mapTo(strip, QPoint(0, 0)), chip->size());
          EXPECT_TRUE(strip->rect().contains(inStrip))
              << inStrip.x() << "," << inStrip.y() << " " << inStrip.width() << "x" << inStrip.height() << " in "
              << strip->width() << "x" << strip->height();
          const QString shown = chip->shownLabel();
          const QFont font = systemFont(10, chip->isSelected() ? QFont::DemiBold : QFont::Normal);
          EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shown), chip->width() - 14 + 0.5) << shown.toStdString();
          if (shown.toStdString() != label) {
            anyCut = true;
            EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
            EXPECT_TRUE(chip->label().startsWith(shown.chopped(1))) << shown.toStdString();
          }
          // A name that is cut is one that could not have its whole width.
          if (chip->width() >= chip->naturalWidth()) {
            EXPECT_EQ(shown.toStdString(), label);
          }
        }
        const bool anyLong = std::any_of(c.authors.begin(), c.authors.end(), [](const std::string& a) { return a.size() > 40; });
        EXPECT_EQ(anyCut, anyLong);
        if (anyLong && (selected == 1 || selected == pager.chips().size() - 1))
          saveScreenshot(&pager, std::string("pager-long-chip-") + c.name + "-" + std::to_string(width) + "-selected-" +
                                     std::to_string(selected));
      }
    }
  }
}

TEST(NoteText, EveryLineBreakBreaksTheLineInPagesAndLabels) {
  for (const auto& c : vosperine::test::lineBreakCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withLineBreaks(c.text), QStringLiteral("one\u2028two"));
    // The board window's page.
    BoardPagerView pager(19, 92, BoardPagerDrive::taps);
    pager.resize(380, 160);
    pager.setNotes({BoardNote{"Ann", c.text.toStdString(), Date::now(), {}, {}, {}}});
    pager.show();
    EXPECT_EQ(pager.currentPage()->fit().lines, 2);
    EXPECT_EQ(pager.currentPage()->fit().scale, 1);
    // A label.
    PlainTextLabel label(c.text);
    label.setWordWrap(true);
    label.resize(300, 100);
    EXPECT_EQ(label.shownText(), "one\ntwo");
  }
  // Two breaks in a row make an empty line between; CR LF stays one break.
  EXPECT_EQ(withLineBreaks("a\r\n\r\nb"), QStringLiteral("a\u2028\u2028b"));
  EXPECT_EQ(withLineBreaks("a\n\rb"), QStringLiteral("a\u2028\u2028b"));
}

TEST(NoteText, ANoteLongerThanCanBeShownIsCutAtACharacterBoundary) {
  const qsizetype limit = longestShownText;
  const QString flag = QStringLiteral("🇩🇪");  // two regional indicators: one character of four units
  const struct {
    const char* name;
    QString text;
    qsizetype expected;
  } cases[] = {
      {"short", "hello", 5},
      {"at the limit", QString(limit, 'a'), limit},
      {"one over", QString(limit + 1, 'a'), limit},
      {"a surrogate pair across the cut", QString(limit - 1, 'a') + QStringLiteral("😀") + "b", limit - 1},
      {"a flag across the cut", QString(limit - 2, 'a') + flag + "b", limit - 2},
      {"an accent after the cut", QString(limit, 'e') + QChar(0x0301), limit - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cut = showablePart(c.text);
    EXPECT_EQ(cut.size(), c.expected);
    EXPECT_EQ(cut, c.text.left(c.expected));
    // The same cut for the text as UTF-8.
    EXPECT_EQ(QString::fromStdString(showablePart(c.text.toStdString())), cut);
  }

  // Blank or not is read without copying the text: white space of every kind is blank, anything else is not.
  for (const char* blank : {"", " ", " \n\t\r", "\xc2\xa0\xe2\x80\xa8\xe3\x80\x80"})
    EXPECT_TRUE(isBlankText(blank)) << blank;
  for (const char* text : {"x", "  .", "\xff", "\xe2\x80\x8b"}) EXPECT_FALSE(isBlankText(text)) << text;
  EXPECT_FALSE(isBlankText(std::string(3 * 1024 * 1024, ' ') + "x"));

  // A note of megabytes: the page holds no more of it than can be shown, and shows its start, cut with "…".
  const std::string huge = "Hello " + std::string(3 * 1024 * 1024, 'x');
  BoardPagerView pager(19, 92, BoardPagerDrive::taps);
  pager.resize(460, 160);
  pager.setNotes({BoardNote{"Ann", huge, Date::now(), {}, {}, {}}});
  pager.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pager));
  EXPECT_LE(pager.notes().front().text.size(), std::size_t(limit));
  EXPECT_TRUE(pager.currentPage()->shownText().startsWith("Hello "));
  EXPECT_TRUE(pager.currentPage()->fit().cut);
  saveScreenshot(&pager, "pager-huge-note");
}

TEST_F(BoardWindow, ReactionsShowAsChipsAndTheMenuReplacesOrTakesOff) {
  const BoardConfig board = readyBoard("Ann");
  storeBoards({board});
  watcherTiming.pollInterval = 0.2;  // so that this app's watcher soon fetches what the other device wrote
  launch();
  ASSERT_NO_FATAL_FAILURE(postAs(board.id, "React to me"));
  EditorView* view = open(board.id, "Ann");
  ASSERT_TRUE(view);
  // The reaction row is filled in once the window has the note and the board's state.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->currentNote() && view->reactButton()->toolTip() == plainToolTip("React to Ann's note"); },
      networkWait))
      << view->reactButton()->toolTip().toStdString();
  ASSERT_EQ(view->currentNote()->author, "Ann");
  EXPECT_TRUE(view->reactionChips().empty());

  // Another device joins the board, posts and gives Ann's note a thumbs-up; the open window shows both once this
  // app's watcher has fetched the board again.
  test::Device other;
  BoardConfig joined;
  ASSERT_NO_FATAL_FAILURE(joinOtherDevice(other, board, "Bo", joined));
  ASSERT_NO_FATAL_FAILURE(postOn(other, joined.id, "Hello from Bo"));
  ASSERT_TRUE(other.until([&] { return noteBy(other.model->state(joined.id).notes, "Ann").has_value(); }));
  ASSERT_NO_FATAL_FAILURE(reactOn(other, joined.id, "👍", *noteBy(other.model->state(joined.id).notes, "Ann")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->reactionChips().size() == 1; }, networkWait));
  EXPECT_TRUE(view->pager()->isSettled());  // Ann's page stays put as Bo's page joins the row
  std::vector<QString> pages;
  for (PagerChip* chip : view->pager()->chips()) pages.push_back(chip->label());
  EXPECT_EQ(pages, (std::vector<QString>{"Latest", "Bo", "Ann"}));
  EXPECT_EQ(view->currentNote()->author, "Ann");
  EXPECT_EQ(view->reactionChips()[0]->label(), "👍 1");
  EXPECT_EQ(view->reactionChips()[0]->toolTip(), plainToolTip("Bo"));
  EXPECT_EQ(view->reactionChips()[0]->accessibleName(), "👍 from Bo");
  EXPECT_TRUE(view->reactionChips()[0]->isEnabled());
  EXPECT_FALSE(view->reactionChips()[0]->isMine());

  // The menu offers the default set; choosing "❤️" makes it this device's reaction.
  QStringList titles;
  for (QAction* action : view->reactMenu()->actions()) titles << action->text();
  EXPECT_EQ(titles.size(), int(defaultReactions().size()));
  view->reactMenu()->actions()[1]->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->reactionChips().size() == 2; }, networkWait));
  EXPECT_EQ(model->myReaction(*view->currentNote(), board.id), defaultReactions()[1]);
  titles.clear();
  for (QAction* action : view->reactMenu()->actions())
    if (!action->isSeparator()) titles << action->text();
  EXPECT_EQ(titles[1], QString::fromStdString(defaultReactions()[1]) + "  ✓");
  EXPECT_EQ(titles.back(), "Take my reaction off");
  view->reactMenu()->popup(view->reactButton()->mapToGlobal(QPoint(0, view->reactButton()->height())));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->reactMenu()));
  saveScreenshot(view->reactMenu(), "board-window-react-menu");
  view->reactMenu()->hide();

  // Clicking the thumbs-up chip replaces this device's heart with a thumbs-up: one chip with 2.
  const auto chipFor = [&](const std::string& emoji) -> ReactionChip* {
    for (ReactionChip* chip : view->reactionChips())
      if (chip->reaction().emoji == emoji) return chip;
    return nullptr;
  };
  ASSERT_TRUE(chipFor("👍") && chipFor(defaultReactions()[1]));
  EXPECT_TRUE(chipFor(defaultReactions()[1])->isMine());
  QTest::mouseClick(chipFor("👍"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->reactionChips().size() == 1 && view->reactionChips()[0]->label() == "👍 2"; }, networkWait));
  EXPECT_TRUE(view->reactionChips()[0]->isMine());
  const std::vector<std::string> names = view->reactionChips()[0]->reaction().names;
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"Ann", "Bo"}));
  QStringList shownNames;
  for (const auto& name : names) shownNames << QString::fromStdString(name);
  EXPECT_EQ(view->reactionChips()[0]->toolTip(), plainToolTip(shownNames.join(", ")));
  saveScreenshot(windowOf(board.id), "board-window-reactions");
  // The other device reads the same two names under the one thumbs-up.
  ASSERT_TRUE(other.until([&] {
    const auto note = noteBy(other.model->state(joined.id).notes, "Ann");
    return note && note->reactions && note->reactions->size() == 1 && note->reactions->front().names.size() == 2;
  }));

  // Its own chip takes it off again.
  QTest::mouseClick(view->reactionChips()[0], Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->reactionChips().size() == 1 && view->reactionChips()[0]->label() == "👍 1"; },
                              networkWait));
  EXPECT_EQ(model->myReaction(*view->currentNote(), board.id), std::nullopt);

  // An emoji outside the set is refused with its text, as a 2.4-second toast.
  view->toggleReaction("🦄", std::nullopt, *view->currentNote());
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast->message.get().has_value(); }, networkWait));
  QElapsedTimer shown;
  shown.start();
  EXPECT_EQ(*toast->message.get(), "🦄 is not one of this board's reactions.");
  ToastLayer* layer = nullptr;  // not a Q_OBJECT: looked for by its C++ type
  for (QWidget* child : windowOf(board.id)->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<ToastLayer*>(child)) layer = found;
  ASSERT_TRUE(layer);
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer->hasMessage() && layer->isSettled(); }, 10000));
  EXPECT_EQ(layer->shownText(), "🦄 is not one of this board's reactions.");
  saveScreenshot(windowOf(board.id), "board-window-reaction-toast");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !toast->message.get().has_value(); }, 5000));
  EXPECT_GE(shown.elapsed(), 2300);
}

TEST_F(BoardWindow, CopyPutsTheNoteOnTheClipboardWithABriefConfirmation) {
  const BoardConfig board = readyBoard("Ann");
  storeBoards({board});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->copyButton()->isEnabled());  // no note yet
  ASSERT_NO_FATAL_FAILURE(postAs(board.id, "  keep my blanks \n"));
  EXPECT_TRUE(view->copyButton()->isEnabled());
  QTest::mouseClick(view->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "  keep my blanks \n");
  EXPECT_TRUE(view->copied());
  timers->advance(std::chrono::milliseconds(EditorView::copiedMs - 1));
  EXPECT_TRUE(view->copied());
  timers->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(view->copied());
}

TEST_F(BoardWindow, ShareOpensTheSettingsAtTheBoardAndRestartAsksFirst) {
  const BoardConfig board = readyBoard("Ann");
  storeBoards({board});
  launch();
  EditorView* view = open(board.id);
  ASSERT_TRUE(view);
  QSignalSpy selections(&AppNotifications::shared(), &AppNotifications::selectBoard);
  QTest::mouseClick(view->shareButton(), Qt::LeftButton);
  ASSERT_TRUE(delegate->settingsWindow());
  EXPECT_TRUE(delegate->settingsWindow()->isVisible());
  ASSERT_TRUE(selections.wait(2000));
  EXPECT_EQ(selections.at(0).at(0).value<Uuid>(), board.id);

  // Restart: a dialog first; "Cancel" does nothing, "Restart" restarts.
  QTest::mouseClick(view->restartButton(), Qt::LeftButton);
  QMessageBox* dialog = view->restartDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->text(), "Restart Vosperine?");
  ASSERT_EQ(dialog->buttons().size(), 2);
  EXPECT_EQ(dialog->buttonRole(dialog->buttons()[0]), QMessageBox::AcceptRole);
  EXPECT_EQ(dialog->buttons()[0]->text(), "Restart");
  EXPECT_EQ(dialog->buttons()[1]->text(), "Cancel");
  dialog->buttons()[1]->click();
  EXPECT_EQ(restarts, 0);
  QTRY_VERIFY(view->restartDialog() == nullptr);
  QTest::mouseClick(view->restartButton(), Qt::LeftButton);
  ASSERT_TRUE(view->restartDialog());
  view->restartDialog()->buttons()[0]->click();
  EXPECT_EQ(restarts, 1);
}

TEST(Relaunch, ReleasesTheNameFirstAndKeepsItWhenTheNewProcessCannotStart) {
  test::TemporaryFolder folder;
  const QString name = instanceName(::getuid(), folder.path(), "relaunch.test",
                                    QString::fromStdString(folder.path().string()));
  SingleInstance instance(name);
  ASSERT_TRUE(instance.becomePrimary());
  // A program that cannot start: the instance is primary again.
  EXPECT_FALSE(relaunch(instance, QString::fromStdString((folder.path() / "no-such-program").string())));
  EXPECT_TRUE(instance.isPrimary());
  // A program that starts: the name is free for the new instance.
  EXPECT_TRUE(relaunch(instance, "/bin/true"));
  EXPECT_FALSE(instance.isPrimary());
  SingleInstance next(name);
  EXPECT_TRUE(next.becomePrimary());
}

TEST_F(BoardWindow, TheWindowAsAPersonSeesIt) {
  const BoardConfig board = readyBoard("Ann");
  const BoardConfig amp = test::sameBoardAs(board, "A&B");
  const BoardConfig zoe = test::sameBoardAs(board, "Zoë");
  storeBoards({board, amp, zoe});
  launch();
  ASSERT_NO_FATAL_FAILURE(postAs(board.id, "Off to the market ❤️ back by six"));
  ASSERT_NO_FATAL_FAILURE(postAs(amp.id, "<b>bold</b> & co"));
  ASSERT_NO_FATAL_FAILURE(postAs(
      zoe.id, "A long note 🎉 that goes on and on about the garden, the tomatoes, the bees 🐝 and the neighbour's "
              "cat who sleeps on the warm stones every afternoon until the sun goes down behind the hill and "
              "then some more words so that it cannot fit even at half size in four lines of the card."));
  ASSERT_TRUE(refreshUntil(board.id, [](const auto& notes) { return notes.size() == 3; }));
  ASSERT_NO_FATAL_FAILURE(reactAs(amp.id, "❤️", *noteBy(model->state(board.id).notes, "Zoë")));
  ASSERT_NO_FATAL_FAILURE(reactAs(board.id, "😂", *noteBy(model->state(board.id).notes, "Zoë")));
  EditorView* view = open(board.id, "Zoë");
  ASSERT_TRUE(view);
  QTest::keyClicks(view->composer(), "A draft");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(board.id)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->pager()->isSettled(); }, 10000));
  QCoreApplication::processEvents();  // pending layout requests
  saveScreenshot(windowOf(board.id), "board-window-long-note");
  Q_EMIT AppNotifications::shared().showNote(EditorPage{board.id, "A&B"});
  EXPECT_FALSE(view->pager()->isSettled());  // the page slides in
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->pager()->isSettled(); }, 10000));
  EXPECT_EQ(view->pager()->currentPage()->pos(), QPoint(0, 0));
  EXPECT_EQ(view->pager()->currentPage()->shownText(), "<b>bold</b> & co");
  saveScreenshot(windowOf(board.id), "board-window-authors");
}

}  // namespace
