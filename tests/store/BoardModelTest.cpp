/*
 * Runs a BoardModel on a test device and checks both what the model holds in memory and what it
 * leaves in the store. Tests change the model through its public calls, or through
 * BoardModelTestSeam where a status, a poll result or new content has to be supplied by hand.
 * Saving the boards and publishing snapshots finish after the call that caused them, so checks on
 * those files come after device.saved() or device.written(). Tests that depend on intervals set
 * the platform clock and advance it instead of waiting, while reload requests and file
 * replacements are counted to show when work is skipped.
 */
#include <gtest/gtest.h>

#include "support/TestBoards.h"
#include "support/BoardModelTestSeam.h"

#include <filesystem>

#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "core/SecretStore.h"
#include "store/BoardModel.h"
#include "support/FileReplacements.h"
#include "support/FullDisk.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;

namespace {

// Builds a board with fresh keys and a random boardID, so boards with the same name and author
// still differ. Approval is off unless asked for, which leaves the board waiting for the server.
BoardConfig keyedBoard(std::string name, std::string author, bool approved = false) {
  BoardConfig board;
  board.name = std::move(name);
  board.author = std::move(author);
  board.setKeys(test::freshBoardKeys());
  board.boardID = Uuid::random().lowercase();
  board.approved = approved;
  return board;
}

// Reads the stored bytes directly, past the model, and gives nothing when there is no such item.
std::optional<Bytes> item(const Device& d, const std::string& name) { return d.store->readShared(name); }

// The random last field keeps two notes apart even when author, text and time are equal.
NoteRecord note(std::string name, std::string text, std::int64_t at) {
  return {"n", std::move(name), std::move(text), at, base64urlEncode(randomBytes(16))};
}

class BoardModelTest : public ::testing::Test {
 protected:
  // The clock is shared by the whole process, so a time set in one test would otherwise carry over
  // into the next.
  void TearDown() override { platform::Clock::reset(); }
  Device device;
};

}  // namespace

// A board that lacks one of its keys is dropped while loading, and everything stored under its id
// goes with it.
TEST_F(BoardModelTest, LoadDropsBoardsWhoseKeysDoNotDerive) {
  BoardConfig good = keyedBoard("Good", "Ann");
  BoardConfig bad = keyedBoard("Bad", "Ann");
  bad.symk.reset();
  ASSERT_TRUE(device.store->saveBoards({good, bad}));
  // Leaves one trace in each place that the cleanup has to reach: the cached content, the snapshot
  // and the selection in the shared defaults.
  device.store->saveContent(BoardContent{}, bad.id);
  device.store->writeShared(bytesOf("{}"), "snapshot." + bad.id.text());
  device.store->sharedDefaults().setData("selection." + bad.id.text(), bytesOf("Ann"));

  device.open();
  device.saved();
  EXPECT_EQ(device.model->retiredBoards(), 1);
  ASSERT_EQ(device.model->boards.get().size(), 1u);
  EXPECT_EQ(device.model->boards.get()[0].id, good.id);
  // The shortened list must also reach the store, or the bad board would be found again at the
  // next load.
  EXPECT_EQ(device.store->loadBoards().records.size(), 1u);
  EXPECT_FALSE(item(device, "content." + bad.id.text()));
  EXPECT_FALSE(item(device, "snapshot." + bad.id.text()));
  EXPECT_FALSE(device.store->sharedDefaults().data("selection." + bad.id.text()));
}

// The counterpart of the test above: there a key is absent and the board goes, here a key is
// present but reading it fails. A read failure may pass, so it must not cost the user a board.
TEST_F(BoardModelTest, LoadLosesNothingWhenTheKeysCannotBeRead) {
  const BoardConfig a = keyedBoard("A", "Ann"), b = keyedBoard("B", "Ann");
  ASSERT_TRUE(device.store->saveBoards({a, b}));
  device.store->saveContent(BoardContent{}, b.id);
  // Keeps the raw bytes, so that even a rewrite of the list with other contents would show.
  const auto before = item(device, "boards");
  // One of b's key entries turns unreadable (a folder where its file was).
  const auto secrets = device.store->secretStore();
  // Looks for the id in both spellings and takes the first match. Directory order is unspecified,
  // so which of b's entries is hit may vary, and the test must hold for whichever it is.
  const auto entry = secrets.folder() / [&] {
    for (const auto& e : std::filesystem::directory_iterator(secrets.folder()))
      if (e.path().filename().string().find(b.id.text()) != std::string::npos ||
          e.path().filename().string().find(b.id.lowercase()) != std::string::npos)
        return e.path().filename();
    return std::filesystem::path();
  }();
  // Without a match the lambda returns an empty path and entry would name the secrets folder
  // itself, so stop before removing anything.
  ASSERT_FALSE(entry.filename().empty());
  std::filesystem::remove(entry);
  // A folder under the same name makes the entry exist while reading it as a file fails.
  std::filesystem::create_directory(entry);

  device.open();
  EXPECT_EQ(device.model->retiredBoards(), 0);
  EXPECT_EQ(device.model->boards.get().size(), 2u);
  EXPECT_EQ(item(device, "boards"), before);
  // The cached content of the affected board survives too.
  EXPECT_TRUE(item(device, "content." + b.id.text()));
}

// Content whose board is not in the stored list is deleted on load, while an expired invite is
// just left out of memory.
TEST_F(BoardModelTest, LoadSweepsLeftoversAndExpiredInvites) {
  const Uuid gone = Uuid::random();
  device.store->saveContent(BoardContent{}, gone);
  const BoardConfig board = keyedBoard("A", "Ann");
  device.store->saveBoards({board});
  const Date now = Date::now();
  // Both invites belong to a board that exists, so the expiry alone decides: one ended a second
  // ago, the other has 600 s left.
  device.store->saveInvites({{"old", board.id, "l", now.addingSeconds(-1)}, {"new", board.id, "l", now.addingSeconds(600)}});
  device.open();
  EXPECT_FALSE(item(device, "content." + gone.text()));
  ASSERT_EQ(device.model->openInvites.get().size(), 1u);
  EXPECT_EQ(device.model->openInvites.get()[0].invite, "new");
  EXPECT_EQ(device.store->loadInvites().records.size(), 2u);  // rewritten only by the next save
}

// Upserting trims spaces and tabs from name and author, fills in the default server, and remembers
// the name under which the author's note may still stand.
TEST_F(BoardModelTest, UpsertTrimsAndTracksTheStaleAuthor) {
  auto& model = *device.model;
  BoardConfig board = keyedBoard(" \tTeam\t ", "  Ann ");
  const auto reloads = device.reloads->requestCount();
  model.upsertBoard(board);
  device.saved();
  EXPECT_EQ(device.reloads->requestCount(), reloads + 2);  // the new snapshot's notes, and the upsert itself
  auto stored = *model.board(board.id);
  EXPECT_EQ(stored.name, "Team");
  EXPECT_EQ(stored.author, "Ann");
  EXPECT_EQ(stored.server, ServerConfig::defaultServerID);

  struct Step {
    std::string author;
    std::optional<std::string> stale;
  };
  // The stale author is the first name that was replaced, not the latest. Ann to Bo records Ann,
  // Bo to Cy still keeps Ann, and going back to Ann clears it.
  const Step steps[] = {{"Bo", "Ann"}, {"Cy", "Ann"}, {"Ann", std::nullopt}};
  for (const auto& step : steps) {
    // Starts from the model's copy, which carries the stale author set by the step before.
    BoardConfig changed = *model.board(board.id);
    changed.author = step.author;
    model.upsertBoard(changed);
    EXPECT_EQ(model.board(board.id)->staleAuthor, step.stale) << step.author;
  }
  // A first name after none leaves nothing to blank.
  BoardConfig unnamed = keyedBoard("Other", "");
  model.upsertBoard(unnamed);
  unnamed.author = "Dee";
  model.upsertBoard(unnamed);
  EXPECT_FALSE(model.board(unnamed.id)->staleAuthor);
}

TEST_F(BoardModelTest, UpsertKeepsTheStateOfAKnownBoard) {
  auto& model = *device.model;
  const BoardConfig board = keyedBoard("Team", "Ann");
  BoardContent cached;
  cached.notes["slot"] = note("Bo", "cached", 1000);
  // The cache has to be there before the upsert, because that is when the state of a new board is
  // built from it.
  device.store->saveContent(cached, board.id);
  model.upsertBoard(board);
  EXPECT_EQ(model.state(board.id).notes.size(), 1u);  // built from the cache
  // Gives the state a status and a heard mark that the cache does not hold, so a state rebuilt by
  // the second upsert would differ from before.
  BoardModelTestSeam::setStatus(model, board.id, WatchStatus::broken("down"));
  BoardModelTestSeam::markHeard(model, board.id);
  const BoardState before = model.state(board.id);
  BoardConfig renamed = board;
  renamed.name = "Other";
  model.upsertBoard(renamed);
  EXPECT_EQ(model.state(board.id), before);
}

// Widgets are asked to reload when the notes change, or when 300 s have passed since the last
// reload; other publications leave them alone.
TEST_F(BoardModelTest, SnapshotsAndTheirReloadRule) {
  auto& model = *device.model;
  // A set clock makes the intervals below exact, however long the test takes.
  platform::Clock::setWallSecondsSince1970(1.8e9);
  // Approved, because a waiting board would show its own message in place of the connection
  // problem.
  BoardConfig board = keyedBoard("Team", "Ann", true);
  model.upsertBoard(board);
  BoardModelTestSeam::setStatus(model, board.id, WatchStatus::broken("Can't connect: refused"));
  const auto readSnapshot = [&] {
    return BoardSnapshot::fromJson(json::parse(textOf(*item(device, "snapshot." + board.id.text()))));
  };
  BoardModelTestSeam::publishSnapshot(model, board.id);
  device.written();
  EXPECT_EQ(readSnapshot().problem, "Can't connect: refused");
  EXPECT_FALSE(readSnapshot().live);

  const auto count = device.reloads->requestCount();
  platform::Clock::advance(std::chrono::seconds(10));
  BoardModelTestSeam::publishSnapshot(model, board.id);
  device.written();
  EXPECT_EQ(device.reloads->requestCount(), count);
  // The interval runs from the last reload, not the last publication: 10 + 291 = 301 s is past the
  // limit, whereas counting from the publication at 10 s would give 291 s and no reload.
  platform::Clock::advance(std::chrono::seconds(291));
  BoardModelTestSeam::publishSnapshot(model, board.id);
  device.written();
  EXPECT_EQ(device.reloads->requestCount(), count + 1);  // 301 s after the last reload
  BoardContent content;
  content.notes["s"] = note("Bo", "hello", 5);
  BoardModelTestSeam::setContent(model, board.id, content);
  // No time has passed since the reload above, so the new note alone causes this one.
  BoardModelTestSeam::publishSnapshot(model, board.id);
  device.written();
  EXPECT_EQ(device.reloads->requestCount(), count + 2);  // the notes changed
  EXPECT_EQ(readSnapshot().notes.size(), 1u);

  // Hidden authors are left out, and a waiting board says so whatever its status.
  model.muteAuthor("Bo", true, board.id);
  // Muting publishes by itself, with no call through the seam.
  device.written();
  EXPECT_TRUE(readSnapshot().notes.empty());
  board = *model.board(board.id);
  board.approved = false;
  // The status is still the broken connection, yet the snapshot has to name the missing approval.
  model.upsertBoard(board);
  device.written();
  EXPECT_EQ(readSnapshot().problem, "Waiting for the server to approve this board.");
}

// Follows the number of times the snapshot file is replaced, because a poll that finds nothing new
// should cost no write.
TEST_F(BoardModelTest, ASnapshotIsWrittenOncePerChange) {
  auto& model = *device.model;
  platform::Clock::setWallSecondsSince1970(1.8e9);
  const BoardConfig board = keyedBoard("Team", "Ann");  // waiting: no watcher reports besides the test's
  const std::string name = "snapshot." + board.id.text();
  // Set up before the board is added, so that the first write is counted as well.
  test::FileReplacements writes(device.store->sharedFileURL(name)->parent_path());
  const auto stored = [&] { return BoardSnapshot::fromJson(json::parse(textOf(*item(device, name)))); };
  int stateChanges = 0;
  const auto watch = model.states.subscribe([&](const auto&) { ++stateChanges; });
  model.upsertBoard(board);
  BoardModelTestSeam::statusAction(model, board.id, WatchStatus::live());
  device.written();
  // One write for the added board and one for its status turning live.
  ASSERT_EQ(writes.count(name), 2);
  // Reads the file again at each call, so it gives the sync time stored at that moment.
  const auto firstSync = [&] { return stored().syncedAt; };

  // Polls that find the board unchanged: heard, then live again. One change of the state each, nothing written.
  const Date firstPoll = Date::now();
  for (int poll = 0; poll < 4; ++poll) {
    const int before = stateChanges;
    BoardModelTestSeam::heardAction(model, board.id);
    BoardModelTestSeam::statusAction(model, board.id, WatchStatus::live());
    // Hearing from the server and going live again are to reach subscribers as one change, not
    // two.
    EXPECT_EQ(stateChanges, before + 1);
    // Four rounds of 60 s make 240 s, still short of the 300 s after which a reload is due.
    platform::Clock::advance(std::chrono::seconds(60));
  }
  device.written();
  EXPECT_EQ(writes.count(name), 2);
  // The polls moved the sync time in the model, but the stored snapshot still has none.
  EXPECT_FALSE(firstSync());

  // Once the widgets are due a reload (300 s after the last), the sync time goes with it: written once.
  platform::Clock::advance(std::chrono::seconds(61));
  // Taken at 240 + 61 = 301 s, just before the poll that is expected to bring the reload.
  const auto reloads = device.reloads->requestCount();
  BoardModelTestSeam::heardAction(model, board.id);
  BoardModelTestSeam::statusAction(model, board.id, WatchStatus::live());
  device.written();
  EXPECT_EQ(writes.count(name), 3);
  EXPECT_EQ(device.reloads->requestCount(), reloads + 1);
  EXPECT_EQ(stored().syncedAt, model.state(board.id).lastSync);
  // The first poll came at 0 s and this one at 301 s, so the stored time is from this poll and not
  // an earlier one.
  EXPECT_GT(stored().syncedAt->secondsSince(firstPoll), 300);

  // A poll that brings new notes: written once, with them.
  BoardContent content;
  content.notes["s"] = note("Bo", "hello", 5);
  BoardModelTestSeam::heardAction(model, board.id);
  // Content arrives between the heard mark and the live status, as part of one poll, and the three
  // together may add just one write: from 3 to 4.
  BoardModelTestSeam::contentAction(model, board.id, content);
  BoardModelTestSeam::statusAction(model, board.id, WatchStatus::live());
  device.written();
  EXPECT_EQ(writes.count(name), 4);
  EXPECT_EQ(stored().notes.size(), 1u);

  // A write that fails is made again at the next publication, though the snapshot did not change since.
  {
    const test::FullDisk full;
    BoardModelTestSeam::statusAction(model, board.id, WatchStatus::broken("Can't connect: refused"));
    // Waits inside the block, so that the write is tried while the disk is still full.
    device.saved();
  }
  EXPECT_EQ(writes.count(name), 4);
  // The file still holds the snapshot from before the failure.
  EXPECT_TRUE(stored().live);
  // Nothing changed since the failed attempt. If the model had counted that snapshot as written,
  // it would skip this one and the file would stay out of date.
  BoardModelTestSeam::publishSnapshot(model, board.id);
  device.written();
  EXPECT_EQ(writes.count(name), 5);
  EXPECT_FALSE(stored().live);
  // The board was never approved, so the waiting message replaces the refused connection.
  EXPECT_EQ(stored().problem, "Waiting for the server to approve this board.");
}

// Settings from the server are saved when they change the board, but widgets reload for a changed
// name and not for a changed emoji list.
TEST_F(BoardModelTest, ApplySettings) {
  auto& model = *device.model;
  BoardConfig board = keyedBoard("Team", "Ann");
  model.upsertBoard(board);
  device.saved();
  const auto reloads = device.reloads->requestCount();
  BoardModelTestSeam::applySettings(model, board.id, SettingsRecord{"s", "Team", {"\U0001F44D"}, 1});  // same name, no list of its own
  device.saved();
  EXPECT_EQ(model.board(board.id)->emoji, std::vector<std::string>{"\U0001F44D"});
  EXPECT_EQ(device.store->loadBoards().records[0].emoji, std::vector<std::string>{"\U0001F44D"});
  EXPECT_EQ(device.reloads->requestCount(), reloads);

  // With the file gone, any save would bring it back, which makes an unneeded one visible.
  std::filesystem::remove(*device.store->sharedFileURL("boards"));
  BoardModelTestSeam::applySettings(model, board.id, SettingsRecord{"s", "Team", {"\U0001F44D"}, 2});  // nothing changes, nothing saved
  device.saved();
  EXPECT_FALSE(item(device, "boards"));
  // An empty name is taken over as it is and counts as a change, so it brings the one reload
  // expected here.
  BoardModelTestSeam::applySettings(model, board.id, SettingsRecord{"s", "", {"\U0001F44D"}, 3});
  device.saved();
  EXPECT_EQ(model.board(board.id)->name, "");
  EXPECT_EQ(device.reloads->requestCount(), reloads + 1);
  // Neither missing settings nor settings for an unknown board may change anything or ask for a
  // reload.
  BoardModelTestSeam::applySettings(model, board.id, std::nullopt);
  BoardModelTestSeam::applySettings(model, Uuid::random(), SettingsRecord{"s", "x", {}, 4});
  device.saved();
  EXPECT_EQ(device.reloads->requestCount(), reloads + 1);
}

// Removing a board clears its state, asks, invites, snapshot and selection, and leaves those of
// the other board.
TEST_F(BoardModelTest, RemoveBoard) {
  auto& model = *device.model;
  const BoardConfig board = keyedBoard("Team", "Ann"), other = keyedBoard("Other", "Ann");
  model.upsertBoard(board);
  model.upsertBoard(other);
  BoardModelTestSeam::set(model.asks, {{"i1", board.id, "a-b-c-d", "dev", {}}, {"i2", other.id, "a-b-c-d", "dev", {}}});
  BoardModelTestSeam::saveOpenInvites(model, {{"i1", board.id, "l", Date::now().addingSeconds(60)},
                         {"i2", other.id, "l", Date::now().addingSeconds(60)}});
  // This join names the removed board's boardID, yet it stays: pending joins are not cleared along
  // with a board.
  BoardModelTestSeam::set(model.joins, {PendingJoin{"j", board.boardID.value(), ServerConfig::defaultServerID, "l", "", "p", Date::now(),
                               std::nullopt, std::nullopt}});
  device.store->sharedDefaults().setData("selection." + board.id.text(), bytesOf("Ann"));

  // The outer optional tells whether the completion has run, the inner one carries its error. A
  // success is therefore an outer value that holds nullopt.
  std::optional<std::optional<std::string>> removed;
  model.removeBoard(board.id, [&](std::optional<std::string> error) { removed = error; });
  // The board leaves memory at once, while the completion waits for the store.
  EXPECT_FALSE(model.board(board.id));
  EXPECT_FALSE(removed) << "reported once the list without it is stored";
  device.saved();
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::nullopt);
  EXPECT_EQ(model.states.get().count(board.id), 0u);
  ASSERT_EQ(model.asks.get().size(), 1u);
  EXPECT_EQ(model.asks.get()[0].invite, "i2");
  ASSERT_EQ(device.store->loadInvites().records.size(), 1u);
  EXPECT_EQ(model.joins.get().size(), 1u);
  EXPECT_FALSE(item(device, "snapshot." + board.id.text()));
  EXPECT_FALSE(device.store->sharedDefaults().data("selection." + board.id.text()));
  EXPECT_EQ(device.store->loadBoards().records.size(), 1u);
  model.removeBoard(board.id);  // nothing left to do

  // Reports and finished jobs for the removed board bring nothing back.
  BoardModelTestSeam::markHeard(model, board.id);
  BoardModelTestSeam::setStatus(model, board.id, WatchStatus::live());
  BoardModelTestSeam::publishSnapshot(model, board.id);
  device.saved();
  // A late report must not create a state for a board that is gone, nor write its snapshot again.
  EXPECT_EQ(model.states.get().count(board.id), 0u);
  EXPECT_FALSE(item(device, "snapshot." + board.id.text()));
}

TEST_F(BoardModelTest, LookupsAndSuggestions) {
  auto& model = *device.model;
  // Ann appears twice and one author is empty: suggestions list a name once and leave out the
  // empty one.
  for (const char* author : {"Ann", "Bo", "Ann", ""}) model.upsertBoard(keyedBoard("b", author));
  EXPECT_EQ(model.authorSuggestions(), (std::vector<std::string>{"Ann", "Bo"}));
  // Opening again loads the boards from the store, so the lookups below work on what was read
  // back.
  device.open();
  auto& fresh = *device.model;
  EXPECT_EQ(fresh.boards.get().size(), 4u);
  for (const auto& b : fresh.boards.get()) fresh.removeBoard(b.id);
  fresh.upsertBoard(keyedBoard("b", "bo"));
  fresh.upsertBoard(keyedBoard("b", "Bo"));
  // Names that differ in case count as different, and the capital sorts first although bo was
  // added before Bo.
  EXPECT_EQ(fresh.authorSuggestions(), (std::vector<std::string>{"Bo", "bo"}));

  // An unknown id yields a default state, so callers need no check of their own.
  EXPECT_EQ(fresh.state(Uuid::random()), BoardState{});
  EXPECT_TRUE(fresh.visibleNotes(std::nullopt).empty());
  const BoardConfig board = fresh.boards.get()[0];
  BoardContent content;
  content.notes["a"] = note("Ann", "one", 1);
  content.notes["b"] = note("Cy", "two", 2);
  BoardModelTestSeam::setContent(fresh, board.id, content);
  fresh.muteAuthor("Cy", true, board.id);
  ASSERT_EQ(fresh.visibleNotes(board.id).size(), 1u);
  EXPECT_EQ(fresh.visibleNotes(board.id)[0].author, "Ann");
  // Muting filters what visibleNotes returns; the state keeps both notes, so the author can be
  // shown again.
  EXPECT_EQ(fresh.state(board.id).notes.size(), 2u);
}

TEST_F(BoardModelTest, CompletionsForBoardsThatAreNotHere) {
  auto& model = *device.model;
  std::vector<std::optional<std::string>> answers;
  const Uuid unknown = Uuid::random();
  // An unknown board is turned down before any job starts, which is why the answers are there
  // without waiting.
  model.post("hi", unknown, [&](std::optional<std::string> text) { answers.push_back(text); });
  model.react("\U0001F44D", BoardNote{}, unknown, [&](std::optional<std::string> text) { answers.push_back(text); });
  ASSERT_EQ(answers.size(), 2u);  // at once, before returning
  for (const auto& text : answers) EXPECT_EQ(text, "This board is not set up on this device");

  // A job that fails leaves no flag behind: the post's saving state ends with its error.
  BoardConfig broken = keyedBoard("b", "Ann");
  // The board is known to the model but its key cannot be decoded, so the post passes the lookup
  // and fails later, inside its job.
  broken.symk = "not base64!";
  model.upsertBoard(broken);
  std::optional<std::optional<std::string>> result;
  model.post("hi", broken.id, [&](std::optional<std::string> text) { result = text; });
  // The flag is up as soon as post() returns, before the job has reported.
  EXPECT_TRUE(model.state(broken.id).isSaving);
  device.until([&] { return result.has_value(); });
  EXPECT_EQ(*result, "This board is not set up on this device");
  EXPECT_FALSE(model.state(broken.id).isSaving);
  EXPECT_EQ(model.state(broken.id).lastError, "This board is not set up on this device");
}

// A pending join counts towards its server like a board does. The custom server has one of each,
// which makes 2.
TEST_F(BoardModelTest, TheStoreReportsWhichServersAreInUse) {
  auto& model = *device.model;
  const Uuid custom = Uuid::random();
  BoardConfig onDefault = keyedBoard("a", "Ann");
  BoardConfig onCustom = keyedBoard("b", "Ann");
  onCustom.server = custom;
  model.upsertBoard(onDefault);
  model.upsertBoard(onCustom);
  BoardModelTestSeam::set(model.joins, {PendingJoin{"j", "b", custom, "l", "", "p", Date::now(), std::nullopt, std::nullopt}});
  EXPECT_EQ(boardsOnServer(ServerConfig::defaultServerID, model.serverUsage()), 1u);
  EXPECT_EQ(boardsOnServer(custom, model.serverUsage()), 2u);
  EXPECT_EQ(boardsOnServer(ServerConfig::secondServerID, model.serverUsage()), 0u);
}

// Tells apart whether invites need polling at all and whether a check is due now. The argument of
// isInviteCheckDue is true while the app is active and false in the background.
TEST_F(BoardModelTest, InvitePollingRule) {
  auto& model = *device.model;
  const BoardConfig board = keyedBoard("Team", "Ann", true);
  model.upsertBoard(board);
  const Date now = Date::now();
  const OpenInvite fresh{"fresh", board.id, "l", now.addingSeconds(86200)};  // a day's life, 200 s of it gone
  // A day is 86400 s, so this invite is 86400 - 80000 = 6400 s old.
  const OpenInvite older{"older", board.id, "l", now.addingSeconds(80000)};
  const InviteAsk ask{"asked", board.id, "a-b-c-d", "dev", {}};
  // It expires as late as the fresh invite, so without the ask it would be due in the background
  // too.
  const OpenInvite asked{"asked", board.id, "l", now.addingSeconds(86200)};  // has an ask: the ask counts instead
  PendingJoin pending{"j", "b", ServerConfig::defaultServerID, "l", "", "p", now, std::nullopt, std::nullopt};
  PendingJoin spoiled = pending;
  // A problem ends the join: with it set there is nothing left to poll for.
  spoiled.problem = "This invite was declined, or it expired. Ask for a new one.";

  struct Case {
    const char* what;
    std::vector<OpenInvite> invites;
    std::vector<InviteAsk> asks;
    std::vector<PendingJoin> joins;
    bool needs, dueActive, dueInBackground;
  };
  // The older invite shows why the two questions are separate: it still needs polling, but at 6400
  // s no check is due at this moment.
  const std::vector<Case> cases = {
      {"nothing open", {}, {}, {}, false, false, false},
      {"a fresh invite", {fresh}, {}, {}, true, true, true},
      {"an older invite", {older}, {}, {}, true, false, false},
      {"an ask", {asked}, {ask}, {}, true, true, false},
      {"a pending join", {}, {}, {pending}, true, true, false},
      {"a join with a problem", {}, {}, {spoiled}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets all three lists, so nothing carries over from the one before.
    BoardModelTestSeam::set(model.openInvites, c.invites);
    BoardModelTestSeam::set(model.asks, c.asks);
    BoardModelTestSeam::set(model.joins, c.joins);
    EXPECT_EQ(model.needsInvitePolling(), c.needs);
    EXPECT_EQ(model.isInviteCheckDue(true), c.dueActive);
    EXPECT_EQ(model.isInviteCheckDue(false), c.dueInBackground);
  }
}

// The author is a local matter and is stored on the device even while the board waits for
// approval; name and emoji belong to the server's settings and go out once the board is ready.
TEST_F(BoardModelTest, SavingTheSettingsFormKeepsTheAuthorHereAndPushesOnlyReadyBoards) {
  auto& model = *device.model;
  const BoardConfig waiting = keyedBoard("Team", "Ann");  // not approved yet: no settings to push to
  model.upsertBoard(waiting);
  ASSERT_FALSE(model.board(waiting.id)->isReady());

  int pushes = 0;
  const BoardSettingsChange change{"Annie", "New", std::vector<std::string>{"\U0001F44D"}};
  std::optional<std::optional<std::string>> authorStored;
  // The first completion belongs to the push to the server, the second to storing the author here.
  const auto saved = model.saveSettingsDraft(
      waiting.id, change, [&](std::optional<std::string>) { ++pushes; },
      [&](std::optional<std::string> error) { authorStored = std::move(error); });
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->pushing);
  // The returned board already has the new author, before the store has confirmed it.
  EXPECT_EQ(saved->board.author, "Annie");
  EXPECT_EQ(saved->board.name, "Team");  // a name lives in the board's settings on the server
  EXPECT_EQ(model.board(waiting.id)->author, "Annie");
  device.saved();
  ASSERT_TRUE(authorStored);
  EXPECT_EQ(*authorStored, std::nullopt);
  EXPECT_EQ(device.store->loadBoards().records.at(0).author, "Annie");

  BoardSettingsChange author;
  author.author = "Bo";
  // An unknown board gives no result, so the caller can tell that nothing was saved.
  EXPECT_FALSE(model.saveSettingsDraft(Uuid::random(), author));
  // Runs what is still queued on the main queue, so that a late push would be counted before the
  // check.
  device.main->drain();
  EXPECT_EQ(pushes, 0);
}

// Servers are matched by id, and the list is read back right after each call, so these saves have
// to be finished when the call returns.
TEST_F(BoardModelTest, CustomServersAreSavedAndRemovedByID) {
  auto& model = *device.model;
  const ServerConfig home{Uuid::random(), "Home", "https://home.example"};
  const ServerConfig work{Uuid::random(), "Work", "https://work.example"};
  model.saveCustomServer(home);
  model.saveCustomServer(work);
  ServerConfig renamed = home;
  renamed.name = "Home server";
  model.saveCustomServer(renamed);
  // Saving under a known id replaces the entry in its place: the renamed server stays first and is
  // not added again at the end.
  EXPECT_EQ(device.store->loadServers(), (std::vector<ServerConfig>{renamed, work}));
  model.removeCustomServer(home.id);
  EXPECT_EQ(device.store->loadServers(), (std::vector<ServerConfig>{work}));
  // Removing an id that is not in the list leaves the list as it was.
  model.removeCustomServer(Uuid::random());
  EXPECT_EQ(device.store->loadServers(), (std::vector<ServerConfig>{work}));
}
