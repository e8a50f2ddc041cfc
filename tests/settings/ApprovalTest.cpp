// A new board on a server whose operator approves it by hand: the settings window shows it waiting, and once the
// operator approves, the board is ready within seconds (the store keeps asking), with the toast that says so.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>

#include "support/QtChecksInGTest.h"

#include "app/ScreenshotSupport.h"
#include "app/ToastLayer.h"
#include "SettingsFixture.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

constexpr int networkWait = 15000;

class Approval : public SettingsFixture {
 protected:
  // This suite's server waits for its operator.
  static void SetUpTestSuite() { server = std::make_unique<test::ServerProcess>(); }
};

}  // namespace

TEST_F(Approval, ANewBoardWaitsUntilTheOperatorApprovesItThenIsReadyWithinSeconds) {
  SettingsView* view = open();
  ASSERT_TRUE(view);
  const ServerConfig own = test::customServer(*store, server->baseURL());
  std::vector<std::string> toasts;
  const platform::Subscription toastWatch = toast->message.subscribe([&](const std::optional<std::string>& message) {
    if (message) toasts.push_back(*message);
  });

  std::optional<Result<BoardConfig>> created;
  model->createBoard("Garden", defaultReactions(), own, "Ann", [&](Result<BoardConfig> r) { created = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return created.has_value(); }, networkWait));
  ASSERT_TRUE(created->ok()) << created->errorDescription();
  const BoardConfig board = created->value();
  // The first ask has been answered "not yet".
  const auto asks = [&] { return server->requests("GET", "/v2/boards/" + *board.boardID + "/approved").size(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return asks() >= 1 && !model->isCheckingIn(); }, networkWait));
  clickRow(view, board.id);
  QListWidgetItem* row = rowOf(view, board.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Garden\nwaiting for approval"));
  saveScreenshot(delegate->settingsWindow(), "settings-new-board-waiting");

  // Approved: one of the next asks (after 2, 5, 15 and 60 seconds) finds it, long before the periodic check-in.
  server->approve(*board.boardID);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->board(board.id)->isReady(); }, 30000));
  EXPECT_LT(clock.elapsed(), 25000);
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "Garden is approved."), toasts.end());
  // The window says so in its corner.
  ToastLayer* layer = nullptr;  // not a Q_OBJECT: looked for by its C++ type
  for (QWidget* child : delegate->settingsWindow()->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<ToastLayer*>(child)) layer = found;
  ASSERT_TRUE(layer);
  EXPECT_TRUE(QTest::qWaitFor([&] { return layer->hasMessage() && layer->isSettled(); }, 2000));
  EXPECT_EQ(layer->shownText(), QStringLiteral("Garden is approved."));
  row = rowOf(view, board.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->data(Qt::AccessibleTextRole).toString(),
            QString::fromStdString("Garden\n" + ServerConfig::resolveServer(own.id, *store).displayHost()));
  saveScreenshot(delegate->settingsWindow(), "settings-new-board-approved");
  QTRY_VERIFY_WITH_TIMEOUT(model->state(board.id).status == WatchStatus::live(), networkWait);
}
