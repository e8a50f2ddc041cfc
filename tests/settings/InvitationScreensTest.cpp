// The invitation screens of both sides against the real server: two devices, each a store on its own container,
// driven through the real sheets and cards — the new-board sheet, the invite sheet with its QR code, the
// join-from-link sheet, the join sheet and the cards — with screenshots of every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <QVariantAnimation>

#include "QrDecoding.h"
#include "support/BoardModelTestSeam.h"
#include "app/ScreenshotSupport.h"
#include "AppDevice.h"
#include "app/ToastLayer.h"
#include "ui/Brand.h"
#include "ui/PlainText.h"
#include "core/Base64Url.h"
#include "core/InviteSecret.h"
#include "core/SealedRecords.h"
#include "settings/AddBoardView.h"
#include "settings/CheckInLoop.h"
#include "settings/CreateBoardView.h"
#include "settings/EmojiListField.h"
#include "settings/InviteAskRow.h"
#include "settings/InviteSteps.h"
#include "settings/JoinView.h"
#include "settings/MailHandoff.h"
#include "MailDesktop.h"
#include "app/ButtonContrast.h"
#include "settings/NameField.h"
#include "settings/OpenInviteRow.h"
#include "settings/PendingJoinRow.h"
#include "settings/ShareBoardView.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TextFiles.h"
#include "support/TestBoards.h"
#include "sync/BoardAPI.h"
#include "ui/ViewTimers.h"

using namespace vosperine;
using namespace vosperine::ui;
using vosperine::test::MailDesktop;

namespace {

constexpr int networkWait = 20000;
const std::string declinedText = "This invite was declined, or it expired. Ask for a new one.";
const std::string usedText =
    "This invite has been used already, has expired, or this device is on the board already. Ask for a new one.";

}  // namespace

namespace {

// Qt's URL handling as a Linux desktop session has it, where the offscreen platform of the tests opens nothing: it
// starts xdg-open found on PATH (or another launcher), detached, with the app's own standard output and error.
class DesktopUrlHandling : public QObject {
  Q_OBJECT
 public:
  DesktopUrlHandling() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
  ~DesktopUrlHandling() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
  int opened = 0;

 public Q_SLOTS:
  void open(const QUrl& url) {
    ++opened;
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) QProcess::startDetached(xdgOpen, {QString::fromLatin1(url.toEncoded())});
  }
};

// The process's standard output and error (descriptors 1 and 2, which Qt's messages and every child process write to)
// sent to one file for a while.
class OutputCapture {
 public:
  explicit OutputCapture(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    for (int i = 0; i < 2; ++i) {
      saved_[i] = ::dup(i + 1);
      ::dup2(fd, i + 1);
    }
    ::close(fd);
  }
  ~OutputCapture() { finish(); }

  // Puts both back and returns what was written meanwhile.
  std::string finish() {
    if (saved_[0] >= 0) {
      std::fflush(stdout);
      std::fflush(stderr);
      for (int i = 0; i < 2; ++i) {
        ::dup2(saved_[i], i + 1);
        ::close(saved_[i]);
        saved_[i] = -1;
      }
    }
    return test::fileText(file_);
  }

 private:
  std::filesystem::path file_;
  int saved_[2] = {-1, -1};
};

}  // namespace

namespace {

class InvitationScreens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<test::ServerProcess>(); }
  static void TearDownTestSuite() { server.reset(); }

  // A board of Ann's that the operator approved, live on Ann's device.
  BoardConfig readyBoard(AppDevice& device) {
    BoardConfig board = test::createTestBoard(*device.store, server->baseURL(), "Ann", false);
    server->approve(*board.boardID);
    device.model->upsertBoard(board);
    passCheckIn(device);
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.model->board(board.id)->approved == true; }, networkWait));
    return *device.model->board(board.id);
  }

  static void passCheckIn(AppDevice& device) {
    device.model->checkIn();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !device.model->isCheckingIn(); }, networkWait));
  }

  // Bo takes the link through the join sheet with the given name; the sheet is left showing the words.
  static JoinView* joinAs(AppDevice& device, const std::string& url, const QString& name) {
    const auto invite = BoardInvite::parseURL(url);
    EXPECT_TRUE(invite);
    if (!invite) return nullptr;
    auto* sheet = new JoinView(*device.model, *invite, device.window.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->checkInLoop()->setInterval(150);
    sheet->open();
    sheet->nameField()->setName(name);
    QTest::mouseClick(sheet->joinButton(), Qt::LeftButton);
    return sheet;
  }

  static inline std::unique_ptr<test::ServerProcess> server;
};

TEST_F(InvitationScreens, TheNewBoardSheetAsksTheChosenServerAndTheBoardGoesLiveOnceApproved) {
  AppDevice ann;
  const ServerConfig chosen = test::customServer(*ann.store, server->baseURL());
  const ServerConfig closed = test::customServer(*ann.store, "http://127.0.0.1:1");
  ann.window->show();
  auto* sheet = new CreateBoardView(*ann.model, ann.window.get());
  sheet->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  EXPECT_EQ(sheet->emojiField()->list(), defaultReactions());
  EXPECT_EQ(sheet->authorField()->name().toStdString(), defaultUserName());
  EXPECT_FALSE(sheet->createButton()->isEnabled());

  auto choose = [&](const ServerConfig& server) {
    const int index = sheet->serverPicker()->findData(QString::fromStdString(server.id.text()));
    ASSERT_GE(index, 0);
    sheet->serverPicker()->setCurrentIndex(index);
  };
  QTest::keyClicks(sheet->nameField(), QStringLiteral("  "));
  sheet->authorField()->setName(QStringLiteral("Ann"));
  EXPECT_FALSE(sheet->createButton()->isEnabled());  // a name of spaces
  sheet->nameField()->setText(QStringLiteral(" Kitchen\t"));
  sheet->authorField()->setName(QString(65, QLatin1Char('a')));
  EXPECT_FALSE(sheet->createButton()->isEnabled());  // an author too long
  sheet->authorField()->setName(QStringLiteral("Ann"));
  EXPECT_TRUE(sheet->createButton()->isEnabled());
  sheet->emojiField()->setText(QStringLiteral("no emoji at all"));

  // A server that does not answer: the error in place, the fields kept, no toast.
  choose(closed);
  QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->createButton()->text(), QStringLiteral("Asking…"));
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->working(); }, networkWait));
  EXPECT_FALSE(sheet->problem().isEmpty());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->nameField()->text(), QStringLiteral(" Kitchen\t"));
  EXPECT_TRUE(ann.toasts.empty());
  saveScreenshot(sheet, "create-board-failed");

  choose(chosen);
  saveScreenshot(sheet, "create-board-sheet");
  QSignalSpy created(sheet, &CreateBoardView::boardCreated);
  QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return created.count() == 1; }, networkWait));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  EXPECT_TRUE(ann.sawToast("Asked for Kitchen. It shows as waiting until it is approved."));

  ASSERT_EQ(ann.model->boards.get().size(), 1u);
  const BoardConfig board = ann.model->boards.get()[0];
  EXPECT_EQ(board.name, "Kitchen");
  EXPECT_EQ(board.author, "Ann");
  EXPECT_EQ(board.server, chosen.id);
  EXPECT_EQ(board.emoji, defaultReactions());
  EXPECT_TRUE(board.isWaiting());
  EXPECT_EQ(ann.model->statusLine(board.id), "Waiting for 127.0.0.1 to approve it");
  passCheckIn(ann);
  EXPECT_TRUE(ann.model->board(board.id)->isWaiting());

  const auto pending = server->pending();
  ASSERT_NE(std::find(pending.begin(), pending.end(), *board.boardID), pending.end());
  server->approve(*board.boardID);
  passCheckIn(ann);
  EXPECT_FALSE(ann.model->board(board.id)->isWaiting());
  EXPECT_TRUE(QTest::qWaitFor([&] { return ann.model->state(board.id).status == WatchStatus::live(); }, networkWait));
  delete sheet;
}

TEST_F(InvitationScreens, AWholeInvitationThroughTheScreensOfBothSides) {
  AppDevice ann, bo;
  const MailDesktop desktop(MailDesktop::XdgMime::namesMailApp);
  const BoardConfig board = readyBoard(ann);
  ann.window->show();
  bo.window->show();

  // Ann: the link, its QR code, copy and send.
  ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
  ASSERT_TRUE(share);
  share->checkInLoop()->setInterval(150);
  share->setMailQueryLimit(60);  // the stand-in answers at once, however busy the machine
  EXPECT_EQ(share->titleLabel()->text(), QStringLiteral("Invite to Board"));
  EXPECT_EQ(share->serverLabel()->text(), QStringLiteral("Test server"));
  EXPECT_EQ(share->steps()->caption(), QStringLiteral("Step 1 of 3"));
  EXPECT_FALSE(share->copyButton()->isVisible());
  saveScreenshot(share, "share-making-link");
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
  const std::string url = *share->url();
  EXPECT_NE(url.find("%25"), std::string::npos);
  EXPECT_TRUE(share->copyButton()->isVisible());
  EXPECT_TRUE(share->sendButton()->isVisible());
  const QImage panel = share->codePanel()->grab().toImage();
  EXPECT_EQ(decodeQr(panel), url);
  EXPECT_TRUE(isPureBlackAndWhite(panel.copy(14, 14, 220, 220)));
  saveScreenshot(share, "share-link-ready");
  EXPECT_TRUE(test::readsWell(*share->sendButton()));

  // The sheets' close button speaks of the key as the board window does.
  EXPECT_EQ(share->closeButton()->toolTip(), QStringLiteral("Close (Esc)"));

  const QSize iconSize = share->copyButton()->iconSize();
  QTest::mouseClick(share->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
  EXPECT_EQ(share->copyButton()->text(), QStringLiteral("Copied"));
  // "Copied" springs in: its icon grows back to its size.
  auto* copiedSpring = share->copyButton()->findChild<QVariantAnimation*>(QStringLiteral("copiedSpring"));
  ASSERT_TRUE(copiedSpring);
  EXPECT_EQ(copiedSpring->state(), QAbstractAnimation::Running);
  QTRY_COMPARE(copiedSpring->state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(share->copyButton()->iconSize(), iconSize);
  saveScreenshot(share, "share-copied");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !share->copied(); }, 10000));
  EXPECT_EQ(share->copyButton()->text(), QStringLiteral("Copy link"));
  QTest::mouseClick(share->sendButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.opened().has_value(); }, 10000));
  const QUrl mailed(QString::fromStdString(*desktop.opened()), QUrl::StrictMode);
  EXPECT_EQ(mailed.scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(QUrlQuery(mailed).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).toStdString(), url);

  // Bo: the link from the clipboard into the join-from-link sheet, then the join sheet 0.35 s later.
  QGuiApplication::clipboard()->setText(QStringLiteral("  \n") + QString::fromStdString(url) + QStringLiteral("\n "));
  auto* add = new AddBoardView(*bo.model, bo.window.get());
  QSignalSpy chosen(add, &AddBoardView::inviteChosen);
  add->open();
  EXPECT_EQ(add->link().toStdString(), url);
  saveScreenshot(add, "add-board-prefilled");
  QElapsedTimer handOff;
  handOff.start();
  QTest::mouseClick(add->continueButton(), Qt::LeftButton);
  EXPECT_FALSE(add->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.count() == 1; }, 10000));
  EXPECT_GE(handOff.elapsed(), AddBoardView::handOffMs);
  const auto invite = chosen[0][0].value<BoardInvite>();
  EXPECT_EQ(invite.url(), url);
  delete add;

  auto* join = new JoinView(*bo.model, invite, bo.window.get());
  join->checkInLoop()->setInterval(150);
  join->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(join));
  EXPECT_EQ(join->serverLabel()->text(), QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(join->serverNotice()->isVisible());
  EXPECT_EQ(join->serverNotice()->text(),
            QStringLiteral("This board lives on 127.0.0.1:%1 · no TLS, which is not in your list of servers. Joining "
                           "adds it.")
                .arg(server->port()));
  EXPECT_EQ(join->joinButton()->text(), QStringLiteral("Add server and join"));
  join->nameField()->setName(QStringLiteral("   "));
  EXPECT_EQ(join->steps()->caption(), QStringLiteral("Step 1 of 4"));
  EXPECT_FALSE(join->joinButton()->isEnabled());
  join->nameField()->setName(QStringLiteral(" Bo "));
  EXPECT_EQ(join->steps()->caption(), QStringLiteral("Step 2 of 4"));
  EXPECT_TRUE(join->joinButton()->isEnabled());
  saveScreenshot(join, "join-choosing-name");
  EXPECT_TRUE(test::readsWell(*join->joinButton()));
  EXPECT_EQ(join->checkInLoop()->checkIns(), 0);  // no check-in before the redeem

  QTest::mouseClick(join->joinButton(), Qt::LeftButton);
  EXPECT_EQ(join->joinButton()->text(), QStringLiteral("Joining…"));
  EXPECT_FALSE(join->joinButton()->isEnabled());
  EXPECT_TRUE(join->notNowButton()->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->joined().has_value(); }, networkWait)) << join->problem().toStdString();
  EXPECT_EQ(join->joined()->author, "Bo");
  const QString words = phraseText(join->joined()->phrase);
  EXPECT_EQ(words.split(QLatin1Char(' ')).size(), 4);
  EXPECT_EQ(join->phraseLabel()->text(), words);
  EXPECT_TRUE(QFontInfo(join->phraseLabel()->font()).fixedPitch());
  EXPECT_EQ(join->steps()->caption(), QStringLiteral("Step 3 of 4"));
  EXPECT_EQ(join->doneButton()->text(), QStringLiteral("Close — keep waiting"));
  EXPECT_FALSE(join->serverNotice()->isVisible());
  EXPECT_TRUE(join->checkInLoop()->isRunning());
  saveScreenshot(join, "join-words");

  // Ann: the ask arrives through the sheet's own check-ins with the same four words.
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->askRows().size() == 1; }, networkWait));
  InviteAskRow* row = share->askRows().begin()->second;
  EXPECT_EQ(row->phraseLabel()->text(), words);
  EXPECT_TRUE(QFontInfo(row->phraseLabel()->font()).fixedPitch());
  EXPECT_EQ(share->steps()->caption(), QStringLiteral("Step 2 of 3"));
  EXPECT_FALSE(share->codePanel()->isVisible());
  EXPECT_FALSE(share->copyButton()->isVisible());
  saveScreenshot(share, "share-asked");
  EXPECT_TRUE(test::readsWell(*row->admitButton()));

  // A failed admission keeps its text on the card across the loop's check-ins; the card is updated, not rebuilt.
  const auto open = ann.model->openInvites.get();
  BoardModelTestSeam::set(ann.model->openInvites, {});
  QTest::mouseClick(row->admitButton(), Qt::LeftButton);
  ASSERT_EQ(row->problem(), QStringLiteral("This invite is no longer open."));
  BoardModelTestSeam::set(ann.model->openInvites, open);
  const int before = share->checkInLoop()->checkIns();
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->checkInLoop()->checkIns() >= before + 2 && !ann.model->isCheckingIn(); },
                              networkWait));
  ASSERT_EQ(share->askRows().size(), 1u);
  EXPECT_EQ(share->askRows().begin()->second, row);
  EXPECT_TRUE(row->problemLabel()->isVisible());
  EXPECT_EQ(row->problemLabel()->text(), QStringLiteral("This invite is no longer open."));
  saveScreenshot(share, "share-admission-failed");

  // Let in: "Not them" is off while the admission runs.
  QTest::mouseClick(row->admitButton(), Qt::LeftButton);
  EXPECT_TRUE(row->working());
  EXPECT_EQ(row->admitButton()->text(), QStringLiteral("Letting in…"));
  EXPECT_FALSE(row->admitButton()->isEnabled());
  EXPECT_FALSE(row->declineButton()->isEnabled());
  EXPECT_FALSE(row->problemLabel()->isVisible());
  saveScreenshot(share, "share-letting-in");
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->admitted(); }, networkWait));
  EXPECT_TRUE(ann.sawToast("Let in."));
  EXPECT_EQ(share->steps()->caption(), QStringLiteral("Done"));
  EXPECT_TRUE(share->admittedLabel()->isVisible());
  EXPECT_TRUE(share->askRows().empty());
  EXPECT_FALSE(share->codePanel()->isVisible());
  EXPECT_TRUE(share->isVisible());  // it stays until closed
  ASSERT_TRUE(QTest::qWaitFor([&] { return !share->checkInLoop()->isRunning(); }, 10000));
  saveScreenshot(share, "share-let-in");

  // Bo: the board arrives through the join sheet's check-ins.
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->joinedBoard().has_value(); }, networkWait));
  const QString on = QStringLiteral("You are on ") + QString::fromStdString(join->joinedBoard()->displayName()) + ".";
  EXPECT_EQ(join->middleLabel()->text(), on);
  // The toast names the board as it was when the join went through: the name it has now, or, when its settings
  // came in since, the name it had before them.
  // It is shown once the board is stored, which may be a moment after the board is listed.
  const auto findJoinToast = [&] {
    return std::find_if(bo.toasts.begin(), bo.toasts.end(),
                        [](const std::string& toast) { return toast.rfind("You are on ", 0) == 0; });
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return findJoinToast() != bo.toasts.end(); }, networkWait));
  const std::string joinToast = *findJoinToast();
  BoardConfig unnamed = *join->joinedBoard();
  unnamed.name.clear();
  EXPECT_TRUE(joinToast == on.toStdString() || joinToast == "You are on " + unnamed.displayName() + ".") << joinToast;
  // The board's own name follows once its settings have been fetched.
  EXPECT_TRUE(QTest::qWaitFor([&] { return join->middleLabel()->text() == QStringLiteral("You are on Board."); },
                              networkWait));
  EXPECT_EQ(join->steps()->caption(), QStringLiteral("Done"));
  EXPECT_EQ(join->doneButton()->text(), QStringLiteral("Done"));
  EXPECT_FALSE(join->checkInLoop()->isRunning());
  EXPECT_EQ(join->joinedBoard()->author, "Bo");
  saveScreenshot(join, "join-joined");
  QTest::mouseClick(join->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(join->isVisible());
  delete join;
  QTest::mouseClick(share->closeButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ann.window->findChildren<ShareBoardView*>().isEmpty(); }, 10000));
}

// An admission the server carried out but whose answer this device never heard (here: carried out on the server
// before the app's own request, which the server then refuses): the card shows the failure, and the next check-in
// finds out what became of the invite, whether the joining device has collected the board yet or not. The sheet
// then says they are in, and the used link is never offered again.
TEST_F(InvitationScreens, AnAdmissionWhoseAnswerWasLostIsReportedOnceTheCheckInFindsItDone) {
  struct Case {
    const char* what;
    bool collectedFirst;  // the joining device took the board (and deleted the invite) before the inviter checked in
    bool triedHere;       // this device's own admission failed (else it never heard of one, as after a restart)
  };
  const Case cases[] = {
      {"listed as accepted", false, true},
      {"gone from the list", true, true},
      {"listed as accepted, no admission seen here", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppDevice ann, bo;
    const BoardConfig board = readyBoard(ann);
    ann.window->show();
    bo.window->show();
    ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
    share->checkInLoop()->setInterval(150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
    JoinView* join = joinAs(bo, *share->url(), QStringLiteral("Bo"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return join->joined().has_value(); }, networkWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return share->askRows().size() == 1; }, networkWait));
    share->checkInLoop()->stop();
    join->checkInLoop()->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ann.model->isCheckingIn() && !bo.model->isCheckingIn(); }, networkWait));

    // The server lets Bo in; Ann's device does not hear of it.
    const InviteAsk ask = ann.model->asks.get().at(0);
    const OpenInvite open = ann.model->openInvites.get().at(0);
    ASSERT_EQ(open.invite, ask.invite);
    Bytes link = *base64urlDecode(open.link);
    const Bytes sealed =
        InviteSecret::derive(link).sealBoardKeys(*board.boardKeys(), ask.x, ask.invite, ask.receiverDevice);
    BoardAPI::acceptInvite(*ann.store, board, ask.invite, sealed);
    if (c.triedHere) {
      InviteAskRow* row = share->askRows().begin()->second;
      QTest::mouseClick(row->admitButton(), Qt::LeftButton);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !row->working(); }, networkWait));
      EXPECT_FALSE(row->problem().isEmpty());
      EXPECT_FALSE(share->admitted());
      EXPECT_FALSE(ann.sawToast("Let in."));
      saveScreenshot(share, "share-admission-answer-lost");
    }

    if (c.collectedFirst) {
      for (int i = 0; i < 100 && !bo.model->joins.get().empty(); ++i) passCheckIn(bo);
      ASSERT_TRUE(bo.model->joins.get().empty());
      bo.model->workQueue().waitUntilIdle();
    }
    passCheckIn(ann);
    EXPECT_TRUE(share->admitted());
    EXPECT_EQ(share->steps()->caption(), QStringLiteral("Done"));
    EXPECT_TRUE(share->admittedLabel()->isVisible());
    EXPECT_TRUE(share->askRows().empty());
    EXPECT_FALSE(share->codePanel()->isVisible());
    EXPECT_FALSE(share->copyButton()->isVisible());
    EXPECT_EQ(ann.sawToast("Let in."), c.triedHere) << "the toast the failed admission could not give";
    for (const OpenInvite& invite : ann.model->openInvites.get()) EXPECT_NE(invite.invite, ask.invite);
    EXPECT_TRUE(ann.model->invitesWithoutAsk().empty()) << "no card offers the used link";
    if (c.triedHere)
      saveScreenshot(share, std::string("share-admission-found-out-") + (c.collectedFirst ? "gone" : "accepted"));

    // A later pass changes nothing more, and Bo is on the board.
    ann.toasts.clear();
    passCheckIn(ann);
    EXPECT_TRUE(share->admitted());
    EXPECT_FALSE(ann.sawToast("Let in."));
    for (int i = 0; i < 100 && !bo.model->joins.get().empty(); ++i) passCheckIn(bo);
    EXPECT_TRUE(bo.model->joins.get().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bo.model->boards.get().size() == 1u; }, networkWait));
    join->reject();
    share->reject();
  }
}

// "Send" hands the link to the desktop's mail app. When there is none to take it, or the desktop does not say in time,
// a toast over the sheet itself says so (the sheet hides its window's corner) and the link can still be copied.
// Whatever happens, no part of the link reaches the app's standard output or error, which the app's launcher keeps in
// a log, nor does anything the app starts write it there.
TEST_F(InvitationScreens, SendHandsTheLinkToAMailAppOrSaysThereIsNoneAndNeverLogsIt) {
  AppDevice ann;
  const BoardConfig board = readyBoard(ann);
  ann.window->show();
  ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(share));
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
  const std::string link = *share->url();
  const auto invite = BoardInvite::parseURL(link);
  ASSERT_TRUE(invite);
  // What would give the link away in a log: any of its parts, or the mail link that carries it.
  const std::vector<std::string> secrets = {base64urlEncode(invite->link), invite->invite, invite->board, "mailto"};
  ToastLayer* layer = share->toastLayer();
  ASSERT_TRUE(layer);

  using XdgMime = MailDesktop::XdgMime;
  struct Case {
    const char* what;
    XdgMime xdgMime;
    bool xdgOpen;
    double limit;  // how long "Send" waits for xdg-mime
    bool taken;
  };
  const Case cases[] = {
      {"no xdg-utils", XdgMime::none, false, 60, false},
      {"xdg-utils without a mail app", XdgMime::namesNoApp, true, 60, false},
      {"a mail app", XdgMime::namesMailApp, true, 60, true},
      {"xdg-open without xdg-mime", XdgMime::none, true, 60, true},
      {"an xdg-mime that does not answer in time", XdgMime::neverAnswers, true, 0.3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MailDesktop desktop(c.xdgMime, c.xdgOpen);
    const DesktopUrlHandling qtOnADesktop;
    share->setMailQueryLimit(c.limit);
    ann.toasts.clear();
    test::TemporaryFolder logs;
    OutputCapture capture(logs.path() / "output");
    QTest::mouseClick(share->sendButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !share->isSending(); }, networkWait));
    if (c.taken) {
      // The stand-in has written to its standard error before it writes the file.
      EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.opened().has_value(); }, networkWait));
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return layer->shownText() == ShareBoardView::noMailAppText; }, networkWait));
    }
    QCoreApplication::processEvents();
    const std::string written = capture.finish();
    for (const std::string& secret : secrets)
      EXPECT_EQ(written.find(secret), std::string::npos) << secret << " in:\n" << written;
    // Qt's URL handling is never asked: whatever it starts writes where the app's output goes.
    EXPECT_EQ(qtOnADesktop.opened, 0);
    // Ended and reaped when the limit passed (on a busy machine perhaps before it noted its start).
    for (const pid_t asked : desktop.neverAnsweringStarts()) EXPECT_TRUE(MailDesktop::isGone(asked));

    EXPECT_EQ(ann.sawToast(ShareBoardView::noMailAppText), !c.taken);
    if (c.taken) {
      ASSERT_TRUE(desktop.opened());
      EXPECT_EQ(*desktop.opened(), sendLinkURL(link).toEncoded().toStdString());
    } else {
      EXPECT_FALSE(desktop.opened()) << "a stand-in was started";
      // The toast is on the sheet, on top of everything in it, within its bounds.
      EXPECT_EQ(share->children().last(), layer);
      EXPECT_TRUE(QRectF(share->rect()).contains(layer->capsuleRect()));
      QTRY_VERIFY(layer->isSettled());
      if (c.xdgMime == XdgMime::namesNoApp) saveScreenshot(share, "share-no-mail-app");
    }
    EXPECT_TRUE(share->copyButton()->isVisible());
    EXPECT_TRUE(share->copyButton()->isEnabled());
    EXPECT_TRUE(share->sendButton()->isEnabled());
  }
  share->reject();
}

// "Send" asks the desktop for a mail app off the GUI thread: while it waits the app answers, "Send" reads "Send…" and
// is disabled, and the answer is acted on when it comes. Closing the sheet, or quitting the app, which closes its
// windows first, ends the asking at once: xdg-mime is ended and reaped, the thread that asked is joined, and no answer
// comes after.
TEST_F(InvitationScreens, SendAsksTheDesktopWithoutHoldingTheAppAndStopsWithTheSheet) {
  AppDevice ann;
  const BoardConfig board = readyBoard(ann);
  ann.window->show();
  const auto openSheet = [&] {
    ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
    share->setMailQueryLimit(600);  // the waits below are the test's own
    EXPECT_TRUE(QTest::qWaitForWindowExposed(share));
    EXPECT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
    return share;
  };
  const auto askingThreads = [] { return test::threadNames().filter(QStringLiteral("vosperine.mail")).size(); };

  {
    SCOPED_TRACE("an answer that comes late");
    const MailDesktop desktop(MailDesktop::XdgMime::answersWhenReleased);
    ShareBoardView* share = openSheet();
    QTest::mouseClick(share->sendButton(), Qt::LeftButton);
    EXPECT_TRUE(share->isSending());
    EXPECT_EQ(share->sendButton()->text(), QStringLiteral("Send…"));
    EXPECT_FALSE(share->sendButton()->isEnabled());
    EXPECT_EQ(askingThreads(), 1);
    // The main queue answers meanwhile, and the sheet still works.
    bool answered = false;
    ann.queue->post([&] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, networkWait));
    QTest::mouseClick(share->copyButton(), Qt::LeftButton);
    EXPECT_TRUE(share->copied());
    EXPECT_TRUE(share->isSending());
    QTest::mouseClick(share->sendButton(), Qt::LeftButton);  // disabled: asks nothing more
    saveScreenshot(share, "share-sending");
    EXPECT_TRUE(test::readsWell(*share->sendButton()));

    desktop.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.opened().has_value(); }, networkWait));
    EXPECT_EQ(*desktop.opened(), sendLinkURL(*share->url()).toEncoded().toStdString());
    EXPECT_FALSE(share->isSending());
    EXPECT_EQ(share->sendButton()->text(), QStringLiteral("Send"));
    EXPECT_TRUE(share->sendButton()->isEnabled());
    // Joined as the answer came; the system may list an ended thread a moment longer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return askingThreads() == 0; }, 5000));
    EXPECT_FALSE(ann.sawToast(ShareBoardView::noMailAppText));
    share->reject();
  }

  {
    SCOPED_TRACE("an answer on its way as the sheet goes");
    const MailDesktop desktop(MailDesktop::XdgMime::answersWhenReleased);
    ShareBoardView* share = openSheet();
    ann.toasts.clear();
    QTest::mouseClick(share->sendButton(), Qt::LeftButton);
    desktop.release();
    // The main queue is not run meanwhile: once the thread that asked has ended, its answer waits there.
    QDeadlineTimer deadline(networkWait);
    while (askingThreads() > 0 && !deadline.hasExpired()) QThread::msleep(5);
    ASSERT_EQ(askingThreads(), 0);
    delete share;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(desktop.opened());
    EXPECT_TRUE(ann.toasts.empty());
  }

  const MailDesktop desktop(MailDesktop::XdgMime::neverAnswers);
  const std::function<void(ShareBoardView*)> closings[] = {
      [](ShareBoardView* share) { share->reject(); },
      [&](ShareBoardView*) { ann.window.reset(); },  // the app quits: its windows go first, sheets with them
  };
  for (const auto& close : closings) {
    SCOPED_TRACE(&close == &closings[0] ? "the sheet closed" : "the app quit");
    ShareBoardView* share = openSheet();
    const std::size_t before = desktop.neverAnsweringStarts().size();
    QTest::mouseClick(share->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.neverAnsweringStarts().size() == before + 1; }, networkWait));
    const pid_t asked = desktop.neverAnsweringStarts().back();
    EXPECT_FALSE(MailDesktop::isGone(asked));
    close(share);
    EXPECT_TRUE(MailDesktop::isGone(asked));
    EXPECT_TRUE(QTest::qWaitFor([&] { return askingThreads() == 0; }, 5000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ann.sawToast(ShareBoardView::noMailAppText));
    EXPECT_FALSE(desktop.opened());
  }
}

TEST_F(InvitationScreens, DeclineWithdrawAndUsedLinksThroughTheCards) {
  AppDevice ann, bo;
  const BoardConfig board = readyBoard(ann);
  ann.window->show();
  bo.window->show();

  ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
  share->checkInLoop()->setInterval(150);
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
  const std::string first = *share->url();
  JoinView* join = joinAs(bo, first, QStringLiteral("Bo"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->joined().has_value(); }, networkWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->askRows().size() == 1; }, networkWait));

  // "Not them": the card goes, a new link with a new code is made at once.
  QTest::mouseClick(share->askRows().begin()->second->declineButton(), Qt::LeftButton);
  EXPECT_TRUE(share->askRows().empty());
  EXPECT_EQ(share->steps()->caption(), QStringLiteral("Step 1 of 3"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
  const std::string second = *share->url();
  EXPECT_NE(second, first);
  EXPECT_EQ(decodeQr(share->codePanel()->grab().toImage()), second);
  saveScreenshot(share, "share-after-not-them");

  // Bo learns it at a check-in of the join sheet; the card of the pending join says the same.
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->joinProblem().has_value(); }, networkWait));
  EXPECT_EQ(join->joinProblem(), declinedText);
  EXPECT_EQ(join->middleLabel()->text().toStdString(), declinedText);
  EXPECT_EQ(join->middleLabel()->palette().color(QPalette::WindowText), brandPeach());
  EXPECT_FALSE(join->phraseLabel()->isVisible());
  EXPECT_EQ(join->doneButton()->text(), QStringLiteral("Done"));
  saveScreenshot(join, "join-declined");
  PendingJoinRow card(*bo.model, bo.model->joins.get()[0], bo.window.get());
  card.resize(380, card.sizeHint().height());
  EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("Not joined"));
  EXPECT_EQ(card.bodyLabel()->text().toStdString(), declinedText);
  QTest::mouseClick(join->doneButton(), Qt::LeftButton);

  // The declined link is used up.
  ann.model->workQueue().waitUntilIdle();
  JoinView* again = joinAs(bo, first, QStringLiteral("Bo"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !again->working(); }, networkWait));
  EXPECT_EQ(again->problem().toStdString(), usedText);
  EXPECT_TRUE(again->problemLabel()->isVisible());
  EXPECT_FALSE(again->joined().has_value());
  EXPECT_TRUE(again->joinButton()->isEnabled());
  saveScreenshot(again, "join-used-link");
  again->reject();

  // Withdrawn through its card after the sheet closed: that link no longer works either.
  QTest::mouseClick(share->closeButton(), Qt::LeftButton);
  ASSERT_EQ(ann.model->invitesWithoutAsk().size(), 1u);
  auto* open = new OpenInviteRow(*ann.model, ann.model->invitesWithoutAsk()[0], ann.window.get());
  open->resize(380, open->sizeHint().height());
  open->show();
  EXPECT_EQ(open->titleLabel()->text(), QStringLiteral("Invite to Board"));
  saveScreenshot(open, "open-invite-card");
  QTest::mouseClick(open->withdrawButton(), Qt::LeftButton);
  EXPECT_TRUE(ann.model->openInvites.get().empty());
  ann.model->workQueue().waitUntilIdle();
  JoinView* withdrawn = joinAs(bo, second, QStringLiteral("Bo"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !withdrawn->working(); }, networkWait));
  EXPECT_EQ(withdrawn->problem().toStdString(), usedText);
  withdrawn->reject();
  delete open;
}

TEST_F(InvitationScreens, TheLinkSheetRefusesOtherTextAndHandsOverAfterItsDelay) {
  AppDevice bo;
  bo.window->show();
  QGuiApplication::clipboard()->setText(QStringLiteral("hello there"));
  const auto timers = std::make_shared<ManualViewTimers>();
  AddBoardView add(*bo.model, bo.window.get(), timers);
  QSignalSpy chosen(&add, &AddBoardView::inviteChosen);
  add.open();
  EXPECT_TRUE(add.link().isEmpty());  // other clipboard text is not taken
  EXPECT_FALSE(add.continueButton()->isEnabled());
  add.linkField()->setText(QStringLiteral("  \n "));
  EXPECT_FALSE(add.continueButton()->isEnabled());

  struct Case {
    QString text;
    QString problem;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("not a link"), QStringLiteral("That is not an invite link.")},
      {QStringLiteral("vosperine://join#b=x&k=AAAA"),
       QStringLiteral("That is an invite from the old version, which carried the board's key. Ask for a new link.")},
  };
  for (const auto& c : cases) {
    add.linkField()->setText(c.text);
    QTest::mouseClick(add.continueButton(), Qt::LeftButton);
    EXPECT_TRUE(add.isVisible());
    EXPECT_EQ(add.problem(), c.problem) << c.text.toStdString();
    EXPECT_EQ(add.problemLabel()->text(), c.problem);
  }
  saveScreenshot(&add, "add-board-refused");
  EXPECT_EQ(chosen.count(), 0);

  BoardInvite invite;
  invite.board = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  invite.invite = "a1b2c3d4-e5f6-4789-9abc-def012345678";
  invite.link = Bytes(64, 7);
  add.linkField()->setText(QString::fromStdString(*invite.url()));
  QTest::mouseClick(add.continueButton(), Qt::LeftButton);
  EXPECT_FALSE(add.isVisible());
  EXPECT_EQ(add.result(), QDialog::Accepted);
  EXPECT_EQ(chosen.count(), 0);  // not yet: the first sheet is still going
  timers->advance(std::chrono::milliseconds(AddBoardView::handOffMs - 1));
  EXPECT_EQ(chosen.count(), 0);
  timers->advance(std::chrono::milliseconds(1));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen[0][0].value<BoardInvite>(), invite);
}

TEST_F(InvitationScreens, TheSheetsCheckInOnlyWhileAWindowOfTheAppIsVisible) {
  AppDevice ann, bo;
  const BoardConfig board = readyBoard(ann);
  ann.window->show();
  ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
  CheckInLoop* loop = share->checkInLoop();
  loop->setInterval(40);
  EXPECT_GE(loop->checkIns(), 1);  // at once on opening
  ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));

  // Minimised or hidden, every window: the passes go on but ask nothing of the store.
  ann.window->showMinimized();
  share->hide();
  ASSERT_FALSE(anyWindowVisible());
  const int made = loop->checkIns();
  const int skipped = loop->skipped();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loop->skipped() >= skipped + 5; }, 5000));
  EXPECT_EQ(loop->checkIns(), made);
  EXPECT_TRUE(loop->isRunning());

  ann.window->showNormal();
  ASSERT_TRUE(anyWindowVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return loop->checkIns() >= made + 3; }, 5000));

  // Closing the sheet ends its loop; the open invite stays in the store.
  const std::string link = *share->url();
  share->show();
  share->reject();
  EXPECT_FALSE(loop->isRunning());
  EXPECT_EQ(ann.model->invitesWithoutAsk().size(), 1u);

  // The join sheet: no check-in before the redeem, then only while a window shows.
  bo.window->show();
  JoinView* join = joinAs(bo, link, QStringLiteral("Bo"));
  join->checkInLoop()->setInterval(40);
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->joined().has_value(); }, networkWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->checkInLoop()->checkIns() >= 2; }, 5000));
  ann.window->hide();
  bo.window->hide();
  join->hide();
  ASSERT_FALSE(anyWindowVisible());
  const int joinMade = join->checkInLoop()->checkIns();
  const int joinSkipped = join->checkInLoop()->skipped();
  ASSERT_TRUE(QTest::qWaitFor([&] { return join->checkInLoop()->skipped() >= joinSkipped + 5; }, 5000));
  EXPECT_EQ(join->checkInLoop()->checkIns(), joinMade);
  join->reject();
  EXPECT_FALSE(join->checkInLoop()->isRunning());
}

TEST_F(InvitationScreens, AShareSheetForABoardWithoutAServerBoardShowsTheProblemAndStops) {
  AppDevice ann;
  BoardConfig board;
  board.name = "Loose";
  board.author = "Ann";
  ann.model->upsertBoard(board);
  ann.window->show();
  ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
  EXPECT_EQ(share->problem(), QStringLiteral("This board is not set up on this device"));
  EXPECT_TRUE(share->problemLabel()->isVisible());
  EXPECT_TRUE(share->codePanel()->isVisible());
  EXPECT_FALSE(share->copyButton()->isVisible());
  EXPECT_FALSE(share->checkInLoop()->isRunning());
  saveScreenshot(share, "share-link-failed");
  share->reject();
}

// The sheet's title takes at most two lines: a longer one ends the second in "…" and shows whole in its tooltip;
// the lines it shows are never cut off at the bottom. A short title shows whole without a tooltip.
TEST_F(InvitationScreens, ALongShareTitleEndsInAnEllipsisAndShowsWholeInItsTooltip) {
  AppDevice ann;
  BoardConfig board = readyBoard(ann);
  ann.window->show();
  const struct {
    const char* name;
    bool cut;
  } cases[] = {
      {"Kitchen", false},
      {"The Garden Shed Committee", false},
      {"The Extraordinarily Long Name of Our Shared Kitchen Board Here", true},
      {"Theextraordinarilylongnameofoursharedkitchenboardwithoutanyspaceatall", true},
  };
  for (const auto& c : cases) {
    board.name = c.name;
    ann.model->upsertBoard(board);
    ShareBoardView* share = openShareSheet(*ann.model, ann.window.get(), board.id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(share));
    ASSERT_TRUE(QTest::qWaitFor([&] { return share->url().has_value(); }, networkWait));
    const QString whole = QStringLiteral("Invite to ") + QString::fromUtf8(c.name);
    auto* title = dynamic_cast<PlainTextLabel*>(share->titleLabel());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), whole);
    for (const int width : {share->minimumWidth(), 380, 560}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      share->resize(width, share->height());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QTRY_COMPARE(share->width(), width);
      const QStringList lines = title->shownText().split(QLatin1Char('\n'));
      EXPECT_LE(lines.size(), 2);
      EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the last line shown is cut off";
      EXPECT_TRUE(title->visibleRegion().boundingRect().height() >= title->heightForWidth(title->width()));
      const QString shown = lines.join(QString());
      PlainTextBlock wholeBlock(whole, title->font());
      wholeBlock.layout(title->contentsRect().width(), Qt::AlignHCenter);
      if (c.cut && width <= 380) {
        EXPECT_GT(wholeBlock.lineCount(), 2) << "a case that the check cannot tell from one that fits";
      }
      if (wholeBlock.lineCount() > 2) {
        EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
        EXPECT_TRUE(QString(whole).remove(QLatin1Char(' ')).startsWith(shown.chopped(1).remove(QLatin1Char(' '))))
            << shown.toStdString();
        EXPECT_TRUE(title->wholeTextTip().contains(whole)) << title->wholeTextTip().toStdString();
      } else {
        EXPECT_EQ(shown, whole);
        EXPECT_TRUE(title->wholeTextTip().isEmpty());
      }
      if (width == 380) saveScreenshot(share, std::string("share-title-") + c.name);
    }
    share->reject();
  }
}

}  // namespace

#include "InvitationScreensTest.moc"
