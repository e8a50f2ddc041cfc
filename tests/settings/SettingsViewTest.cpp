// The settings window driven as a person uses it: the list and its selection guard, the board form's save and the
// settings push another device sees, removing a board, the server test, and screenshots of what it shows.
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "ui/Brand.h"
#include "app/ButtonContrast.h"
#include "app/ScreenshotSupport.h"
#include "core/BoardUUID.h"
#include "core/SealedRecords.h"
#include "core/Text.h"
#include "settings/ConfirmDialog.h"
#include "store/StoreFixture.h"
#include "support/DamagedLists.h"
#include "support/FullDisk.h"
#include "support/ServerProcess.h"
#include "support/TextFiles.h"
#include "sync/SlotSync.h"
#include "settings/SettingsFixture.h"

namespace vosperine::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

using SettingsWindow = SettingsFixture;

// A boards list that cannot be read is said in one line, with its path and the reason, in place of the first run's
// offer to start afresh; once it reads again, the boards are all there.
TEST_F(SettingsWindow, AnUnreadableBoardsListIsToldAndNoFreshStartIsOffered) {
  const BoardConfig board = readyBoard("Kitchen");
  ASSERT_TRUE(store->saveBoards({board}));
  const std::filesystem::path boards = *store->sharedFileURL("boards");
  std::filesystem::rename(boards, folder.path() / "boards-kept");
  std::filesystem::create_directory(boards);  // unreadable as a file, whoever runs the test

  SettingsView* view = open();
  ASSERT_TRUE(view);
  QLabel* fault = view->readFaultLabel();
  ASSERT_TRUE(fault);
  EXPECT_TRUE(fault->isVisible());
  EXPECT_EQ(fault->text(), qs("The container could not be read: " + boards.string() + ": a folder stands in its place"));
  EXPECT_EQ(fault->textFormat(), Qt::PlainText);
  EXPECT_FALSE(view->emptyState()->isVisible());
  EXPECT_TRUE(model->boards.get().empty());
  saveScreenshot(delegate->settingsWindow(), "settings-unreadable-boards");

  // Put right, the next start has the board and says nothing of a fault.
  delegate.reset();
  std::filesystem::remove(boards);
  std::filesystem::rename(folder.path() / "boards-kept", boards);
  view = open();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->readFaultLabel()->isVisible());
  EXPECT_TRUE(model->board(board.id).has_value());
}

// A board list that did not decode was moved aside and a board was made since: the window lists that board, and
// above it says what happened and names the copy, at every start until the copy is dealt with.
TEST_F(SettingsWindow, ADamagedBoardsListKeptAsideIsNamedAboveTheBoardsMadeSince) {
  ASSERT_TRUE(store->saveBoards({readyBoard("Kitchen")}));
  const std::filesystem::path boards = *store->sharedFileURL("boards");
  test::writeText(boards, "[{\"id\":");
  ASSERT_TRUE(store->loadBoards().failed);  // moved aside, as the app's load moves it
  const BoardConfig garden = readyBoard("Garden");
  ASSERT_TRUE(store->saveBoards({garden}));
  std::filesystem::path copy;
  for (const auto& entry : std::filesystem::directory_iterator(boards.parent_path()))
    if (entry.path().filename().string().starts_with("boards.damaged-")) copy = entry.path();
  ASSERT_FALSE(copy.empty());

  SettingsView* view = open(garden.id);
  ASSERT_TRUE(view);
  QLabel* fault = view->readFaultLabel();
  EXPECT_TRUE(fault->isVisible());
  EXPECT_EQ(fault->text(), qs("The container could not be read: " + boards.string() +
                              ": it did not decode and was moved to " + copy.string() +
                              "; what the copy holds is not shown, and nothing of it is deleted, until the copy is "
                              "mended and put back, or removed"));
  EXPECT_TRUE(view->boardGroup()->isVisible());
  EXPECT_EQ(view->selected(), std::optional<Uuid>(garden.id));
  saveScreenshot(delegate->settingsWindow(), "settings-damaged-boards-kept-aside");
}

// A device list that did not decode was moved aside: the window names the copy above the boards as it does for a
// damaged board list, and the boards stay available, since this device comes back from its stored key.
TEST_F(SettingsWindow, ADamagedDeviceListIsNamedAndItsBoardsStayAvailable) {
  const BoardConfig kitchen = readyBoard("Kitchen");
  storeBoards({kitchen});
  const std::filesystem::path devices = *store->sharedFileURL("devices");
  const std::filesystem::path keys = store->secretStore().folder();
  std::map<std::string, std::string> storedKeys;
  for (const auto& entry : std::filesystem::directory_iterator(keys))
    if (entry.path().filename().string().starts_with("devices.")) storedKeys[entry.path().string()] = test::fileText(entry.path());
  ASSERT_EQ(storedKeys.size(), 1u);
  test::writeText(devices, test::damagedObjectLists(test::fileText(devices)).at(0).bytes);

  SettingsView* view = open(kitchen.id);
  ASSERT_TRUE(view);
  std::filesystem::path copy;
  for (const auto& entry : std::filesystem::directory_iterator(devices.parent_path()))
    if (entry.path().filename().string().starts_with("devices.damaged-")) copy = entry.path();
  ASSERT_FALSE(copy.empty());
  QLabel* fault = view->readFaultLabel();
  EXPECT_TRUE(fault->isVisible());
  EXPECT_EQ(fault->text(), qs("The container could not be read: " + devices.string() +
                              ": it did not decode and was moved to " + copy.string() +
                              "; what the copy holds is not shown, and nothing of it is deleted, until the copy is "
                              "mended and put back, or removed"));
  EXPECT_EQ(fault->textFormat(), Qt::PlainText);
  EXPECT_EQ(view->selected(), std::optional<Uuid>(kitchen.id));
  QTRY_VERIFY_WITH_TIMEOUT(model->state(kitchen.id).status == WatchStatus::live(), 20000);
  for (const auto& [path, text] : storedKeys) EXPECT_TRUE(test::fileText(path) == text) << path << " changed";  // no key in the output
  saveScreenshot(delegate->settingsWindow(), "settings-damaged-devices-kept-aside");
}

// On a full disk a rename reaches the server but cannot be kept here: the window says that, not that it failed.
TEST_F(SettingsWindow, ARenameThatReachesTheServerButCannotBeKeptSaysSo) {
  const BoardConfig board = readyBoard("Kitchen");
  storeBoards({board});
  SettingsView* view = open(board.id);
  typeInto(view->nameField(), "Pantry");
  {
    test::FullDisk full;
    view->saveButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!view->settingsInFlight(), 20000);
    model->diskQueue().waitUntilIdle();
  }
  EXPECT_EQ(view->result(), "The new name is on the server, but this computer could not keep it.");
  EXPECT_EQ(view->resultLabel()->text(), qs(view->result()));
  EXPECT_EQ(view->nameField()->text(), "Pantry");
  EXPECT_EQ(model->board(board.id)->name, "Pantry");
  EXPECT_EQ(store->loadBoards().records.at(0).name, "Kitchen");
  saveScreenshot(delegate->settingsWindow(), "settings-rename-not-kept");
}

TEST_F(SettingsWindow, FirstRunWithoutBoardsShowsTheEmptyStateAndABlankForm) {
  SettingsView* view = open();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->selected());
  EXPECT_TRUE(view->emptyState()->isVisible());
  EXPECT_FALSE(view->readFaultLabel()->isVisible());
  EXPECT_FALSE(view->boardGroup()->isVisible());
  EXPECT_FALSE(view->removeButton()->isEnabled());
  EXPECT_FALSE(view->inviteButton()->isEnabled());
  EXPECT_TRUE(view->addButton()->isEnabled());
  EXPECT_TRUE(view->serversButton()->isEnabled());
  saveScreenshot(delegate->settingsWindow(), "settings-first-run");

  // The first board to arrive is selected.
  const BoardConfig board = readyBoard("Kitchen");
  model->upsertBoard(board);
  QTRY_COMPARE(view->selected(), std::optional<Uuid>(board.id));
  EXPECT_EQ(view->draft().name, "Kitchen");
  EXPECT_FALSE(view->emptyState()->isVisible());
}

TEST_F(SettingsWindow, TheInitialBoardIsSelectedAndAnUnknownOneFallsBackToTheFirst) {
  const BoardConfig kitchen = readyBoard("Kitchen");
  const BoardConfig garden = readyBoard("Garden");
  storeBoards({kitchen, garden});
  customise = [](SettingsView::Environment&) {};
  SettingsView* view = open(garden.id);
  EXPECT_EQ(view->selected(), std::optional<Uuid>(garden.id));
  EXPECT_EQ(view->nameField()->text(), "Garden");

  SettingsView other({.model = model}, Uuid::random(), std::nullopt);
  other.show();
  EXPECT_EQ(other.selected(), std::optional<Uuid>(kitchen.id));
}

// The selection guard: who changed the selection, whether the form holds unsaved edits, and the answer given.
TEST_F(SettingsWindow, SelectionGuardTable) {
  const BoardConfig kitchen = readyBoard("Kitchen");
  const BoardConfig garden = readyBoard("Garden");
  storeBoards({kitchen, garden});
  SettingsView* view = open(kitchen.id);
  ASSERT_EQ(view->selected(), std::optional<Uuid>(kitchen.id));

  enum class By { click, notification, removal };
  struct Case {
    const char* what;
    By by;
    QString edit;                  // typed into Name on the Kitchen form; empty: no edit
    std::optional<QString> answer;  // the dialog's answer; none: no dialog expected
    bool switches;
    const char* storedName;  // Kitchen's name in the store afterwards
  };
  const Case cases[] = {
      {"click without edits", By::click, "", std::nullopt, true, "Kitchen"},
      {"click, only a trailing space", By::click, "Kitchen ", std::nullopt, true, "Kitchen"},
      {"click, Cancel", By::click, "Pantry", QString("Cancel"), false, "Kitchen"},
      {"click, Discard Changes", By::click, "Pantry", QString("Discard Changes"), true, "Kitchen"},
      {"click, Save", By::click, "Pantry", QString("Save"), true, "Pantry"},
      {"notification, Cancel", By::notification, "Larder", QString("Cancel"), false, "Pantry"},
      {"notification without edits", By::notification, "", std::nullopt, true, "Pantry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->selectBoard(kitchen.id);
    if (!c.edit.isEmpty()) typeInto(view->nameField(), c.edit);
    int dialogs = 0;
    if (c.answer) ConfirmDialog::setNextAnswer(*c.answer);
    QMetaObject::Connection counting;
    if (c.by == By::click) clickRow(view, garden.id);
    else Q_EMIT AppNotifications::shared().selectBoard(garden.id);
    if (c.answer) {
      ASSERT_TRUE(view->unsavedDialog());
      ++dialogs;
      EXPECT_EQ(view->unsavedDialog()->titleLabel()->text(),
                qs("Save your changes to " + trimmedSpacesAndTabs(c.edit.toStdString()) + "?"));
      QTRY_VERIFY(!view->askingAboutUnsaved());
    } else {
      EXPECT_FALSE(view->unsavedDialog());
    }
    EXPECT_FALSE(view->pendingPick());
    const Uuid expected = c.switches ? garden.id : kitchen.id;
    EXPECT_EQ(view->selected(), std::optional<Uuid>(expected));
    EXPECT_EQ(view->draft().id, expected);
    EXPECT_TRUE(rowOf(view, expected)->isSelected());
    if (!c.switches) {
      EXPECT_EQ(view->nameField()->text(), c.edit) << "Cancel keeps the draft";
    }
    QTRY_COMPARE(model->board(kitchen.id)->name, std::string(c.storedName));
  }

  // A removal selects without asking, even over unsaved edits of the board on the form.
  view->selectBoard(garden.id);
  typeInto(view->nameField(), "Shed");
  view->removeBoard(garden.id);
  EXPECT_FALSE(view->unsavedDialog());
  EXPECT_EQ(view->selected(), std::optional<Uuid>(kitchen.id));

  // Losing the list's selection while the board on the form exists puts it back.
  view->setSelected(std::nullopt);
  EXPECT_EQ(view->selected(), std::optional<Uuid>(kitchen.id));
  EXPECT_TRUE(rowOf(view, kitchen.id)->isSelected());
}

TEST_F(SettingsWindow, ChangeTestsTrimNamesAndCompareCanonically) {
  const BoardConfig board = readyBoard("Caf\u00e9", "Ann", std::vector<std::string>{"👍", "❤️"});
  storeBoards({board});
  SettingsView* view = open(board.id);
  struct Case {
    const char* what;
    QString name, author, emoji;
    bool name_, author_, reactions;
  };
  const Case cases[] = {
      {"as stored", "Caf\u00e9", "Ann", "👍 ❤️", false, false, false},
      {"decomposed é", "Cafe\u0301", "Ann", "👍 ❤️", false, false, false},
      {"spaces and a tab around", " Caf\u00e9\t", "\tAnn ", "👍 ❤️", false, false, false},
      {"another name", "Caff", "Ann", "👍 ❤️", true, false, false},
      {"another author", "Caf\u00e9", "Bo", "👍 ❤️", false, true, false},
      {"a repeat and spacing", "Caf\u00e9", "Ann", "👍👍   ❤️", false, false, false},
      {"emptied reactions", "Caf\u00e9", "Ann", "", false, false, false},
      {"no emoji at all", "Caf\u00e9", "Ann", "abc", false, false, false},
      {"another order", "Caf\u00e9", "Ann", "❤️ 👍", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    typeInto(view->nameField(), c.name);
    typeInto(view->authorField(), c.author);
    typeInto(view->reactionsField(), c.emoji);
    EXPECT_EQ(view->nameChanged(), c.name_);
    EXPECT_EQ(view->authorChanged(), c.author_);
    EXPECT_EQ(view->reactionsChanged(), c.reactions);
    EXPECT_EQ(view->hasUnsavedEdits(), c.name_ || c.author_ || c.reactions);
  }
}

TEST_F(SettingsWindow, SavingPushesTheNameAndReactionsThatAnotherDeviceSees) {
  const BoardConfig board = readyBoard("Kitchen");
  storeBoards({board});
  SettingsView* view = open(board.id);

  // The second device holds the same board and reads it through its watcher.
  test::Device other;
  const BoardConfig theirs = test::letIn(*store, board, *other.store, "Bob");
  other.model->upsertBoard(theirs);

  typeInto(view->nameField(), "Pantry");
  QTest::keyClick(view->nameField(), Qt::Key_Return);  // Return saves
  EXPECT_EQ(view->result(), "Saved.");
  EXPECT_TRUE(view->resultIsGood());
  EXPECT_EQ(view->settingsInFlight(), std::optional<Uuid>(board.id));
  EXPECT_EQ(view->nameField()->text(), "Pantry") << "the form keeps the saved name while the push runs";
  QTRY_VERIFY_WITH_TIMEOUT(!view->settingsInFlight(), 10000);
  EXPECT_EQ(model->board(board.id)->name, "Pantry");
  EXPECT_EQ(view->resultLabel()->text(), "Saved.");
  other.until([&] { return other.model->board(theirs.id)->name == "Pantry"; });

  // Only the reactions: the push carries the unchanged name with the new list.
  typeInto(view->reactionsField(), "🎉 👍🎉");
  view->saveButton()->click();
  EXPECT_EQ(view->settingsInFlight(), std::optional<Uuid>(board.id));
  EXPECT_EQ(view->emoji(), "🎉 👍");
  QTRY_VERIFY_WITH_TIMEOUT(!view->settingsInFlight(), 10000);
  EXPECT_EQ(model->board(board.id)->emoji, (std::vector<std::string>{"🎉", "👍"}));
  other.until([&] { return other.model->board(theirs.id)->emoji == std::vector<std::string>{"🎉", "👍"}; });
  EXPECT_EQ(other.model->board(theirs.id)->name, "Pantry");

  // A trailing space is no new name: nothing is pushed, and it still says so.
  typeInto(view->nameField(), "Pantry ");
  view->saveButton()->click();
  EXPECT_FALSE(view->settingsInFlight());
  EXPECT_EQ(view->result(), "Saved.");
  EXPECT_EQ(view->nameField()->text(), "Pantry");

  // An emptied reaction text is no change either; the stored list comes back.
  typeInto(view->reactionsField(), "");
  view->saveButton()->click();
  EXPECT_FALSE(view->settingsInFlight());
  EXPECT_EQ(view->reactionsField()->text(), "🎉 👍");

  // Only the author: stored locally with the old name as the stale author, nothing pushed.
  typeInto(view->authorField(), "  Annie ");
  view->saveButton()->click();
  EXPECT_FALSE(view->settingsInFlight());
  EXPECT_EQ(model->board(board.id)->author, "Annie");
  EXPECT_EQ(model->board(board.id)->staleAuthor, std::optional<std::string>("Ann"));
  EXPECT_EQ(view->authorField()->text(), "Annie");
}

TEST_F(SettingsWindow, TypedNameSurvivesAStoreChangeAndAFailedPushKeepsTheEdits) {
  BoardConfig board = readyBoard("Kitchen");
  storeBoards({board});
  SettingsView* view = open(board.id);
  typeInto(view->nameField(), "Pantry");
  model->muteAuthor("Zed", true, board.id);
  EXPECT_EQ(view->draft().muted, std::optional<std::vector<std::string>>({"Zed"}));
  EXPECT_EQ(view->nameField()->text(), "Pantry");
  EXPECT_TRUE(view->hiddenRow()->isVisible());

  // Hidden authors come back one by one.
  auto* chip = view->hiddenRow()->findChild<QToolButton*>("Zed");
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->accessibleName(), "Show Zed again");
  chip->click();
  EXPECT_FALSE(model->board(board.id)->muted);
  EXPECT_FALSE(view->hiddenRow()->isVisible());

  // The server is gone: the push fails, the text shows in place and the name counts as unsaved again.
  server->stop();
  view->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!view->settingsInFlight(), 20000);
  EXPECT_FALSE(view->resultIsGood());
  EXPECT_FALSE(view->result().empty());
  EXPECT_EQ(view->resultLabel()->palette().color(QPalette::WindowText), brandPeach());
  EXPECT_EQ(view->nameField()->text(), "Pantry");
  EXPECT_EQ(model->board(board.id)->name, "Kitchen");
  EXPECT_TRUE(view->hasUnsavedEdits());
  saveScreenshot(delegate->settingsWindow(), "settings-push-failed");
  server->restart();
}

TEST_F(SettingsWindow, SaveOfARemovedBoardSaysSoAndABlankFormCannotSave) {
  const BoardConfig board = readyBoard("Kitchen");
  const BoardConfig garden = readyBoard("Garden");
  storeBoards({board, garden});
  SettingsView* view = open(board.id);
  typeInto(view->nameField(), "Pantry");
  model->removeBoard(board.id);  // elsewhere: the store's list change selects another board
  EXPECT_EQ(view->selected(), std::optional<Uuid>(garden.id));
  view->selectBoard(board.id);  // a form still on the vanished board: a blank one
  view->saveDraft();
  EXPECT_EQ(view->result(), "This board was removed.");
  EXPECT_FALSE(view->resultIsGood());

  // Boards are stored but none is selected: empty fields, nothing to save or test, the default server.
  view->selectBoard(std::nullopt);
  EXPECT_EQ(view->nameField()->text(), "");
  EXPECT_FALSE(view->saveButton()->isEnabled());
  EXPECT_FALSE(view->nameField()->isEnabled());
  EXPECT_FALSE(view->reactionsField()->isEnabled());
  EXPECT_FALSE(view->testButton()->isEnabled());
  EXPECT_FALSE(view->statusLabel()->isVisible());
  EXPECT_EQ(view->livesOnLabel()->text(), qs(ServerConfig::defaultServer().displayHost() + " \u00B7 \u2014"));
  typeInto(view->authorField(), "Bo");
  QTest::keyClick(view->authorField(), Qt::Key_Return);
  EXPECT_TRUE(view->result().empty()) << "Return does nothing while Save is disabled";
}

TEST_F(SettingsWindow, RemovingABoardClosesItsWindowForgetsItAndLeavesTheServer) {
  const BoardConfig kitchen = readyBoard("Kitchen");
  const BoardConfig garden = readyBoard("Garden");
  storeBoards({kitchen, garden});
  SettingsView* view = open(garden.id);
  delegate->openEditor(garden.id, std::nullopt);
  ASSERT_TRUE(editorOf(garden.id));
  QTRY_VERIFY_WITH_TIMEOUT(store->boardDataIDs().contains(garden.id), 10000);

  // The row menu offers an invite only for a ready board; "Remove" asks first.
  std::unique_ptr<QMenu> menu(view->boardContextMenu(garden.id));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Invite somebody\u2026");
  EXPECT_EQ(menu->actions()[1]->text(), "Remove");
  menu->actions()[1]->trigger();
  ConfirmDialog* dialog = view->removeDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(view->askingToRemove(), std::optional<Uuid>(garden.id));
  EXPECT_EQ(dialog->titleLabel()->text(), "Remove Garden?");
  EXPECT_EQ(dialog->messageLabel()->text(),
            "This computer leaves the board and forgets its keys. Nobody else is affected and nothing they wrote is "
            "deleted — but coming back takes a new invite.");
  ASSERT_EQ(dialog->buttons().size(), 2u);
  EXPECT_EQ(dialog->buttons()[0]->objectName(), "Remove");
  EXPECT_EQ(dialog->buttons()[1]->objectName(), "Cancel");
  EXPECT_EQ(dialog->escapeButton(), dialog->buttons()[1]);
  saveScreenshot(dialog, "settings-remove-dialog");

  // Escape is Cancel: nothing removed.
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTRY_VERIFY(!view->removeDialog());
  EXPECT_FALSE(view->askingToRemove());
  EXPECT_TRUE(model->board(garden.id));

  ConfirmDialog::setNextAnswer("Remove");
  view->removeButton()->click();
  QTRY_VERIFY(!model->board(garden.id));
  EXPECT_FALSE(view->askingToRemove());
  EXPECT_EQ(view->selected(), std::optional<Uuid>(kitchen.id));
  EXPECT_FALSE(rowOf(view, garden.id));
  QTRY_VERIFY(!editorOf(garden.id));
  model->diskQueue().waitUntilIdle();
  EXPECT_FALSE(store->boardDataIDs().contains(garden.id));
  for (const auto& b : store->loadBoards().records) EXPECT_NE(b.id, garden.id);
  // This device is off the board on the server: reading it is refused.
  QTRY_VERIFY_WITH_TIMEOUT(([&] {
                             try {
                               serverTestSummary(*store, garden);
                               return false;
                             } catch (...) {
                               return true;
                             }
                           }()),
                           10000);
}

// Removing the board on the form, whatever its place in the list, puts the first remaining board on the form.
TEST_F(SettingsWindow, RemovingTheBoardOnTheFormSelectsTheFirstRemainingBoard) {
  SettingsView* view = open();
  struct Case {
    const char* what;
    int boards;
    int removed;
  };
  const Case cases[] = {
      {"first of three", 3, 0}, {"middle of three", 3, 1}, {"last of three", 3, 2},
      {"second of four", 4, 1}, {"third of four", 4, 2},   {"last of four", 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BoardConfig> previous = model->boards.get();
    for (const BoardConfig& old : previous) model->removeBoard(old.id);
    std::vector<BoardConfig> boards;
    for (int i = 0; i < c.boards; ++i) {
      boards.push_back(readyBoard("Board " + std::to_string(i + 1)));
      model->upsertBoard(boards.back());
    }
    const Uuid removed = boards[std::size_t(c.removed)].id;
    clickRow(view, removed);
    ASSERT_EQ(view->selected(), std::optional<Uuid>(removed));
    ConfirmDialog::setNextAnswer("Remove");
    view->removeButton()->click();
    QTRY_VERIFY(!model->board(removed));
    const Uuid first = boards[c.removed == 0 ? 1 : 0].id;
    EXPECT_EQ(view->selected(), std::optional<Uuid>(first));
    EXPECT_EQ(view->draft().id, first);
    EXPECT_TRUE(rowOf(view, first)->isSelected());
  }
}

// A right-click on a row opens that row's menu and changes nothing else: not the selection, not the form, and no
// question about unsaved edits.
TEST_F(SettingsWindow, ARightClickOpensTheRowMenuAndLeavesTheSelectionAlone) {
  const BoardConfig kitchen = readyBoard("Kitchen");
  const BoardConfig garden = readyBoard("Garden");
  BoardConfig waiting = readyBoard("Shed");
  waiting.boardID = Uuid::random().lowercase();  // a board the server has not approved
  waiting.approved = false;
  storeBoards({kitchen, garden, waiting});
  SettingsView* view = open(kitchen.id);
  struct Case {
    const char* what;
    QString edit;  // typed into Name first; empty: none
    Uuid row;
    QStringList items;
  };
  const Case cases[] = {
      {"another row, no edits", "", garden.id, {"Invite somebody\u2026", "Remove"}},
      {"another row, unsaved name", "Pantry", garden.id, {"Invite somebody\u2026", "Remove"}},
      {"a waiting row, unsaved name", "Larder", waiting.id, {"Remove"}},
      {"the selected row, unsaved name", "Scullery", kitchen.id, {"Invite somebody\u2026", "Remove"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->selectBoard(kitchen.id);
    if (!c.edit.isEmpty()) typeInto(view->nameField(), c.edit);
    QListWidget* list = view->boardList();
    const QPoint at = list->visualItemRect(rowOf(view, c.row)).center();
    // As the window system delivers it: the button's press and release, and the menu request.
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &request);
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    for (QMenu* candidate : view->findChildren<QMenu*>())
      if (candidate->isVisible()) menu = candidate;
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction* action : menu->actions()) items << action->text();
    EXPECT_EQ(items, c.items);

    EXPECT_EQ(view->selected(), std::optional<Uuid>(kitchen.id));
    EXPECT_EQ(view->draft().id, kitchen.id);
    EXPECT_TRUE(rowOf(view, kitchen.id)->isSelected());
    if (c.row != kitchen.id) {
      EXPECT_FALSE(rowOf(view, c.row)->isSelected());
    }
    EXPECT_FALSE(view->unsavedDialog());
    EXPECT_FALSE(view->askingAboutUnsaved());
    EXPECT_EQ(view->nameField()->text(), c.edit.isEmpty() ? QStringLiteral("Kitchen") : c.edit);

    // The menu acts on its own row.
    menu->actions().back()->trigger();
    menu->close();
    EXPECT_EQ(view->askingToRemove(), std::optional<Uuid>(c.row));
    ASSERT_TRUE(view->removeDialog());
    view->removeDialog()->reject();
    QTRY_VERIFY(!view->removeDialog());
    EXPECT_FALSE(view->askingToRemove());
    EXPECT_TRUE(model->board(c.row));
  }
  saveScreenshot(delegate->settingsWindow(), "settings-after-row-menu");
}

TEST_F(SettingsWindow, ServerTestShowsTheSummaryOrTheError) {
  const BoardConfig board = readyBoard("Kitchen");
  test::ServerProcess own({"--auto-approve"});
  const BoardConfig elsewhere = test::createTestBoard(*store, own.baseURL(), "Cy");
  storeBoards({board, elsewhere});
  SettingsView* view = open(board.id);

  view->testButton()->click();
  EXPECT_TRUE(view->testing());
  EXPECT_EQ(view->testButton()->text(), "Testing\u2026");
  EXPECT_FALSE(view->testButton()->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!view->testing(), 15000);
  const ServerConfig suiteServer = ServerConfig::resolveServer(board.server, *store);
  EXPECT_EQ(view->result(), suiteServer.displayHost() + ": 0 notes \u00B7 signing as Ann");
  EXPECT_TRUE(view->resultIsGood());
  EXPECT_EQ(view->resultLabel()->text(), qs(view->result()));
  EXPECT_EQ(view->testButton()->text(), "Test");

  own.stop();
  view->selectBoard(elsewhere.id);
  view->testButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!view->testing(), 20000);
  EXPECT_FALSE(view->resultIsGood());
  EXPECT_FALSE(view->result().empty());
  EXPECT_EQ(view->resultLabel()->palette().color(QPalette::WindowText), brandPeach());
  saveScreenshot(delegate->settingsWindow(), "settings-server-test-failed");
}

TEST_F(SettingsWindow, TheWindowAsAPersonSeesIt) {
  BoardConfig kitchen = readyBoard("Kitchen <b>&</b> Co", "Ann", std::vector<std::string>{"👍", "❤️", "😂", "🎉"});
  kitchen.muted = std::vector<std::string>{"Bob", "Cy <i>"};
  const BoardConfig garden = readyBoard("Garden", "");
  BoardConfig waiting;
  waiting.name = "Shed";
  waiting.author = "Ann";
  waiting.setKeys(test::freshBoardKeys());
  waiting.boardID = Uuid::random().lowercase();
  waiting.server = kitchen.server;
  waiting.approved = false;
  storeBoards({kitchen, garden, waiting});
  SettingsView* view = open(kitchen.id);
  EXPECT_EQ(rowOf(view, kitchen.id)->data(Qt::AccessibleTextRole).toString(),
            qs("Kitchen <b>&</b> Co\n" + ServerConfig::resolveServer(kitchen.server, *store).displayHost()));
  EXPECT_TRUE(view->hiddenRow()->isVisible());
  EXPECT_EQ(view->livesOnLabel()->text(),
            qs(ServerConfig::resolveServer(kitchen.server, *store).displayHost() + " \u00B7 " +
               *boardUUID(*kitchen.boardID)));
  view->testButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!view->testing(), 15000);
  saveScreenshot(delegate->settingsWindow(), "settings-several-boards");
  EXPECT_TRUE(test::readsWell(*view->saveButton()));

  // A waiting board: only the author can change; the status row says why.
  clickRow(view, waiting.id);
  ASSERT_EQ(view->selected(), std::optional<Uuid>(waiting.id));
  EXPECT_FALSE(view->nameField()->isEnabled());
  EXPECT_FALSE(view->reactionsField()->isEnabled());
  EXPECT_FALSE(view->testButton()->isEnabled());
  EXPECT_TRUE(view->saveButton()->isEnabled());
  EXPECT_TRUE(view->statusLabel()->isVisible());
  EXPECT_FALSE(view->inviteButton()->isEnabled());
  EXPECT_TRUE(view->removeButton()->isEnabled());
  std::unique_ptr<QMenu> menu(view->boardContextMenu(waiting.id));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Remove");
  saveScreenshot(delegate->settingsWindow(), "settings-waiting-board");

  // The unsaved-changes dialog as it asks.
  clickRow(view, garden.id);
  typeInto(view->nameField(), "Garden & Yard");
  clickRow(view, kitchen.id);
  ConfirmDialog* dialog = view->unsavedDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->titleLabel()->text(), "Save your changes to Garden & Yard?");
  EXPECT_EQ(dialog->messageLabel()->text(),
            "This board has edits you have not saved. Switching to another one throws them away.");
  ASSERT_EQ(dialog->buttons().size(), 3u);
  EXPECT_EQ(dialog->buttons()[0]->objectName(), "Save");
  EXPECT_EQ(dialog->buttons()[0]->text(), "Save");
  EXPECT_EQ(dialog->buttons()[1]->text(), "Discard Changes");
  EXPECT_EQ(dialog->buttons()[2]->text(), "Cancel");
  EXPECT_EQ(dialog->defaultButton(), dialog->buttons()[0]);
  EXPECT_EQ(dialog->escapeButton(), dialog->buttons()[2]);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  saveScreenshot(dialog, "settings-unsaved-dialog");
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTRY_VERIFY(!view->askingAboutUnsaved());
  EXPECT_EQ(view->selected(), std::optional<Uuid>(garden.id));
  EXPECT_EQ(view->nameField()->text(), "Garden & Yard");

  // The support link opens the support page.
  view->supportButton()->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), supportLink());
}

}  // namespace
}  // namespace vosperine::ui
