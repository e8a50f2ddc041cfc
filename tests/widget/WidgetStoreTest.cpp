// The widget program's reads and writes of the shared container and its refresh, against the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/Text.h"
#include "core/BoardStatusLine.h"
#include "platform/ConcurrentQueue.h"
#include "support/DamagedLists.h"
#include "support/TextFiles.h"
#include "sync/SlotSync.h"
#include "widget/BoardEntity.h"
#include "widget/BoardProvider.h"
#include "widget/WidgetStore.h"
#include "WidgetFixture.h"

namespace vosperine::widget {
namespace {

using test::WidgetFixture;

// The tests lean on the base fixture's store and server. Several compare stored dates with an
// earlier Date::now() using plain equality, so they hold only while Date::now() gives the same
// value throughout a test.
class WidgetStoreTest : public WidgetFixture {
 protected:
  // A board on the test server with one note on it, listed by the app.
  BoardConfig postedBoard() {
    BoardConfig board = test::createTestBoard(*store, server->baseURL(), "Ann");
    postNote(*store, "hello from Ann", board);
    store->forgetBoardData(board.id);  // the widget starts without the app's cache
    return board;
  }
};

TEST_F(WidgetStoreTest, FreshnessDecidesWhetherTheBoardIsFetched) {
  const BoardConfig board = postedBoard();
  listBoards({board});
  const Date now = Date::now();
  // The limit of 600 seconds is inclusive: an age of 599 is served from the store, 600 is fetched.
  // A date in the future gives a negative age, which counts as fresh, and force fetches even after
  // one second.
  const struct {
    const char* name;
    std::optional<double> syncedAgo;
    bool force;
    bool fetched;
  } rows[] = {
      {"599 s old", 599, false, false},
      {"600 s old", 600, false, true},
      {"never synced", std::nullopt, false, true},
      {"synced in the future", -3600, false, false},
      {"forced, a second old", 1, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BoardSnapshot stored = emptySnapshot(board.id);
    stored.notes = {noteOf("Old", now.addingSeconds(-5000), "stale")};
    // The sign turns an age into a date: 599 gives now minus 599 seconds, while -3600 gives a date
    // an hour ahead. Without a value, the date stays as emptySnapshot left it.
    if (row.syncedAgo) stored.syncedAt = now.addingSeconds(-*row.syncedAgo);
    // Live and problem get values that differ from what a careless refresh might write, so a row
    // without a fetch proves both untouched, and a fetched row proves that problem is cleared
    // while live survives.
    stored.live = true;
    stored.problem = "before";
    writeSnapshot(stored, board.id);
    // All rows use the same board and server, so the fetch count grows from row to row and has to
    // be read anew before each refresh.
    const std::size_t fetchesBefore = boardFetches(board);

    const BoardSnapshot result = refreshSnapshot(*store, board, row.force);
    if (!row.fetched) {
      EXPECT_EQ(result, stored);
      EXPECT_EQ(loadSnapshot(*store, board.id), stored);
      EXPECT_EQ(boardFetches(board), fetchesBefore);
      continue;
    }
    // This has to be an ASSERT, because the next line indexes the first note and must not run on
    // an empty list.
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0].text, "hello from Ann");
    EXPECT_EQ(result.syncedAt, now);
    EXPECT_EQ(result.problem, "");
    EXPECT_TRUE(result.live);  // the widget never changes what the app said about being live, unless it fails
    EXPECT_EQ(loadSnapshot(*store, board.id), result);
    EXPECT_EQ(boardFetches(board), fetchesBefore + 1) << server->log();
  }
}

// The widget program meets a damaged device list as the app does: its fetch brings this device back from its stored
// key (registered again, the same id), so the board stays available, and the key stays as it was.
TEST_F(WidgetStoreTest, AFetchOnADamagedDeviceListKeepsThisDevice) {
  const BoardConfig board = postedBoard();
  listBoards({board});
  const std::filesystem::path devices = *store->sharedFileURL("devices");
  std::map<std::string, std::string> keys;
  // The key files are read before the list is damaged, giving the later comparison the original
  // bytes. Exactly one is expected, which also keeps that comparison from passing over an empty
  // map.
  for (const auto& entry : std::filesystem::directory_iterator(store->secretStore().folder()))
    if (entry.path().filename().string().starts_with("devices.")) keys[entry.path().string()] = test::fileText(entry.path());
  ASSERT_EQ(keys.size(), 1u);
  test::writeText(devices, test::damagedObjectLists(test::fileText(devices)).at(1).bytes);

  // The fetch is forced, so it has to get past the damaged list and cannot be answered from a
  // stored snapshot.
  const BoardSnapshot result = refreshSnapshot(*store, board, true);
  EXPECT_EQ(result.problem, "");
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(result.notes[0].text, "hello from Ann");
  for (const auto& [path, text] : keys) EXPECT_TRUE(test::fileText(path) == text) << path << " changed";  // no key in the output
  // Each comparison adds 0 or 1, so the sum is the number of files set aside beside the list.
  // Exactly one shows that the damaged bytes were kept, and kept once.
  std::size_t copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(devices.parent_path()))
    copies += entry.path().filename().string().starts_with("devices.damaged-");
  EXPECT_EQ(copies, 1u);
}

TEST_F(WidgetStoreTest, BoardsThatAreNotReadyAreNeverFetched) {
  BoardConfig waiting = postedBoard();
  waiting.approved = false;
  // The copy is also unapproved, so it meets both conditions at once. Its empty problem further
  // down shows that a missing boardID decides first, and the approval message is kept for boards
  // that have one.
  BoardConfig unset = waiting;
  unset.id = Uuid::random();
  unset.boardID.reset();
  listBoards({waiting, unset});
  const std::size_t fetchesBefore = boardFetches(waiting);

  // Even force does not get an unapproved board fetched: the message comes back in the returned
  // snapshot only, and nothing is stored under the board's item.
  const BoardSnapshot w = refreshSnapshot(*store, waiting, true);
  EXPECT_EQ(w.problem, "Waiting for the server to approve this board.");
  EXPECT_EQ(w.board, waiting.id);
  EXPECT_TRUE(w.notes.empty());
  const BoardSnapshot u = refreshSnapshot(*store, unset, false);
  EXPECT_EQ(u.problem, "");
  EXPECT_EQ(u, emptySnapshot(unset.id));
  EXPECT_FALSE(hasItem("snapshot." + waiting.id.text()));
  EXPECT_FALSE(hasItem("snapshot." + unset.id.text()));
  EXPECT_EQ(boardFetches(waiting), fetchesBefore);
}

TEST_F(WidgetStoreTest, AFailedFetchKeepsTheNotesAndStoresTheError) {
  BoardConfig board = offlineReadyBoard();
  board.server = test::customServer(*store, "http://127.0.0.1:9").id;  // nothing listens on the discard port
  listBoards({board});
  BoardSnapshot stored = emptySnapshot(board.id);
  stored.notes = {noteOf("Bo", Date::now().addingSeconds(-100))};
  // An age of 4000 seconds is past the 600 second limit, so the refresh tries the server although
  // force is false.
  stored.syncedAt = Date::now().addingSeconds(-4000);
  stored.live = true;
  writeSnapshot(stored, board.id);

  const BoardSnapshot result = refreshSnapshot(*store, board, false);
  EXPECT_EQ(result.notes, stored.notes);
  EXPECT_EQ(result.syncedAt, stored.syncedAt);
  // Failure is the one outcome here that turns live off. The notes and their sync date stay, so
  // the age shown is still that of the last good fetch.
  EXPECT_FALSE(result.live);
  EXPECT_FALSE(result.problem.empty());
  EXPECT_EQ(loadSnapshot(*store, board.id), result);
}

TEST_F(WidgetStoreTest, ABoardRemovedByTheAppGetsNoCacheOrSnapshotBack) {
  const BoardConfig board = postedBoard();
  // Emptying the list plays the app removing the board while the widget still holds its config.
  // The server still has the board, so the fetch itself succeeds.
  listBoards({});
  const BoardSnapshot result = refreshSnapshot(*store, board, true);
  EXPECT_EQ(result.notes.size(), 1u);  // shown once, but not kept
  EXPECT_FALSE(hasItem("snapshot." + board.id.text()));
  EXPECT_FALSE(hasItem("content." + board.id.text()));
}

TEST_F(WidgetStoreTest, StoreReadsNeverWriteTheBoardList) {
  const BoardConfig ready = offlineReadyBoard("Ready");
  BoardConfig waiting = offlineReadyBoard("Waiting");
  waiting.approved = false;
  listBoards({waiting, ready});

  // The waiting board is listed first, so this passes only if the search skips unapproved boards.
  // Looking up by id, in the next line, applies no such filter.
  EXPECT_EQ(firstReadyBoard(*store)->id, ready.id);
  EXPECT_EQ(boardWithID(*store, waiting.id)->id, waiting.id);
  EXPECT_FALSE(boardWithID(*store, std::nullopt));
  EXPECT_FALSE(boardWithID(*store, Uuid::random()));

  // A list the app could only keep in the defaults stays there; a damaged list stays where it is.
  const auto file = *store->sharedFileURL("boards");
  // The bytes are taken before the file is removed, so that the defaults then hold exactly the
  // list that the file held.
  const Bytes listed = *store->readShared("boards");
  std::filesystem::remove(file);
  ASSERT_TRUE(store->sharedDefaults().setData("boards", listed));
  EXPECT_EQ(storedBoards(*store).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(store->sharedDefaults().data("boards"));

  // The good copy in the defaults goes first; otherwise it could answer in place of the damaged
  // file and hide how that is read.
  store->sharedDefaults().remove("boards");
  ASSERT_TRUE(store->writeShared(bytesOf("[{\"id\": 5}"), "boards"));
  EXPECT_TRUE(storedBoards(*store).empty());
  EXPECT_FALSE(firstReadyBoard(*store));
  EXPECT_EQ(textOf(*store->readShared("boards")), "[{\"id\": 5}");
}

TEST_F(WidgetStoreTest, SnapshotsAndSelectionsReadAsEmptyWhenMissingOrDamaged) {
  const Uuid board = Uuid::random();
  EXPECT_EQ(loadSnapshot(*store, board), emptySnapshot(board));
  // This is valid JSON with a number where the notes belong, so it gets through the parser and has
  // to be caught when the snapshot is built from it.
  ASSERT_TRUE(store->writeShared(bytesOf("{\"notes\": 3}"), "snapshot." + board.text()));
  EXPECT_EQ(loadSnapshot(*store, board), emptySnapshot(board));

  EXPECT_EQ(loadSelection(*store, board), BoardSelection::empty());
  // The JSON parses but names no author, and the selection still reads as empty.
  ASSERT_TRUE(store->sharedDefaults().setData("selection." + board.text(), bytesOf("{\"at\": 1}")));
  EXPECT_EQ(loadSelection(*store, board), BoardSelection::empty());

  saveSelection(*store, BoardSelection{"Bo", std::nullopt}, board);
  // A selection without a date leaves the date's key out altogether, instead of writing a null.
  EXPECT_EQ(textOf(*store->sharedDefaults().data("selection." + board.text())), "{\"author\":\"Bo\"}");
  EXPECT_FALSE(std::filesystem::exists(*store->sharedFileURL("selection." + board.text())));  // never a file
  // The name outside ASCII and the half second must both survive the round trip through JSON.
  const BoardSelection chosen{"Jörg", Date::fromReferenceSeconds(1234.5)};
  saveSelection(*store, chosen, board);
  EXPECT_EQ(loadSelection(*store, board), chosen);
}

TEST_F(WidgetStoreTest, SnapshotsWrittenByTheAppAndTheWidgetAtOnceAreNeverTorn) {
  const BoardConfig board = postedBoard();
  listBoards({board});
  const std::string item = "snapshot." + board.id.text();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};

  // The app publishes large snapshots as fast as it can while the widget fetches and writes its own.
  std::thread app([&] {
    BoardSnapshot published = emptySnapshot(board.id);
    // Forty notes of 400 characters make about 16,000 characters of text, so a write takes long
    // enough for a reader to catch it halfway if it were not atomic.
    for (int i = 0; i < 40; ++i) published.notes.push_back(noteOf("A" + std::to_string(i), Date::now(), std::string(400, 'x')));
    for (int i = 0; !done; ++i) {
      published.problem = "app " + std::to_string(i);
      store->writeShared(bytesOf(json::dump(published.toJson())), item);
    }
  });
  std::thread reader([&] {
    while (!done) {
      const auto bytes = store->readShared(item);
      // Nothing is stored until the first write by either side, so a missing item is skipped and
      // counts neither as a read nor as torn.
      if (!bytes) continue;
      ++reads;
      // Half a snapshot would make the parser or fromJson throw. The exception is caught here
      // because one that leaves a thread's function ends the whole program.
      try {
        BoardSnapshot::fromJson(json::parse(textOf(*bytes)));
      } catch (const std::exception&) {
        ++torn;
      }
    }
  });
  // Force is needed because the widget's own last snapshot may still be stored and fresh, in which
  // case the round would write nothing.
  for (int i = 0; i < 25; ++i) refreshSnapshot(*store, board, true);
  // Both threads loop until this flag is set, so it has to come before the joins, which would
  // otherwise wait forever.
  done = true;
  app.join();
  reader.join();
  // Without at least one read, a torn count of zero would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_NO_THROW(BoardSnapshot::fromJson(json::parse(textOf(*store->readShared(item)))));
}

TEST_F(WidgetStoreTest, RefreshesOfOneBoardRunOneAtATime) {
  const BoardConfig board = postedBoard();
  listBoards({board});
  auto refreshes = std::make_shared<BoardRefreshes>(store);
  platform::ConcurrentQueue queue("widget test", 4);
  std::atomic<int> finished{0};
  const std::size_t before = boardFetches(board);
  // None is forced, so a refresh that waits its turn can use what the one before it stored. Run
  // side by side, the four could each find no snapshot and fetch, raising the count by up to 4.
  for (int i = 0; i < 4; ++i)
    BoardRefreshes::runAsync(refreshes, queue, board, false, [&](const BoardSnapshot& s) {
      EXPECT_EQ(s.notes.size(), 1u);
      ++finished;
    });
  // The callbacks hold references to finished, a local variable, so the test waits for them before
  // reading it or returning.
  queue.waitUntilIdle();
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(boardFetches(board), before + 1);  // the others found the first one's snapshot fresh
}

TEST_F(WidgetStoreTest, TimelineDatesFollowTheAgeLabelsUpToTwelve) {
  const BoardConfig board = offlineReadyBoard();
  listBoards({board});
  const Date now = Date::now();
  BoardSnapshot stored = emptySnapshot(board.id);
  // The newer note is 125 seconds old, so its label next changes at 180 seconds, 55 from now, and
  // every minute after that. The older note's would change only at 7200 seconds, 3200 from now.
  stored.notes = {noteOf("Bo", now.addingSeconds(-125)), noteOf("Ann", now.addingSeconds(-4000))};
  stored.syncedAt = now.addingSeconds(-30);
  writeSnapshot(stored, board.id);

  const BoardProvider provider(std::make_shared<BoardRefreshes>(store));
  const BoardTimeline timeline = provider.timeline({BoardEntity{board.id.text(), "", ""}});
  std::vector<double> offsets;
  for (const auto& entry : timeline.entries) {
    offsets.push_back(entry.date.secondsSince(now));
    EXPECT_EQ(entry.board, board);
    EXPECT_EQ(entry.snapshot, stored);  // fresh: as stored
  }
  // The note's changes at 55, 115, 175, …; the sync's at 30, 90, 150, …; the note's sixth (355) falls away.
  EXPECT_EQ(offsets, (std::vector<double>{0, 30, 55, 90, 115, 150, 175, 210, 235, 270, 295, 330}));
  EXPECT_EQ(timeline.reloadAfter, now.addingSeconds(1800));

  // The chosen author's note drives the labels instead; equal dates count once.
  saveSelection(*store, BoardSelection{"Ann", std::nullopt}, board.id);
  stored.syncedAt = now.addingSeconds(-4000);
  writeSnapshot(stored, board.id);
  // The note and the sync are now both 4000 seconds old and change at the same moments. Their six
  // dates each merge into six, and the entry for now makes seven.
  EXPECT_EQ(provider.timeline({BoardEntity{board.id.text(), "", ""}}).entries.size(), 7u);
  EXPECT_EQ(provider.timeline({BoardEntity{board.id.text(), "", ""}}).entries[1].date, now.addingSeconds(3200));
}

TEST_F(WidgetStoreTest, ProviderFallsBackToTheFirstReadyBoard) {
  BoardConfig waiting = offlineReadyBoard("Waiting");
  waiting.approved = false;
  const BoardConfig ready = offlineReadyBoard("Ready");
  const BoardProvider provider(std::make_shared<BoardRefreshes>(store));
  const Date now = Date::now();

  // No board at all: one empty entry, asked again in an hour; the gallery's preview shows the samples.
  const BoardTimeline none = provider.timeline({});
  ASSERT_EQ(none.entries.size(), 1u);
  EXPECT_FALSE(none.entries[0].board);
  EXPECT_EQ(none.entries[0].snapshot, emptySnapshot());
  EXPECT_EQ(none.entries[0].date, now);
  EXPECT_EQ(none.reloadAfter, now.addingSeconds(3600));
  EXPECT_EQ(provider.snapshot({}, true).snapshot.notes.size(), 5u);
  EXPECT_TRUE(provider.snapshot({}, false).snapshot.notes.empty());

  listBoards({waiting, ready});
  // An explicit choice wins even when that board is still waiting. Only an absent, malformed or
  // unlisted id falls back to the first ready board, which is the second in the list.
  const struct {
    const char* name;
    SelectBoardIntent configuration;
    Uuid expected;
  } rows[] = {
      {"nothing chosen", {}, ready.id},
      {"a waiting board chosen", {BoardEntity{waiting.id.text(), "", ""}}, waiting.id},
      {"chosen in lowercase", {BoardEntity{lowercased(ready.id.text()), "", ""}}, ready.id},
      {"not a UUID", {BoardEntity{"board", "", ""}}, ready.id},
      {"a removed board", {BoardEntity{Uuid::random().text(), "", ""}}, ready.id},
  };
  for (const auto& row : rows) EXPECT_EQ(provider.boardForIntent(row.configuration)->id, row.expected) << row.name;

  // A quick snapshot reads what is stored and never fetches.
  const BoardEntry quick = provider.snapshot({BoardEntity{ready.id.text(), "", ""}}, false);
  EXPECT_EQ(quick.board, ready);
  EXPECT_EQ(quick.snapshot, emptySnapshot(ready.id));
}

TEST_F(WidgetStoreTest, EntityQueryOffersReadyBoards) {
  BoardConfig waiting = offlineReadyBoard("Waiting");
  waiting.approved = false;
  // The spaces around the name are there to be trimmed: the entity below is expected to be called
  // "Ready".
  BoardConfig ready = offlineReadyBoard(" Ready ");
  BoardConfig unset;
  unset.name = "Unset";
  listBoards({unset, waiting, ready});
  const BoardEntityQuery query(*store);

  const auto suggested = query.suggestedEntities();
  ASSERT_EQ(suggested.size(), 1u);
  EXPECT_EQ(suggested[0].id, ready.id.text());
  EXPECT_EQ(suggested[0].name, "Ready");
  EXPECT_EQ(suggested[0].detail, boardStatusLine(ready, *store));
  EXPECT_EQ(query.defaultResult(), suggested[0]);

  // The result follows the order of the board list, not of the request, so the unset board comes
  // first. Ids are matched exactly here: the lowercased one finds nothing, though boardForIntent
  // accepts lowercase.
  const auto found = query.entities({ready.id.text(), unset.id.text(), lowercased(waiting.id.text()), "x"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, unset.id.text());
  EXPECT_EQ(found[0].detail, "not set up");
  EXPECT_EQ(found[1].id, ready.id.text());

  // With only a waiting board there is no default to offer, yet asking for it by id still
  // describes it, so a choice made earlier keeps its name and status.
  listBoards({waiting});
  EXPECT_FALSE(query.defaultResult());
  EXPECT_EQ(query.entities({waiting.id.text()})[0].detail, "waiting for approval");
}

}  // namespace
}  // namespace vosperine::widget
