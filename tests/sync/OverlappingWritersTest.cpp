// A board's cached content has two writers: a post (after its slot is written) and the watcher's fetch (after the
// server's answer). A fetch whose answer the server made before the post landed must not take the post back.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/SharedStore.h"
#include "sync/SlotSync.h"
#include "support/HoldingProxy.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;
using namespace std::chrono_literals;

namespace {

class OverlappingWriters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerProcess>(std::vector<std::string>{"--auto-approve"});
  }
  static void TearDownTestSuite() { server.reset(); }

  std::string noteKey(const BoardConfig& board, const std::string& author) const {
    return base64urlEncode(board.boardKeys()->slotID(author, BoardKeys::SlotKind::note));
  }
  std::optional<std::string> noteText(const BoardContent& content, const BoardConfig& board,
                                      const std::string& author) const {
    const auto it = content.notes.find(noteKey(board, author));
    if (it == content.notes.end()) return std::nullopt;
    return it->second.t;
  }

  static std::unique_ptr<test::ServerProcess> server;
  test::HoldingProxy proxy{server->port()};
  test::TemporaryFolder folder;
  SharedStore store{folder.path(), "test.group"};
};

std::unique_ptr<test::ServerProcess> OverlappingWriters::server;

}  // namespace

// The fetch's answer is held by the proxy until this device's post is on the server and in the cache. Whether the
// answer is the whole board (another member wrote meanwhile) or "not modified", the fetch keeps the post.
TEST_F(OverlappingWriters, AFetchAnsweredBeforeAPostKeepsThePost) {
  struct Case {
    const char* what;
    bool anotherMemberWrites;  // between the cache's entity tag and the held fetch: the server answers in full
  };
  for (const Case c : {Case{"a full answer", true}, Case{"not modified", false}}) {
    SCOPED_TRACE(c.what);
    const BoardConfig ann = test::createTestBoard(store, proxy.baseURL(), "Ann");
    const BoardConfig bo = test::sameBoardAs(ann, "Bo");
    postNote(store, "old", ann);
    ASSERT_EQ(noteText(loadBoardContent(store, ann, 8), ann, "Ann"), std::string("old"));
    if (c.anotherMemberWrites) postNote(store, "hello", bo);

    proxy.holdNext("GET", "/v2/boards/" + *boardUUID(*ann.boardID));
    std::optional<BoardContent> fetched;
    std::thread fetch([&] { fetched = loadBoardContent(store, ann, 8); });
    ASSERT_TRUE(proxy.waitUntilHeld(30s));
    postNote(store, "new", ann);
    proxy.release();
    fetch.join();

    ASSERT_TRUE(fetched);
    EXPECT_EQ(noteText(*fetched, ann, "Ann"), std::string("new"));
    EXPECT_EQ(noteText(store.loadContent(ann.id), ann, "Ann"), std::string("new"));
    if (c.anotherMemberWrites) {
      EXPECT_EQ(noteText(*fetched, ann, "Bo"), std::string("hello"));
      EXPECT_EQ(noteText(store.loadContent(ann.id), ann, "Bo"), std::string("hello"));
    }
    // The entity tag kept with the content never claims more than the content holds: the next fetch still has the
    // post, whether the server answers in full or not modified.
    EXPECT_EQ(noteText(loadBoardContent(store, ann, 8), ann, "Ann"), std::string("new"));
  }
}
