#pragma once
// A widget program's view of a container shared with an app: the app's board list and snapshots written as the
// app writes them, a real server on loopback, and the wall clock pinned so that ages are exact.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/SharedStore.h"
#include "platform/Clock.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

namespace vosperine::test {

class WidgetFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<ServerProcess>(std::vector<std::string>{"--auto-approve"}); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override { platform::Clock::setWallSecondsSince1970(platform::Clock::wallSecondsSince1970()); }
  void TearDown() override { platform::Clock::reset(); }

  // The app's side: the board list and a snapshot as the app's store writes them.
  void listBoards(const std::vector<BoardConfig>& boards) { ASSERT_TRUE(store->saveBoards(boards)); }
  void writeSnapshot(const BoardSnapshot& snapshot, const Uuid& board) {
    ASSERT_TRUE(store->writeShared(bytesOf(json::dump(snapshot.toJson())), "snapshot." + board.text()));
  }
  bool hasItem(const std::string& name) const { return store->readShared(name).has_value(); }

  // Fetches of the board so far, from the server's request log.
  static std::size_t boardFetches(const BoardConfig& board) {
    const std::string needle = "GET /v2/boards/" + *board.boardID + " ";
    const std::string log = server->log();
    std::size_t count = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
  }

  // A board that is ready as far as this device can tell, on no server at all: for what needs no fetch.
  static BoardConfig offlineReadyBoard(const std::string& name = "Offline") {
    BoardConfig board;
    board.name = name;
    board.author = "Ann";
    board.setKeys(freshBoardKeys());
    board.boardID = Uuid::random().lowercase();
    board.approved = true;
    return board;
  }

  static BoardNote noteOf(const std::string& author, Date at, const std::string& text = "hi") {
    BoardNote note;
    note.author = author;
    note.text = text;
    note.at = at;
    return note;
  }

  static std::unique_ptr<ServerProcess> server;
  TemporaryFolder folder;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>(folder.path(), "test.group");
};

inline std::unique_ptr<ServerProcess> WidgetFixture::server;

}  // namespace vosperine::test
