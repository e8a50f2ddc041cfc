// The servers sheet and its form, and the settings window's invitation polling.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/ButtonContrast.h"
#include "app/ScreenshotSupport.h"
#include "support/BoardModelTestSeam.h"
#include "core/SharedStore.h"
#include "platform/Clock.h"
#include "settings/ConfirmDialog.h"
#include "settings/LayoutFaults.h"
#include "settings/ServersView.h"
#include "settings/SettingsFixture.h"

namespace vosperine::ui {
namespace {

using ServersSheet = SettingsFixture;

// The stages build on each other: the refusal has to leave the list as `before` recorded it, and
// the server added through the form is the one later edited and then removed through its id in
// `added`. A stage moved or dropped changes what the following ones find.
TEST_F(ServersSheet, AddEditAndRemoveServersAndRefuseWhatCannotBe) {
  const BoardConfig board = readyBoard("Kitchen");
  storeBoards({board});
  SettingsView* view = open(board.id);
  view->serversButton()->click();
  ServersView* sheet = view->serversSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(view->showingServers());
  const std::vector<ServerConfig> before = sheet->servers();
  // At least three: the two fixed entries checked below and the server the board lives on.
  ASSERT_GE(before.size(), 3u);
  EXPECT_EQ(before[0].id, ServerConfig::defaultServerID);
  EXPECT_EQ(sheet->tagOf(ServerConfig::defaultServerID), "default");
  EXPECT_EQ(sheet->tagOf(ServerConfig::secondServerID), "built in");
  EXPECT_FALSE(sheet->editButton(ServerConfig::defaultServerID));
  EXPECT_FALSE(sheet->removeButton(ServerConfig::defaultServerID));

  // A server a board lives on is not removed.
  const Uuid used = *board.server;
  // The remove button is there even for a server in use; the refusal comes only on the click, as a
  // dialog of its own.
  ASSERT_TRUE(sheet->removeButton(used));
  EXPECT_EQ(sheet->removeButton(used)->accessibleName(), "Remove Test server");
  sheet->removeButton(used)->click();
  ASSERT_TRUE(sheet->refusalDialog());
  EXPECT_EQ(sheet->refusal(), "A board lives on Test server. Leave it first, then remove the server.");
  EXPECT_EQ(sheet->refusalDialog()->titleLabel()->text(), "Can't remove this server");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet->refusalDialog()));
  saveScreenshot(sheet->refusalDialog(), "settings-server-refusal");
  sheet->refusalDialog()->buttons().front()->click();
  // The refusal clears through the event loop once the dialog's button is clicked, hence the retry
  // before the list is compared.
  QTRY_VERIFY(sheet->refusal().isEmpty());
  EXPECT_EQ(sheet->servers(), before);

  // Adding: an address with surrounding spaces and a trailing slash is stored without them.
  sheet->addButton()->click();
  ServerFormView* form = sheet->form();
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isNew());
  EXPECT_EQ(form->addressField()->text(), "https://");
  EXPECT_FALSE(form->saveButton()->isEnabled());
  EXPECT_TRUE(form->warningLabel()->isHidden()) << "no complaint while only the scheme is there";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  // An address that is not acceptable is only refused (Save off), without a text; a warning that appears makes the
  // form taller instead of squeezing its fields.
  struct Case {
    const char* address;
    // Independent of `warning`: an "http" row warns and can still be saved, a "dup" row warns and
    // cannot, and a malformed address cannot be saved yet shows no text.
    bool canSave;
    const char* warning;  // "" none; "dup", "http"
  };
  const Case cases[] = {
      {"notes.example.org", false, ""},
      {"https://notes.example.org/v2", false, ""},
      {"http://notes.example.org", false, ""},
      {"http://192.168.1.20:8080", true, "http"},
      {"https://boards.vosperine.app", false, "dup"},
      {"http://192.168.1.2", true, "http"},
      {"  https://notes.example.org// ", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    typeInto(form->addressField(), c.address);
    EXPECT_EQ(form->saveButton()->isEnabled(), c.canSave);
    const std::string kind = c.warning;
    if (kind.empty()) {
      EXPECT_TRUE(form->warningLabel()->isHidden());
      EXPECT_EQ(form->warning(), QString());
    } else if (kind == "dup") {
      EXPECT_EQ(form->warningLabel()->text(), "That server is already in the list.");
    } else {
      EXPECT_EQ(form->warningLabel()->text(),
                "Without HTTPS, anybody on the network sees which board this device reads and when — not what it "
                "says, and not your name. Only sensible for a machine on your own network.");
    }
    // Retried because the form may need a few turns of the event loop to settle at its new height
    // after the warning appears or goes.
    QTRY_VERIFY2(layoutFaults(form).isEmpty(), qPrintable(layoutFaults(form).join(QLatin1Char('\n'))));
    if (kind == "http") saveScreenshot(form, "settings-server-form-no-https");
  }
  // Only the address is trimmed: the two spaces are stored as the name just as typed, and the list
  // falls back to the host when it shows the title.
  typeInto(form->nameField(), "  ");
  saveScreenshot(form, "settings-server-form");
  EXPECT_TRUE(test::readsWell(*form->saveButton()));
  // Return in the address field has to save and close the form just as a click on Save does.
  QTest::keyClick(form->addressField(), Qt::Key_Return);
  QTRY_VERIFY(!sheet->form());
  const std::vector<ServerConfig> stored = store->loadServers();
  ASSERT_EQ(stored.back().url, "https://notes.example.org");
  EXPECT_EQ(stored.back().name, "  ");
  const Uuid added = stored.back().id;
  EXPECT_EQ(sheet->titleOf(added), "notes.example.org") << "a blank name shows the host";

  // Editing keeps its own address without calling it a duplicate.
  sheet->editButton(added)->click();
  // The form is fetched from the sheet again, since `form` pointed at the one that has closed.
  ASSERT_TRUE(sheet->form());
  EXPECT_FALSE(sheet->form()->isNew());
  EXPECT_TRUE(sheet->form()->saveButton()->isEnabled());
  typeInto(sheet->form()->nameField(), "Home");
  sheet->form()->saveButton()->click();
  QTRY_VERIFY(!sheet->form());
  EXPECT_EQ(sheet->titleOf(added), "Home");
  EXPECT_EQ(store->loadServers().back().name, "Home");
  saveScreenshot(sheet, "settings-servers-sheet");

  // A server nothing uses goes.
  sheet->removeButton(added)->click();
  EXPECT_FALSE(sheet->refusalDialog());
  EXPECT_FALSE(sheet->editButton(added));
  for (const auto& server : store->loadServers()) EXPECT_NE(server.id, added);

  sheet->doneButton()->click();
  QTRY_VERIFY(!view->showingServers());
}

TEST_F(ServersSheet, RefusalCountsBoardsAndPendingJoins) {
  BoardConfig one = readyBoard("One");
  BoardConfig two = readyBoard("Two");
  storeBoards({one, two});
  SettingsView* view = open(one.id);
  PendingJoin join;
  join.invite = "inv";
  join.board = Uuid::random().lowercase();
  join.server = *one.server;
  join.phrase = "a-b-c-d";
  join.started = Date::now();
  join.problem = "This invite was declined, or it expired. Ask for a new one.";
  // Two boards and one pending join make the 3 in the message. The join counts although it already
  // carries a problem, and it is put straight into the model, so no real invite is needed.
  BoardModelTestSeam::set(model->joins, {join});
  view->showServers();
  ServersView* sheet = view->serversSheet();
  ASSERT_TRUE(sheet);
  sheet->removeServer(ServerConfig::resolveServer(one.server, *store));
  EXPECT_EQ(sheet->refusal(), "3 boards live on Test server. Leave them first, then remove the server.");
}

// The polling as a clock and a check-in counter see it: the view stands alone on a store that is not started.
class Polling : public ::testing::Test {
 protected:
  // The clock is set before the view is built, so that everything here reckons from the same
  // moment. The callbacks read the fixture's fields when called, so a test can change `active` or
  // `hiddenByOthers` midway. `view` is still null while its constructor runs, so the visibility
  // callback may only be called after that.
  void SetUp() override {
    queue = std::make_shared<QtMainQueue>();
    model = BoardModel::create({store, queue, std::make_shared<platform::WidgetReloads>(folder.path() / "reloads"),
                                platform::Toast::create(queue), {}});
    platform::Clock::setWallSecondsSince1970(2'000'000'000);
    SettingsView::Environment environment{.model = model};
    environment.checkIn = [this] { ++checkIns; };
    environment.isAppActive = [this] { return active; };
    environment.isWindowVisible = [this] { return view->isVisible() && !hiddenByOthers; };
    environment.pollSeconds = 0.02;
    view = std::make_unique<SettingsView>(std::move(environment), std::nullopt, std::nullopt);
  }
  // The view goes first, while the model and the fields its callbacks read still exist. The clock
  // is reset so that later tests don't inherit the set time.
  void TearDown() override {
    view.reset();
    queue->close();
    model.reset();
    platform::Clock::reset();
  }

  // Runs a few passes of the loop and returns the check-ins they made.
  int checkInsOver(int passes) {
    // Passes count even when they make no check-in, so a result of 0 means the loop ran and
    // declined. With polling stopped the count stands still, and the wait fails after 5 seconds.
    const int start = checkIns;
    const int from = view->pollPasses();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->pollPasses() >= from + passes; }, 5000));
    return checkIns - start;
  }

  OpenInvite inviteExpiringIn(double seconds) {
    // The id is made from the seconds, for example "inv-86400.000000", so two invites with the
    // same lifetime share an id.
    return {"inv-" + std::to_string(seconds), Uuid::random(), "l", Date::now().addingSeconds(seconds)};
  }

  // Declared before `store`, whose initializer uses its path; it is also destroyed after it.
  test::TemporaryFolder folder;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>(folder.path(), "test.group");
  std::shared_ptr<QtMainQueue> queue;
  std::shared_ptr<BoardModel> model;
  std::unique_ptr<SettingsView> view;
  int checkIns = 0;
  bool active = false;
  bool hiddenByOthers = false;
};

TEST_F(Polling, OnlyWhileVisibleAndByItsDueRule) {
  view->show();
  EXPECT_FALSE(view->needsPolling());
  EXPECT_FALSE(view->isPolling());

  // A fresh invite: due even while another app is active.
  BoardModelTestSeam::set(model->openInvites, {inviteExpiringIn(86400)});
  EXPECT_TRUE(view->needsPolling());
  EXPECT_TRUE(view->isPolling());
  EXPECT_EQ(checkInsOver(3), 3);

  // Covered by other windows, or closed: nothing.
  hiddenByOthers = true;
  // While covered, the loop keeps passing without checking in. Hiding the view stops the loop
  // itself, so that case asks `isPolling()` instead of waiting for passes that would not come.
  EXPECT_EQ(checkInsOver(3), 0);
  hiddenByOthers = false;
  view->hide();
  EXPECT_FALSE(view->isPolling());
  view->show();
  EXPECT_GE(checkInsOver(2), 2);

  // The clock moves on: 86,100 seconds or less ahead is no longer fresh, and an inactive app waits.
  platform::Clock::advance(std::chrono::seconds(301));
  EXPECT_FALSE(view->isCheckDue());
  EXPECT_EQ(checkInsOver(3), 0);
  active = true;
  EXPECT_FALSE(view->isCheckDue()) << "an open invite without asks or joins is not enough once it is older";
  PendingJoin join;
  join.invite = "j";
  join.started = Date::now();
  BoardModelTestSeam::set(model->joins, {join});
  EXPECT_TRUE(view->isCheckDue());
  EXPECT_EQ(checkInsOver(3), 3);

  // Joins that all carry a problem and no invites: no polling at all.
  join.problem = "This invite was declined, or it expired. Ask for a new one.";
  BoardModelTestSeam::set(model->joins, {join});
  // The invites have to be emptied too: an open invite alone keeps the loop running, even when it
  // is too old to make a check due.
  BoardModelTestSeam::set(model->openInvites, {});
  EXPECT_FALSE(view->needsPolling());
  EXPECT_FALSE(view->isPolling());
}

}  // namespace
}  // namespace vosperine::ui
