// What the store shows of a board never goes back to older content: not when a watcher's fetch, answered by the
// server before this device's post landed, comes in after the post; not when the results of a fetch and of a post
// or a change of settings reach the main queue in the other order.
#include <gtest/gtest.h>

#include "core/BoardUUID.h"
#include "sync/SlotSync.h"
#include "support/BoardModelTestSeam.h"
#include "support/HoldingProxy.h"
#include "support/ServerProcess.h"
#include "support/TestBoards.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using namespace std::chrono_literals;
using vosperine::test::Device;

namespace {

std::optional<std::string> noteBy(const BoardState& state, const std::string& author) {
  for (const auto& note : state.notes)
    if (note.author == author) return note.text;
  return std::nullopt;
}

class StoreWithOverlappingWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watcher fetches when it starts and when it is nudged; its poll interval never runs out in a test.
    BoardWatcher::Timing timing = Device::fastTiming();
    timing.pollInterval = 3600;
    ann.open(timing);
    const ServerConfig config = test::customServer(*ann.store, proxy.baseURL());
    std::optional<Result<BoardConfig>> created;
    ann.model->createBoard("First", defaultReactions(), config, "Ann", [&](Result<BoardConfig> r) { created = r; });
    ASSERT_TRUE(ann.until([&] { return created.has_value(); }));
    ASSERT_TRUE(created->ok()) << created->errorDescription();
    id = created->value().id;
    ann.model->checkIn();  // the server approves at once; the board becomes ready and its watcher starts
    ASSERT_TRUE(ann.until([&] { return state().status == WatchStatus::live() && board().isReady(); }));
    post("old");
    ASSERT_EQ(noteBy(state(), "Ann"), std::string("old"));
  }

  BoardState state() const { return ann.model->state(id); }
  BoardConfig board() const { return *ann.model->board(id); }

  void post(const std::string& text) {
    std::optional<std::optional<std::string>> done;
    ann.model->post(text, id, [&](std::optional<std::string> error) { done = error; });
    ASSERT_TRUE(ann.until([&] { return done.has_value(); }));
    ASSERT_EQ(*done, std::nullopt);
  }

  test::ServerProcess server{{"--auto-approve"}};
  test::HoldingProxy proxy{server.port()};
  Device ann;
  Uuid id;
};

}  // namespace

// The watcher's fetch is answered in full (another member wrote) before Ann's post lands, and its answer comes in
// only after the post: the board goes on showing the post, and the other member's note.
TEST_F(StoreWithOverlappingWriters, AFetchAnsweredBeforeAPostDoesNotTakeThePostBack) {
  postNote(*ann.store, "hello", test::sameBoardAs(board(), "Bo"));
  proxy.holdNext("GET", "/v2/boards/" + *boardUUID(*board().boardID));
  ann.model->nudgeWatchers();
  ASSERT_TRUE(proxy.waitUntilHeld(30s));
  post("new");
  ASSERT_EQ(noteBy(state(), "Ann"), std::string("new"));

  const Date posted = *state().lastSync;
  proxy.release();
  ASSERT_TRUE(ann.until([&] { return state().lastSync > posted; }));  // the fetch is heard, its content applied
  EXPECT_EQ(noteBy(state(), "Ann"), std::string("new"));
  EXPECT_EQ(noteBy(state(), "Bo"), std::string("hello"));
}

// A fetch that wrote the cache before a post and then a rename did, delivered to the store after both: what the store
// shows keeps the newer note and the newer name. (The watcher hands the store its content through onContent.)
TEST_F(StoreWithOverlappingWriters, ContentDeliveredLateDoesNotTakeBackANewerNoteOrName) {
  const BoardContent earlier = state().content;
  post("new");
  std::optional<std::optional<std::string>> renamed;
  BoardModelTestSeam::saveSettingsJob(*ann.model, "Renamed", defaultReactions(), board(), id,
                                      [&](std::optional<std::string> error) { renamed = error; });
  ASSERT_TRUE(ann.until([&] { return renamed.has_value(); }));
  ASSERT_EQ(*renamed, std::nullopt);
  ASSERT_EQ(board().name, "Renamed");

  BoardModelTestSeam::watcher(*ann.model, id)->onContent(earlier);
  ann.saved();
  EXPECT_EQ(noteBy(state(), "Ann"), std::string("new"));
  EXPECT_EQ(board().name, "Renamed");
  EXPECT_EQ(state().content.settings->name, "Renamed");
  EXPECT_EQ(ann.store->loadBoards().records.at(0).name, "Renamed");
}
