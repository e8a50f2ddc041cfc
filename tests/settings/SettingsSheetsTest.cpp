// The settings window's sheets driven from its own buttons and menus, against the real server with two devices: an
// invitation from the invite button on one side to the "+" menu's link sheet and the join sheet on the other, the
// invitation cards of both forms across check-ins, the new-board sheet, and the invite notification.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "AppDevice.h"
#include "app/AppNotifications.h"
#include "app/ScreenshotSupport.h"
#include "settings/AddBoardView.h"
#include "settings/CheckInLoop.h"
#include "settings/ConfirmDialog.h"
#include "settings/CreateBoardView.h"
#include "settings/EmojiListField.h"
#include "settings/InviteAskRow.h"
#include "settings/JoinView.h"
#include "settings/NameField.h"
#include "settings/OpenInviteRow.h"
#include "settings/PendingJoinRow.h"
#include "settings/SettingsFixture.h"
#include "settings/ShareBoardView.h"
#include "support/TestBoards.h"
#include "ui/ViewTimers.h"

namespace vosperine::ui {
namespace {

constexpr int networkWait = 20000;
constexpr double fastPoll = 0.15;

QAction* addMenuItem(SettingsView* view, const QString& text) {
  for (QAction* action : view->addMenu()->actions())
    if (action->text() == text) return action;
  return nullptr;
}

class SettingsSheets : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    // The polling runs quickly and as if the window were in front.
    customise = [](SettingsView::Environment& environment) {
      environment.pollSeconds = fastPoll;
      environment.isAppActive = [] { return true; };
      environment.isWindowVisible = [] { return true; };
    };
  }

  // Ann's own settings window on her device, with a board of hers on the suite's server.
  std::unique_ptr<SettingsView> annWindow(AppDevice& ann, BoardConfig& board) {
    board = test::createTestBoard(*ann.store, server->baseURL(), "Ann");
    ann.model->upsertBoard(board);
    SettingsView::Environment environment{.model = ann.model};
    environment.pollSeconds = fastPoll;
    environment.isAppActive = [] { return true; };
    environment.isWindowVisible = [] { return true; };
    auto view = std::make_unique<SettingsView>(std::move(environment), board.id, std::nullopt);
    view->resize(620, 520);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
  }
};

TEST_F(SettingsSheets, AWholeInvitationFromTheInviteButtonToTheNewBoardSelected) {
  const BoardConfig kitchen = readyBoard("Kitchen", "Bo");
  storeBoards({kitchen});
  SettingsView* bo = open(kitchen.id);
  ASSERT_TRUE(bo);
  QTRY_COMPARE(bo->selected(), std::optional<Uuid>(kitchen.id));
  // Ann's window comes second: the in-app notifications are one per process, and Bo's selection is one.
  AppDevice ann;
  BoardConfig annBoard;
  std::unique_ptr<SettingsView> annView = annWindow(ann, annBoard);

  // Ann: the invite button opens the invite sheet for the store's copy of her board.
  ASSERT_EQ(annView->selected(), std::optional<Uuid>(annBoard.id));
  ASSERT_TRUE(ann.model->board(annBoard.id)->isReady());
  ASSERT_TRUE(annView->inviteButton()->isEnabled());
  annView->inviteButton()->click();
  ShareBoardView* share = annView->shareSheet();
  ASSERT_TRUE(share);
  EXPECT_TRUE(share->isVisible());
  EXPECT_TRUE(share->isModal());
  EXPECT_EQ(annView->sharing()->id, annBoard.id);
  EXPECT_EQ(share->board().id, annBoard.id);
  share->checkInLoop()->setInterval(150);
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
  const std::string url = *share->url();

  // Closing it leaves the open invite to a card on her form.
  QTest::mouseClick(share->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(annView->sharing());
  QTRY_COMPARE(annView->inviteCards().size(), std::size_t(1));
  OpenInviteRow* inviteCard = annView->inviteCards().begin()->second;
  EXPECT_EQ(inviteCard->titleLabel()->text(), QStringLiteral("Invite to Board"));
  EXPECT_TRUE(inviteCard->isVisible());
  saveScreenshot(annView.get(), "settings-open-invite-card");

  // Bo: "+", "Join from an invite link…"; the link is on the clipboard.
  QGuiApplication::clipboard()->setText(QString::fromStdString(url) + QStringLiteral("\n"));
  QAction* joinItem = addMenuItem(bo, QStringLiteral("Join from an invite link…"));
  ASSERT_TRUE(joinItem);
  joinItem->trigger();
  AddBoardView* add = bo->addSheet();
  ASSERT_TRUE(add);
  EXPECT_TRUE(bo->adding());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(add));
  EXPECT_EQ(add->link().toStdString(), url);
  saveScreenshot(add, "settings-add-board-sheet");
  QElapsedTimer handOff;
  handOff.start();
  QTest::mouseClick(add->continueButton(), Qt::LeftButton);
  EXPECT_FALSE(bo->adding());
  EXPECT_FALSE(bo->joinSheet()) << "the join sheet waits for the link sheet to go";
  QTRY_VERIFY(bo->joinSheet());
  EXPECT_GE(handOff.elapsed(), AddBoardView::handOffMs);
  QTRY_VERIFY(!bo->addSheet());  // deleted once it handed over
  JoinView* join = bo->joinSheet();
  EXPECT_TRUE(join->isModal());
  EXPECT_EQ(join->invite().url(), url);
  EXPECT_EQ(bo->joining(), std::optional<BoardInvite>(join->invite()));
  EXPECT_EQ(bo->knownBoards(), std::set<Uuid>{kitchen.id});
  join->checkInLoop()->setInterval(150);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(join));
  join->nameField()->setName(QStringLiteral("Bo"));
  QTest::mouseClick(join->joinButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->joined().has_value(); }, networkWait)) << join->problem().toStdString();
  const QString words = phraseText(join->joined()->phrase);

  // Bo's form shows the pending join; the card is kept across the check-ins that follow.
  QTRY_COMPARE(bo->joinCards().size(), std::size_t(1));
  PendingJoinRow* joinCard = bo->joinCards().begin()->second;
  EXPECT_EQ(joinCard->phraseLabel()->text(), words);
  const int passes = bo->pollPasses();
  QTRY_VERIFY(bo->pollPasses() >= passes + 3);
  ASSERT_EQ(bo->joinCards().size(), 1u);
  EXPECT_EQ(bo->joinCards().begin()->second, joinCard);

  // Ann's form: her window's polling brings the ask; its card replaces the open invite's, with the same words.
  QTRY_COMPARE_WITH_TIMEOUT(annView->askCards().size(), std::size_t(1), networkWait);
  EXPECT_TRUE(annView->inviteCards().empty());
  InviteAskRow* askCard = annView->askCards().begin()->second;
  EXPECT_EQ(askCard->phraseLabel()->text(), words);
  EXPECT_EQ(askCard->titleLabel()->text(), QStringLiteral("Somebody opened your invite to Board"));
  const int annPasses = annView->pollPasses();
  QTRY_VERIFY(annView->pollPasses() >= annPasses + 3);
  ASSERT_EQ(annView->askCards().size(), 1u);
  EXPECT_EQ(annView->askCards().begin()->second, askCard);
  saveScreenshot(annView.get(), "settings-ask-card");

  // Let in from the card on her form.
  QTest::mouseClick(askCard->admitButton(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(annView->askCards().empty(), networkWait);
  EXPECT_TRUE(ann.sawToast("Let in."));

  // Bo: the board arrives; closing the join sheet selects it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->joinedBoard().has_value(); }, networkWait));
  const Uuid joined = join->joinedBoard()->id;
  EXPECT_EQ(bo->selected(), std::optional<Uuid>(kitchen.id));
  saveScreenshot(bo->window(), "settings-joined-under-sheet");
  QTest::mouseClick(join->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(bo->joining());
  EXPECT_EQ(bo->selected(), std::optional<Uuid>(joined));
  EXPECT_EQ(bo->draft().id, joined);
  EXPECT_EQ(bo->draft().author, "Bo");
  QTRY_VERIFY(bo->joinCards().empty());
  QTRY_COMPARE_WITH_TIMEOUT(bo->nameField()->text(), QStringLiteral("Board"), networkWait);
  saveScreenshot(bo->window(), "settings-joined-board");
}

TEST_F(SettingsSheets, TheNewBoardSheetFromThePlusMenuSelectsTheNewBoardAfterTheUnsavedQuestion) {
  const BoardConfig kitchen = readyBoard("Kitchen", "Bo");
  storeBoards({kitchen});
  SettingsView* view = open(kitchen.id);
  const ServerConfig testServer = test::customServer(*store, server->baseURL());
  std::vector<std::string> toasts;
  const platform::Subscription toastWatch = toast->message.subscribe([&](const std::optional<std::string>& message) {
    if (message) toasts.push_back(*message);
  });

  // First without edits: the new board is selected as the sheet closes.
  QAction* startItem = addMenuItem(view, QStringLiteral("Start a new board…"));
  ASSERT_TRUE(startItem);
  auto ask = [&](const QString& name) -> Uuid {
    startItem->trigger();
    CreateBoardView* sheet = view->createSheet();
    EXPECT_TRUE(sheet);
    if (!sheet) return {};
    EXPECT_TRUE(view->creating());
    EXPECT_TRUE(sheet->isModal());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->nameField()->setText(name);
    sheet->serverPicker()->setCurrentIndex(
        sheet->serverPicker()->findData(QString::fromStdString(testServer.id.text())));
    if (name == QStringLiteral("Garden")) saveScreenshot(sheet, "settings-create-board-sheet");
    const std::size_t before = model->boards.get().size();
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->creating(); }, networkWait));
    EXPECT_EQ(model->boards.get().size(), before + 1);
    return model->boards.get().back().id;
  };
  const Uuid garden = ask(QStringLiteral("Garden"));
  EXPECT_EQ(view->selected(), std::optional<Uuid>(garden));
  EXPECT_EQ(view->nameField()->text(), QStringLiteral("Garden"));
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "Asked for Garden. It shows as waiting until it is approved."),
            toasts.end());
  QTRY_VERIFY(!view->createSheet());  // deleted on close

  // With an unsaved signing name on the form, the switch asks first; Cancel stays.
  typeInto(view->authorField(), QStringLiteral("Someone else"));
  ASSERT_TRUE(view->hasUnsavedEdits());
  const Uuid shed = ask(QStringLiteral("Shed"));
  ASSERT_TRUE(view->unsavedDialog());
  EXPECT_TRUE(view->askingAboutUnsaved());
  EXPECT_EQ(view->pendingPick(), std::optional<Uuid>(shed));
  view->unsavedDialog()->buttons().back()->click();  // Cancel
  EXPECT_EQ(view->selected(), std::optional<Uuid>(garden));
  EXPECT_EQ(view->authorField()->text(), QStringLiteral("Someone else"));

  // Cancelling the sheet selects nothing new.
  startItem->trigger();
  ASSERT_TRUE(view->createSheet());
  QTest::mouseClick(view->createSheet()->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(view->creating());
  EXPECT_EQ(view->selected(), std::optional<Uuid>(garden));
}

TEST_F(SettingsSheets, InvitesFromTheNotificationAndFromConstructionOpenTheJoinSheet) {
  const BoardConfig kitchen = readyBoard("Kitchen", "Bo");
  storeBoards({kitchen});
  BoardInvite first;
  first.board = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  first.invite = "a1b2c3d4-e5f6-4789-9abc-def012345678";
  first.link = Bytes(64, 7);
  BoardInvite second = first;
  second.invite = "b1b2c3d4-e5f6-4789-9abc-def012345678";

  // The hand-overs wait on a clock of the test's own.
  const auto timers = std::make_shared<ManualViewTimers>();
  customise = [fast = customise, timers](SettingsView::Environment& environment) {
    fast(environment);
    environment.timers = timers;
  };

  // Offered once, 0.35 seconds after the window first shows.
  SettingsView* view = open(kitchen.id, first);
  timers->advance(std::chrono::milliseconds(349));
  EXPECT_FALSE(view->joinSheet());
  timers->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(view->joinSheet());
  EXPECT_EQ(view->joinSheet()->invite(), first);
  EXPECT_EQ(view->joining(), std::optional<BoardInvite>(first));
  saveScreenshot(view->joinSheet(), "settings-join-sheet");

  // The same invite again changes nothing; another one replaces the sheet.
  JoinView* sheet = view->joinSheet();
  Q_EMIT AppNotifications::shared().invite(first);
  EXPECT_EQ(view->joinSheet(), sheet);
  Q_EMIT AppNotifications::shared().invite(second);
  ASSERT_TRUE(view->joinSheet());
  EXPECT_NE(view->joinSheet(), sheet);
  EXPECT_EQ(view->joinSheet()->invite(), second);
  EXPECT_EQ(view->joining(), std::optional<BoardInvite>(second));
  QTest::mouseClick(view->joinSheet()->notNowButton(), Qt::LeftButton);
  EXPECT_FALSE(view->joining());
  EXPECT_EQ(view->selected(), std::optional<Uuid>(kitchen.id));

  // Hidden and shown again: not offered a second time.
  delegate->settingsWindow()->hide();
  open();
  EXPECT_EQ(timers->pendingCount(), 0u);
  timers->advance(std::chrono::seconds(1));
  EXPECT_FALSE(view->joinSheet());

  // The link sheet cancelled: nothing follows.
  addMenuItem(view, QStringLiteral("Join from an invite link…"))->trigger();
  ASSERT_TRUE(view->addSheet());
  QTest::mouseClick(view->addSheet()->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(view->adding());
  EXPECT_EQ(timers->pendingCount(), 0u) << "a hand-over was started";
  QTRY_VERIFY(!view->addSheet());
  timers->advance(std::chrono::milliseconds(AddBoardView::handOffMs + 100));
  EXPECT_FALSE(view->joinSheet());
}

}  // namespace
}  // namespace vosperine::ui
