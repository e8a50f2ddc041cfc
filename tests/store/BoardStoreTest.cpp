#include <gtest/gtest.h>

#include <algorithm>

#include "core/Base64Url.h"
#include "support/BoardModelTestSeam.h"
#include "core/CryptoPrimitives.h"
#include "core/InviteSecret.h"
#include "core/RandomBytes.h"
#include "sync/BoardAPI.h"
#include "support/FileReplacements.h"
#include "support/FullDisk.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TestBoards.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;
using vosperine::test::ScriptedHttpServer;
using vosperine::test::ServerProcess;

namespace {


std::optional<BoardNote> noteBy(const std::vector<BoardNote>& notes, const std::string& author) {
  for (const auto& n : notes)
    if (n.author == author) return n;
  return std::nullopt;
}

}  // namespace

TEST(BoardStore, TwoDevicesThroughTheRealServer) {
  ServerProcess server;
  Device ann, bo;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());

  // Create: the board waits for the operator.
  const std::optional<Result<BoardConfig>> created = ann.createBoard("Team", config);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->ok()) << created->errorDescription();
  BoardConfig board = created->value();
  EXPECT_EQ(board.approved, false);
  EXPECT_TRUE(board.added);
  EXPECT_EQ(ann.model->statusLine(board.id), "Waiting for 127.0.0.1 to approve it");
  EXPECT_EQ(ann.model->state(board.id).content.settings->name, "Team");
  EXPECT_FALSE(BoardModelTestSeam::watcher(*ann.model, board.id));

  // Approved: the watcher goes live.
  server.approve(*board.boardID);
  board.approved = true;
  ann.model->upsertBoard(board);
  ASSERT_TRUE(ann.until([&] { return ann.model->state(board.id).status == WatchStatus::live(); }));
  EXPECT_TRUE(ann.model->state(board.id).lastSync);

  // A second device on the board sees Ann's post; Ann sees its reaction.
  const BoardConfig boBoard = test::letIn(*ann.store, board, *bo.store, "Bo");
  bo.model->upsertBoard(boBoard);
  std::optional<std::optional<std::string>> posted;
  ann.model->post("Out until Thursday", board.id, [&](std::optional<std::string> e) { posted = e; });
  ASSERT_TRUE(ann.until([&] { return posted.has_value(); }));
  EXPECT_EQ(*posted, std::nullopt);
  EXPECT_FALSE(ann.model->state(board.id).isSaving);
  ASSERT_TRUE(bo.until([&] { return noteBy(bo.model->state(boBoard.id).notes, "Ann").has_value(); }));
  EXPECT_EQ(bo.model->board(boBoard.id)->name, "Team");  // the settings came with the fetch

  const BoardNote annNote = *noteBy(bo.model->state(boBoard.id).notes, "Ann");
  std::optional<std::optional<std::string>> reacted;
  bo.model->react("\U0001F44D", annNote, boBoard.id, [&](std::optional<std::string> e) { reacted = e; });
  ASSERT_TRUE(bo.until([&] { return reacted.has_value(); }));
  EXPECT_EQ(*reacted, std::nullopt);
  EXPECT_EQ(bo.model->myReaction(annNote, boBoard.id), "\U0001F44D");
  ASSERT_TRUE(ann.until([&] {
    const auto n = noteBy(ann.model->state(board.id).notes, "Ann");
    return n && n->reactions;
  }));
  EXPECT_EQ((*noteBy(ann.model->state(board.id).notes, "Ann")->reactions)[0].names, std::vector<std::string>{"Bo"});

  // An emoji outside the board's set is refused before anything is sent.
  reacted.reset();
  bo.model->react("\U0001F984", annNote, boBoard.id, [&](std::optional<std::string> e) { reacted = e; });
  ASSERT_TRUE(bo.until([&] { return reacted.has_value(); }));
  EXPECT_EQ(*reacted, "\U0001F984 is not one of this board's reactions.");

  // A new author name: the next post blanks the former name's slots.
  board = *ann.model->board(board.id);
  board.author = "Annie";
  ann.model->upsertBoard(board);
  EXPECT_EQ(ann.model->board(board.id)->staleAuthor, "Ann");
  posted.reset();
  ann.model->post("Back on Friday", board.id, [&](std::optional<std::string> e) { posted = e; });
  ASSERT_TRUE(ann.until([&] { return posted.has_value(); }));
  EXPECT_FALSE(ann.model->board(board.id)->staleAuthor);
  ann.saved();
  EXPECT_FALSE(ann.store->loadBoards().records[0].staleAuthor);
  ASSERT_TRUE(bo.until([&] {
    const auto& notes = bo.model->state(boBoard.id).notes;
    return noteBy(notes, "Annie") && !noteBy(notes, "Ann");
  }));

  // Bo hides Annie: gone from what Bo sees and from Bo's widget, still in the board's notes.
  bo.model->muteAuthor("Annie", true, boBoard.id);
  EXPECT_FALSE(noteBy(bo.model->visibleNotes(boBoard.id), "Annie"));
  EXPECT_TRUE(noteBy(bo.model->state(boBoard.id).notes, "Annie"));
  bo.saved();
  const auto snapshot =
      BoardSnapshot::fromJson(json::parse(textOf(*bo.store->readShared("snapshot." + boBoard.id.text()))));
  EXPECT_FALSE(noteBy(snapshot.notes, "Annie"));

  // Ann renames the board; Bo's copy follows.
  std::optional<std::optional<std::string>> saved;
  BoardSettingsChange renamed;
  renamed.name = "Team two";
  ann.model->saveSettingsDraft(board.id, renamed, [&](std::optional<std::string> e) { saved = e; });
  ASSERT_TRUE(ann.until([&] { return saved.has_value(); }));
  EXPECT_EQ(*saved, std::nullopt);
  EXPECT_EQ(ann.model->board(board.id)->name, "Team two");
  ASSERT_TRUE(bo.until([&] { return bo.model->board(boBoard.id)->name == "Team two"; }));
}

TEST(BoardStore, WidgetReloadsFollowChangedNotes) {
  ServerProcess server({"--auto-approve"});
  Device ann, bo;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  const std::optional<Result<BoardConfig>> created = ann.createBoard("Team", config);
  ASSERT_TRUE(created.has_value());
  BoardConfig board = created->value();
  board.approved = true;
  ann.model->upsertBoard(board);
  const BoardConfig boBoard = test::letIn(*ann.store, board, *bo.store, "Bo");
  bo.model->upsertBoard(boBoard);
  ASSERT_TRUE(bo.until([&] { return bo.model->state(boBoard.id).status == WatchStatus::live(); }));

  // Quiet polls within 300 seconds reload nothing.
  bo.saved();
  const auto quietFrom = bo.reloads->requestCount();
  const auto heardAt = *bo.model->state(boBoard.id).lastSync;
  ASSERT_TRUE(bo.until([&] { return bo.model->state(boBoard.id).lastSync->secondsSince(heardAt) > 0.5; }));
  bo.saved();
  EXPECT_EQ(bo.reloads->requestCount(), quietFrom);

  // A remote post seen through the watcher: one reload.
  std::optional<std::optional<std::string>> posted;
  ann.model->post("hello", board.id, [&](std::optional<std::string> e) { posted = e; });
  ASSERT_TRUE(ann.until([&] { return posted.has_value(); }));
  ASSERT_TRUE(bo.until([&] { return noteBy(bo.model->state(boBoard.id).notes, "Ann").has_value(); }));
  const auto seenAt = *bo.model->state(boBoard.id).lastSync;
  ASSERT_TRUE(bo.until([&] { return bo.model->state(boBoard.id).lastSync->secondsSince(seenAt) > 0.5; }));
  bo.saved();
  EXPECT_EQ(bo.reloads->requestCount(), quietFrom + 1);

  // After 300 seconds an unchanged poll reloads again, once.
  platform::Clock::advance(std::chrono::seconds(301));
  bo.saved();
  const auto lateFrom = bo.reloads->requestCount();
  const auto lateAt = *bo.model->state(boBoard.id).lastSync;
  ASSERT_TRUE(bo.until([&] { return bo.model->state(boBoard.id).lastSync->secondsSince(lateAt) > 0.5; }));
  bo.saved();
  EXPECT_EQ(bo.reloads->requestCount(), lateFrom + 1);
  platform::Clock::reset();
}

TEST(BoardStore, PollsThatFindTheBoardUnchangedWriteNothing) {
  ServerProcess server({"--auto-approve"});
  Device ann;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  const std::optional<Result<BoardConfig>> created = ann.createBoard("Team", config);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->ok()) << created->errorDescription();
  const Uuid id = created->value().id;
  ASSERT_TRUE(ann.until(
      [&] { return ann.model->state(id).status == WatchStatus::live() && !ann.model->isCheckingIn(); }));
  ann.saved();

  // Every item the app keeps in the container, watched while the board is polled (every 0.2 s here) unchanged.
  const std::filesystem::path folder = ann.store->sharedFileURL("boards")->parent_path();
  test::FileReplacements writes(folder);
  const auto written = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      count += writes.count(entry.path().filename().string());
    return count;
  };
  const auto polls = [&] { return server.requests("GET", "/v2/boards/" + *created->value().boardID).size(); };
  const std::size_t before = polls();
  ASSERT_TRUE(ann.until([&] { return polls() >= before + 4; }));
  ann.saved();
  EXPECT_EQ(written(), 0);

  // A post changes the board: its snapshot is written with the note.
  std::optional<std::optional<std::string>> posted;
  ann.model->post("hello", id, [&](std::optional<std::string> e) { posted = e; });
  ASSERT_TRUE(ann.until([&] { return posted.has_value(); }));
  ann.saved();
  EXPECT_EQ(writes.count("snapshot." + id.text()), 1);
  const auto snapshot = BoardSnapshot::fromJson(json::parse(textOf(*ann.store->readShared("snapshot." + id.text()))));
  ASSERT_EQ(snapshot.notes.size(), 1u);
  EXPECT_EQ(snapshot.notes[0].text, "hello");
}

// A server that lets one address hold 4 connections, and a device behind it with 6 boards (a watcher each, besides
// the work queue's and the check-in's): the device's new connections take the places of its longest-idle ones, so
// every board stays up to date, and a post and a check-in go through meanwhile.
TEST(BoardStore, MoreBoardsThanConnectionsTheServerLetsAnAddressHoldStayUpToDate) {
  ServerProcess server({"--auto-approve", "--address-connections", "4"});
  Device ann;
  BoardWatcher::Timing timing = Device::fastTiming();
  timing.pollInterval = 1;  // few polls at one moment, so that the four places are seldom all inside a request
  ann.open(timing);
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  std::vector<Uuid> ids;
  for (int i = 1; i <= 6; ++i) {
    const std::optional<Result<BoardConfig>> created = ann.createBoard("Board " + std::to_string(i), config);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->ok()) << created->errorDescription();
    ids.push_back(created->value().id);
  }
  // Every board live, and heard from since then.
  const auto upToDateSince = [&](const Date& since) {
    return std::all_of(ids.begin(), ids.end(), [&](const Uuid& id) {
      const BoardState& state = ann.model->state(id);
      return state.status == WatchStatus::live() && state.lastSync && state.lastSync->secondsSince(since) > 0;
    });
  };
  const Date start = Date::now();
  ASSERT_TRUE(ann.until([&] { return upToDateSince(start) && !ann.model->isCheckingIn(); }, 60));

  std::optional<std::optional<std::string>> posted;
  ann.model->post("Still here", ids[5], [&](std::optional<std::string> e) { posted = e; });
  ASSERT_TRUE(ann.until([&] { return posted.has_value(); }));
  EXPECT_EQ(*posted, std::nullopt);

  const auto invitesListed = [&] {
    const auto lines = server.requests("GET", "/v2/invites/me");
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find(" 200 ") != std::string::npos; });
  };
  const auto listedBefore = invitesListed();
  ann.model->checkIn();
  ASSERT_TRUE(ann.until([&] { return !ann.model->isCheckingIn(); }));
  EXPECT_GT(invitesListed(), listedBefore);

  const Date later = Date::now();
  EXPECT_TRUE(ann.until([&] { return upToDateSince(later); }, 60));
}

// The server's database on a full disk: the board's polls are still answered, and a post is refused with the reason
// the user can act on; once the server has room again, the post goes through.
TEST(BoardStore, WhileTheServersDiskIsFullPollsAreAnsweredAndAPostSaysWhyItFailed) {
  ServerProcess server({"--auto-approve"});
  Device ann;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  const std::optional<Result<BoardConfig>> created = ann.createBoard("Team", config);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->ok()) << created->errorDescription();
  const Uuid id = created->value().id;
  ASSERT_TRUE(ann.until([&] { return ann.model->state(id).status == WatchStatus::live(); }));
  const auto heardSince = [&](const Date& since) {
    const BoardState& state = ann.model->state(id);
    return state.status == WatchStatus::live() && state.lastSync && state.lastSync->secondsSince(since) > 0;
  };
  const auto post = [&](const std::string& text) {
    std::optional<std::optional<std::string>> posted;
    ann.model->post(text, id, [&](std::optional<std::string> e) { posted = e; });
    EXPECT_TRUE(ann.until([&] { return posted.has_value(); }));
    return posted.value_or("no answer");
  };
  {
    test::FullDiskOf full(server.pid());
    const Date fullSince = Date::now();
    EXPECT_TRUE(ann.until([&] { return heardSince(fullSince); }));
    EXPECT_EQ(post("Out until Thursday"), "The server has no room to store this right now.");
    const Date after = Date::now();
    EXPECT_TRUE(ann.until([&] { return heardSince(after); }));
  }
  EXPECT_EQ(post("Out until Thursday"), std::nullopt);
  ASSERT_EQ(ann.model->state(id).notes.size(), 1u);
  EXPECT_EQ(ann.model->state(id).notes[0].text, "Out until Thursday");
}

TEST(BoardStore, OnAPersonalServerANewBoardIsReadyWithinSeconds) {
  ServerProcess server({"--auto-approve"});
  Device ann;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  std::vector<std::string> toasts;
  const auto watch = ann.toast->message.subscribe([&](const std::optional<std::string>& message) {
    if (message) toasts.push_back(*message);
  });
  const std::optional<Result<BoardConfig>> created = ann.createBoard("Team", config);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->ok()) << created->errorDescription();
  const Uuid id = created->value().id;
  EXPECT_FALSE(created->value().approved.value_or(false));
  // No clock is moved: the first ask goes out as soon as the board is kept.
  ASSERT_TRUE(ann.until([&] { return ann.model->state(id).status == WatchStatus::live(); }, 10));
  EXPECT_TRUE(ann.model->board(id)->approved.value_or(false));
  EXPECT_EQ(ann.model->statusLine(id), "Up to date \u00b7 Test server");
  EXPECT_EQ(toasts, std::vector<std::string>{"Team is approved."});
  ann.saved();
  EXPECT_TRUE(ann.store->loadBoards().records.at(0).approved.value_or(false));
}

TEST(BoardStore, ANewBoardIsAskedForItsApprovalAtOnceThenAtGrowingPauses) {
  // The schedule runs on the store's clock alone, which only the test moves: real time passing (the asks' own
  // exchanges, a busy machine) shifts no ask.
  const struct HeldClock {
    HeldClock() { platform::Clock::holdSteady(true); }
    ~HeldClock() { platform::Clock::reset(); }
  } heldClock;
  ServerProcess server;
  Device ann;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  const std::optional<Result<BoardConfig>> created = ann.createBoard("Team", config);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->ok()) << created->errorDescription();
  const BoardConfig board = created->value();
  const auto asks = [&] { return server.requests("GET", "/v2/boards/" + *board.boardID + "/approved").size(); };
  ASSERT_TRUE(ann.until([&] { return asks() == 1 && !ann.model->isCheckingIn(); }));
  EXPECT_EQ(ann.model->statusLine(board.id), "Waiting for 127.0.0.1 to approve it");

  // The store's clock moves on in quarter seconds; each ask is seen when its pass has ended.
  double now = 0;
  std::vector<double> askedAt;
  while (now < 600) {
    ann.main->advance(0.25);
    now += 0.25;
    ASSERT_TRUE(ann.until([&] { return !ann.model->isCheckingIn(); }));
    for (std::size_t seen = askedAt.size() + 1; seen < asks(); ++seen) askedAt.push_back(now);
  }
  const double expected[] = {2, 7, 22, 82};  // after 2, 5, 15 and 60 seconds; then the app's periodic check-in
  ASSERT_EQ(askedAt.size(), std::size(expected));
  for (std::size_t i = 0; i < askedAt.size(); ++i) EXPECT_EQ(askedAt[i], expected[i]) << i;
  EXPECT_EQ(ann.model->statusLine(board.id), "Waiting for 127.0.0.1 to approve it");

  // Approved by the operator: the next check-in makes the board ready.
  server.approve(*board.boardID);
  ann.model->checkIn();
  ASSERT_TRUE(ann.until([&] { return ann.model->state(board.id).status == WatchStatus::live(); }));
}

TEST(BoardStore, RemovalDuringASlowFetchLeavesNoTrace) {
  ScriptedHttpServer server;
  Device ann;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  test::registerDeviceAt(*ann.store, config.baseURL());

  BoardConfig board;
  const BoardKeys keys = test::freshBoardKeys();
  board.author = "Ann";
  board.setKeys(keys);
  board.boardID = Uuid::random().lowercase();
  board.server = config.id;
  board.approved = true;
  const Bytes settings = sealBox(padRecord(bytesOf(json::dump(SettingsRecord{"s", "Slow", {}, 1}.toJson()))),
                                 keys.message, settingsAAD());
  ScriptedHttpServer::Answer slow;
  slow.body = R"({"slots":[],"settings":")" + base64urlEncode(settings) + R"("})";
  slow.headers = {{"ETag", "\"1\""}};
  slow.delaySeconds = 1;
  server.enqueue(slow);
  server.enqueue({.status = 204});  // the leave

  ann.model->upsertBoard(board);
  ASSERT_TRUE(ann.until([&] { return !server.requests().empty(); }));
  ann.model->removeBoard(board.id);
  ann.main->runUntil([] { return false; }, std::chrono::milliseconds(2500));  // the fetch ends meanwhile

  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(ann.model->states.get().count(board.id), 0u);
  EXPECT_FALSE(ann.store->readShared("content." + board.id.text()));
  EXPECT_FALSE(ann.store->readShared("snapshot." + board.id.text()));
  EXPECT_TRUE(ann.model->boards.get().empty());
}
