// Every store operation that must be kept, on a disk that takes no more bytes: it says so, keeps what was there,
// and works again once the disk does.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/BoardModelTestSeam.h"
#include "core/BoardUUID.h"
#include "sync/BoardAPI.h"
#include "support/FullDisk.h"
#include "support/ServerProcess.h"
#include "support/TestBoards.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;
using vosperine::test::FullDisk;
using vosperine::test::ServerProcess;

namespace {

template <class T>
Result<T> await(Device& device, const std::function<void(ResultCompletion<T>)>& start) {
  std::optional<Result<T>> result;
  start([&](Result<T> r) { result = std::move(r); });
  device.until([&] { return result.has_value(); });
  return result ? *result : Result<T>::failure(std::make_exception_ptr(std::runtime_error("no answer")));
}

std::optional<std::string> awaitText(Device& device, const std::function<void(TextCompletion)>& start) {
  std::optional<std::optional<std::string>> result;
  start([&](std::optional<std::string> r) { result = std::move(r); });
  device.until([&] { return result.has_value(); });
  return result ? *result : std::optional<std::string>("no answer");
}

void passCheckIn(Device& device) {
  device.model->checkIn();
  device.until([&] { return !device.model->isCheckingIn(); });
  device.saved();
}

std::vector<Uuid> storedBoardIDs(const Device& device) {
  std::vector<Uuid> ids;
  for (const auto& board : device.store->loadBoards().records) ids.push_back(board.id);
  return ids;
}

Result<PendingJoin> redeem(Device& device, const std::string& url) {
  const auto invite = BoardInvite::parseURL(url);
  EXPECT_TRUE(invite) << url;
  return await<PendingJoin>(device,
                            [&](ResultCompletion<PendingJoin> done) { device.model->redeem(*invite, "Bo", done); });
}

std::string makeInvite(Device& device, const Uuid& board) {
  const auto made = await<std::string>(
      device, [&](ResultCompletion<std::string> done) { device.model->createInvite(board, done); });
  EXPECT_TRUE(made.ok()) << made.errorDescription();
  device.saved();
  return made.ok() ? made.value() : std::string();
}

class FailedWrites : public ::testing::Test {
 protected:
  // Ann's first board, created, approved and stored while the disk still had room.
  void SetUp() override {
    config = test::customServer(*ann.store, server.baseURL());
    const auto created = await<BoardConfig>(ann, [&](ResultCompletion<BoardConfig> done) {
      ann.model->createBoard("First", defaultReactions(), config, "Ann", done);
    });
    ASSERT_TRUE(created.ok()) << created.errorDescription();
    passCheckIn(ann);
    first = *ann.model->board(created.value().id);
    ASSERT_TRUE(first.isReady());
  }

  ServerProcess server{{"--auto-approve"}};
  Device ann;
  ServerConfig config;
  BoardConfig first;
};

}  // namespace

TEST_F(FailedWrites, CreatingABoardFailsAndLeavesTheListAsItWas) {
  std::optional<Result<BoardConfig>> created;
  {
    FullDisk full;
    created = await<BoardConfig>(ann, [&](ResultCompletion<BoardConfig> done) {
      ann.model->createBoard("Second", defaultReactions(), config, "Ann", done);
    });
    ann.saved();
  }
  ASSERT_FALSE(created->ok());
  EXPECT_EQ(created->errorDescription(),
            "The new board could not be kept: The board list could not be saved on this computer.");
  ASSERT_EQ(ann.model->boards.get().size(), 1u);
  EXPECT_EQ(ann.model->boards.get()[0].id, first.id);
  EXPECT_EQ(ann.model->states.get().size(), 1u);
  ann.saved();
  EXPECT_EQ(storedBoardIDs(ann), std::vector<Uuid>{first.id});

  // After a restart the first board is whole, and a board can be made again.
  ann.open();
  ASSERT_EQ(ann.model->boards.get().size(), 1u);
  EXPECT_TRUE(ann.model->boards.get()[0].isReady());
  const auto again = await<BoardConfig>(ann, [&](ResultCompletion<BoardConfig> done) {
    ann.model->createBoard("Second", defaultReactions(), config, "Ann", done);
  });
  ASSERT_TRUE(again.ok()) << again.errorDescription();
  ann.saved();
  EXPECT_EQ(storedBoardIDs(ann), (std::vector<Uuid>{first.id, again.value().id}));
}

TEST_F(FailedWrites, SettingsAndAnAuthorChangeFailAndKeepTheStoredBoard) {
  {
    FullDisk full;
    BoardConfig renamed = *ann.model->board(first.id);
    renamed.author = "Annie";
    const auto stored = awaitText(ann, [&](TextCompletion done) { ann.model->upsertBoard(renamed, done); });
    EXPECT_EQ(stored, "The board list could not be saved on this computer.");
    EXPECT_EQ(ann.model->board(first.id)->author, "Ann") << "put back as it is stored";
    EXPECT_FALSE(ann.model->board(first.id)->staleAuthor);

    // The new name reaches the server, but this device cannot store it: it says just that.
    const auto pushed = awaitText(ann, [&](TextCompletion done) {
      BoardModelTestSeam::saveSettingsJob(*ann.model, "Renamed", defaultReactions(), *ann.model->board(first.id), first.id, done);
    });
    EXPECT_EQ(pushed, "The new name is on the server, but this computer could not keep it.");
    EXPECT_EQ(ann.model->board(first.id)->name, "Renamed");
    ann.saved();
    const auto kept = ann.store->loadBoards().records;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "First");
    EXPECT_EQ(kept[0].author, "Ann");
  }
  // After a restart this device has the name the server has.
  ann.open();
  EXPECT_EQ(ann.model->board(first.id)->name, "First");
  ann.model->start();
  EXPECT_TRUE(ann.until([&] { return ann.model->board(first.id)->name == "Renamed"; }));

  // With room again the same change is stored and reported.
  BoardConfig renamed = *ann.model->board(first.id);
  renamed.author = "Annie";
  EXPECT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->upsertBoard(renamed, done); }), std::nullopt);
  ann.saved();
  EXPECT_EQ(ann.store->loadBoards().records[0].author, "Annie");
}

// A settings push that reaches the server but cannot be stored here says what is where, for what was changed.
TEST_F(FailedWrites, APushedChangeThatCannotBeKeptSaysItIsOnTheServer) {
  const std::vector<std::string> party{"🎉", "👍"};
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> emoji;
    const char* said;
  };
  const Case cases[] = {
      {"the name", "Renamed", defaultReactions(),
       "The new name is on the server, but this computer could not keep it."},
      {"the reactions", "Renamed", party,
       "The new reactions are on the server, but this computer could not keep them."},
      {"both", "Again", defaultReactions(),
       "The new name and reactions are on the server, but this computer could not keep them."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> pushed;
    {
      FullDisk full;
      pushed = awaitText(ann, [&](TextCompletion done) {
        BoardModelTestSeam::saveSettingsJob(*ann.model, c.name, c.emoji, *ann.model->board(first.id), first.id, done);
      });
      ann.saved();
    }
    EXPECT_EQ(pushed, c.said);
    EXPECT_EQ(ann.model->board(first.id)->name, c.name);
  }
}

// A post on a full disk is on the server, and the board shows it at once, though the cache could not keep it: the
// new note, and the former name's note blanked.
TEST_F(FailedWrites, APostThatTheCacheCannotKeepIsShownAllTheSame) {
  ASSERT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->post("as Ann", first.id, done); }), std::nullopt);
  BoardConfig renamed = *ann.model->board(first.id);
  renamed.author = "Annie";
  ASSERT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->upsertBoard(renamed, done); }), std::nullopt);
  ann.saved();

  std::vector<BoardNote> shown;
  std::optional<std::string> posted;
  {
    FullDisk full;
    posted = awaitText(ann, [&](TextCompletion done) {
      ann.model->post("on a full disk", first.id, [&, done](std::optional<std::string> error) {
        shown = ann.model->state(first.id).notes;  // as the post reports, before any later fetch
        done(error);
      });
    });
    ann.saved();
    // Looked at while the disk is still full: once it is not, the watcher's next fetch may keep the post. (The
    // watcher's fetches before the disk filled may have changed other records of the cache meanwhile.)
    for (const auto& [slot, note] : ann.store->loadContent(first.id).notes)
      EXPECT_NE(note.t, "on a full disk") << "the cache could not take the post, yet holds it in " << slot;
  }
  EXPECT_EQ(posted, std::nullopt);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].author, "Annie");
  EXPECT_EQ(shown[0].text, "on a full disk");
  EXPECT_FALSE(ann.model->board(first.id)->staleAuthor);
}

TEST_F(FailedWrites, RemovingABoardFailsAndKeepsItHereAndOnTheServer) {
  const std::string url = makeInvite(ann, first.id);
  ASSERT_FALSE(url.empty());
  ann.until([&] { return ann.model->state(first.id).status == WatchStatus::live(); });
  const BoardState before = ann.model->state(first.id);
  std::optional<std::string> removed;
  {
    FullDisk full;
    removed = awaitText(ann, [&](TextCompletion done) { ann.model->removeBoard(first.id, done); });
    ann.saved();
  }
  EXPECT_EQ(removed, "First could not be removed: The board list could not be saved on this computer.");
  ASSERT_TRUE(ann.model->board(first.id));
  EXPECT_EQ(ann.model->state(first.id).content, before.content);
  EXPECT_EQ(ann.model->openInvites.get().size(), 1u);
  EXPECT_TRUE(BoardModelTestSeam::watcher(*ann.model, first.id));
  EXPECT_EQ(storedBoardIDs(ann), std::vector<Uuid>{first.id});
  EXPECT_EQ(ann.store->loadInvites().records.size(), 1u);

  // Still a member on the server: a post goes through.
  ann.model->workQueue().waitUntilIdle();
  EXPECT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->post("still here", first.id, done); }),
            std::nullopt);

  // With room again it goes for good.
  EXPECT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->removeBoard(first.id, done); }), std::nullopt);
  ann.saved();
  EXPECT_TRUE(storedBoardIDs(ann).empty());
  EXPECT_TRUE(ann.store->loadInvites().records.empty());
}

TEST_F(FailedWrites, JoiningAndCollectingFailAndCanBeDoneAgain) {
  Device bo;
  {
    SCOPED_TRACE("the invite's server cannot be added to the custom servers");
    const std::string url = makeInvite(ann, first.id);
    FullDisk full;
    const auto joined = redeem(bo, url);
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.errorDescription(), "The invite's server could not be saved on this computer.");
    EXPECT_TRUE(bo.model->joins.get().empty());
  }
  // Bo knows the server and has a device identity there; only the join itself cannot be stored.
  const ServerConfig boServer = test::customServer(*bo.store, server.baseURL());
  BoardAPI::deviceCredentials(*bo.store, boServer, 8);
  {
    SCOPED_TRACE("the join cannot be stored");
    const std::string url = makeInvite(ann, first.id);
    std::optional<Result<PendingJoin>> joined;
    {
      FullDisk full;
      joined = redeem(bo, url);
      bo.saved();
    }
    ASSERT_FALSE(joined->ok());
    EXPECT_EQ(joined->errorDescription(), "This invite could not be kept on this device.");
    EXPECT_TRUE(bo.model->joins.get().empty());
    EXPECT_TRUE(bo.store->loadJoins().records.empty());
  }
  {
    SCOPED_TRACE("the collected board cannot be stored");
    const auto joined = redeem(bo, makeInvite(ann, first.id));
    ASSERT_TRUE(joined.ok()) << joined.errorDescription();
    bo.saved();
    passCheckIn(ann);
    ASSERT_EQ(ann.model->asks.get().size(), 1u);
    EXPECT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->admit(ann.model->asks.get()[0], done); }),
              std::nullopt);
    {
      FullDisk full;
      bo.model->checkIn();
      bo.until([&] { return !bo.model->isCheckingIn() && bo.model->collectingJoins().empty(); });
      bo.saved();
    }
    EXPECT_TRUE(bo.model->boards.get().empty());
    ASSERT_EQ(bo.model->joins.get().size(), 1u);
    EXPECT_EQ(bo.model->joins.get()[0].problem,
              "Could not open the invite: The board list could not be saved on this computer.");
    EXPECT_TRUE(storedBoardIDs(bo).empty());
    EXPECT_EQ(bo.store->loadJoins().records.size(), 1u) << "the join and its key are kept";

    // The next check-in collects it.
    bo.model->checkIn();
    bo.until([&] { return bo.model->joins.get().empty(); });
    bo.saved();
    ASSERT_EQ(bo.model->boards.get().size(), 1u);
    EXPECT_EQ(bo.model->boards.get()[0].boardID, boardUUID(*first.boardID));
    EXPECT_EQ(storedBoardIDs(bo), std::vector<Uuid>{bo.model->boards.get()[0].id});
  }
}

// Writes still queued when the store goes (the app quits) are carried out before it is gone, in their order.
TEST_F(FailedWrites, QueuedWritesAreCarriedOutWhenTheStoreGoes) {
  for (int i = 0; i < 40; ++i) ann.model->muteAuthor("Author " + std::to_string(i), true, first.id);
  ann.model->muteAuthor("Author 0", false, first.id);
  ann.open();
  const auto stored = ann.store->loadBoards().records;
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].muted);
  EXPECT_EQ(stored[0].muted->size(), 39u);
  EXPECT_FALSE(std::count(stored[0].muted->begin(), stored[0].muted->end(), "Author 0"));
}
