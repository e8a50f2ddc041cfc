/*
 * Checks the texts and tint that describe a board's connection, as table-driven cases against
 * exact strings and colours. One test puts each board into a live model, sets its sync time and
 * status through the test seam, and reads line and tint back; the other passes boards straight to
 * a free function with a store. Both build their boards with one helper and must save the custom
 * servers first, since a board carries only a server's id.
 */
#include <gtest/gtest.h>

#include "support/TestBoards.h"
#include "support/BoardModelTestSeam.h"

#include "core/BoardStatusLine.h"
#include "core/RandomBytes.h"
#include "store/BoardModel.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;

namespace {

// The defaults give a board that counts as set up; each case then spoils or changes one thing. No
// server id means the default server.
BoardConfig readyBoard(std::optional<Uuid> server, std::string author = "Ann", bool approved = true) {
  BoardConfig board;
  board.author = std::move(author);
  board.setKeys(test::freshBoardKeys());
  board.boardID = Uuid::random().lowercase();
  board.server = server;
  board.approved = approved;
  return board;
}

// Not white, so the 0.35 tint of a broken board can't be mistaken for the 0.35 white of one never
// synced.
const platform::Colour accent{1, 0.6, 0.4, 1};

}  // namespace

TEST(StatusTexts, LineAndTint) {
  Device device;
  auto& model = *device.model;
  // Pinned, so that a sync age is exact: 1799 seconds still gives the full accent, 1800 the faded
  // one.
  platform::Clock::setWallSecondsSince1970(1.8e9);
  const ServerConfig named{Uuid::random(), "  Home\t", "http://192.168.1.20:8080"};
  const ServerConfig unnamed{Uuid::random(), "", "https://boards.example.org:8443/"};
  device.store->saveServers({named, unnamed});

  struct Case {
    const char* what;
    ServerConfig server;
    std::optional<WatchStatus> status;  // nothing: the default state
    // Negative puts the sync ahead of the clock, which counts as fresh.
    std::optional<double> syncedSecondsAgo;
    bool approved;
    std::string line;
    platform::Colour tint;
  };
  const Case cases[] = {
      {"never synced", named, std::nullopt, std::nullopt, true, "Not connected", platform::Colour::white().withOpacity(0.35)},
      {"idle after a sync", named, WatchStatus::idle(), 10, true, "Not connected", accent.withOpacity(0.45)},
      {"connecting", unnamed, WatchStatus::connecting(), std::nullopt, true, "Checking boards.example.org\u2026",
       accent.withOpacity(0.45)},
      {"live, fresh", named, WatchStatus::live(), 1799, true, "Up to date \u00b7 Home", accent},
      {"live, stale", named, WatchStatus::live(), 1800, true, "Up to date \u00b7 Home", accent.withOpacity(0.45)},
      {"live, never synced", unnamed, WatchStatus::live(), std::nullopt, true, "Up to date \u00b7 boards.example.org",
       accent.withOpacity(0.45)},
      {"live, synced in the future", named, WatchStatus::live(), -60, true, "Up to date \u00b7 Home", accent},
      {"broken", named, WatchStatus::broken("Can't connect: refused"), 5, true, "Can't connect: refused",
       accent.withOpacity(0.35)},
      {"waiting, whatever the status", named, WatchStatus::live(), 5, false, "Waiting for 192.168.1.20 to approve it",
       accent.withOpacity(0.45)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BoardConfig board = readyBoard(c.server.id, "Ann", c.approved);
    model.upsertBoard(board);
    if (c.syncedSecondsAgo) {
      // The sync is stamped with the current time, so the clock goes back by the age and then
      // forward again: for 1799, the stamp is 1.8e9 - 1799 when the line is read.
      platform::Clock::advance(std::chrono::duration<double>(-*c.syncedSecondsAgo));
      BoardModelTestSeam::markHeard(model, board.id);
      platform::Clock::advance(std::chrono::duration<double>(*c.syncedSecondsAgo));
    }
    if (c.status) BoardModelTestSeam::setStatus(model, board.id, *c.status);
    EXPECT_EQ(model.statusLine(board.id), c.line);
    EXPECT_EQ(model.statusTint(board.id, accent), c.tint);
    model.removeBoard(board.id);
  }
  EXPECT_EQ(model.statusLine(Uuid::random()), "No board set up");
  EXPECT_EQ(model.statusTint(Uuid::random(), accent), platform::Colour::white().withOpacity(0.35));
  // The clock is shared by the whole process, so later tests would otherwise run at the pinned
  // time.
  platform::Clock::reset();
}

TEST(StatusTexts, BoardListLine) {
  Device device;
  const ServerConfig local{Uuid::random(), "", "http://192.168.1.20:8080"};
  device.store->saveServers({local});
  BoardConfig noKeys = readyBoard(std::nullopt);
  noKeys.symk.reset();
  BoardConfig noID = readyBoard(std::nullopt);
  // Keys alone are not enough: an id that is no UUID also reads as not set up.
  noID.boardID = "none";
  struct Case {
    BoardConfig board;
    std::string line;
  };
  // On the default server the line is the author's name, spaces kept; a custom server shows its
  // host and port instead.
  const Case cases[] = {
      {noKeys, "not set up"},
      {noID, "not set up"},
      {readyBoard(std::nullopt, "Ann", false), "waiting for approval"},
      {readyBoard(std::nullopt, " Ann "), " Ann "},
      {readyBoard(ServerConfig::defaultServerID, ""), "no name set"},
      {readyBoard(Uuid::random(), "Ann"), "Ann"},  // an unknown server is the default one
      {readyBoard(local.id), "192.168.1.20:8080 \u00b7 no TLS"},
      {readyBoard(ServerConfig::defaultServerAliasID), ServerConfig::defaultServerAlias().displayHost()},
  };
  for (const auto& c : cases) EXPECT_EQ(boardStatusLine(c.board, *device.store), c.line);
}
