#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/Base64Url.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "platform/ConcurrentQueue.h"
#include "platform/ManualMainQueue.h"
#include "platform/Thread.h"
#include "sync/BoardAPI.h"
#include "sync/BoardWatcher.h"
#include "sync/SlotSync.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;
using namespace std::chrono_literals;
using vosperine::test::ScriptedHttpServer;
using vosperine::test::ServerProcess;
using vosperine::test::TemporaryFolder;
using Clock = std::chrono::steady_clock;

namespace {

// What reached the owner, in order, with the time it arrived on the main queue.
struct Events {
  std::vector<std::string> names;
  std::vector<Clock::time_point> times;
  std::vector<WatchStatus> statuses;
  std::optional<BoardContent> content;

  void add(std::string name) {
    names.push_back(std::move(name));
    times.push_back(Clock::now());
  }
  std::size_t count(const std::string& name) const { return std::count(names.begin(), names.end(), name); }
};

std::string nameOf(const WatchStatus& status) {
  switch (status.kind) {
    case WatchStatus::Kind::broken: return "broken";
    case WatchStatus::Kind::idle: return "idle";
    case WatchStatus::Kind::connecting: return "connecting";
    case WatchStatus::Kind::live: return "live";
  }
  return "";
}

using Names = std::vector<std::string>;

// How many threads of this process carry the watcher's (cut) name.
int watcherThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == platform::Thread::systemName("vosperine.watcher")) ++count;
  }
  return count;
}

class BoardWatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<ServerProcess>(std::vector<std::string>{"--auto-approve"}); }
  static void TearDownTestSuite() { server.reset(); }

  void TearDown() override {
    for (const auto& watcher : watchers) {
      watcher->stop();
      // Each loop holds its watcher until it ends: wait for that, so no thread outlives its test.
      EXPECT_TRUE(queue->runUntil([&] { return watcher.use_count() == 1; }, 15s));
    }
  }

  std::shared_ptr<BoardWatcher> makeWatcher(BoardWatcher::Timing timing) {
    auto watcher = BoardWatcher::create(store, queue, timing);
    watcher->onHeard = [events = events] { events->add("heard"); };
    watcher->onContent = [events = events](const BoardContent& content) {
      events->add("content");
      events->content = content;
    };
    watcher->onStatus = [events = events](const WatchStatus& status) {
      events->add(nameOf(status));
      events->statuses.push_back(status);
    };
    watchers.push_back(watcher);
    return watcher;
  }
  static BoardWatcher::Timing quick() {
    BoardWatcher::Timing timing;
    timing.pollInterval = 60;
    timing.firstBackoff = 30;
    timing.fetchTimeout = 2;
    timing.refreshTimeout = 2;
    return timing;
  }

  bool runUntilNames(std::size_t n, std::chrono::duration<double> timeout = 10s) {
    return queue->runUntil([&] { return events->names.size() >= n; }, timeout);
  }
  // Runs the queue for a while and answers whether nothing more arrived.
  bool nothingMoreFor(std::chrono::duration<double> quiet) {
    const std::size_t before = events->names.size();
    queue->runUntil([] { return false; }, quiet);
    return events->names.size() == before;
  }
  // Whether no loop holds the watcher any more (the test holds it twice: its own copy and the list).
  bool loopsEnded(const std::shared_ptr<BoardWatcher>& watcher, long loops = 0) {
    return queue->runUntil([&] { return watcher.use_count() == 2 + loops; }, 10s);
  }
  std::string unusedAddress() {
    ScriptedHttpServer closed;
    return closed.baseURL();  // nothing listens there once it is gone
  }

  static std::unique_ptr<ServerProcess> server;
  TemporaryFolder folder;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>(folder.path(), "test.group");
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::vector<std::shared_ptr<BoardWatcher>> watchers;
};

std::unique_ptr<ServerProcess> BoardWatcherTest::server;

}  // namespace

TEST(BoardWatcherTiming, TheAppUsesTheRealIntervals) {
  const BoardWatcher::Timing timing;
  EXPECT_EQ(timing.pollInterval, 60);
  EXPECT_EQ(timing.fetchTimeout, 8);
  EXPECT_EQ(timing.refreshTimeout, 4);
  std::vector<double> waits{timing.firstBackoff};
  while (waits.size() < 12) waits.push_back(timing.nextBackoff(waits.back()));
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
}

TEST(WatchStatusTest, Equality) {
  EXPECT_EQ(WatchStatus::broken("a"), WatchStatus::broken("a"));
  EXPECT_NE(WatchStatus::broken("a"), WatchStatus::broken("b"));
  EXPECT_EQ(WatchStatus::broken("\u00E9"), WatchStatus::broken("e\u0301"));
  EXPECT_NE(WatchStatus::live(), WatchStatus::connecting());
  EXPECT_EQ(WatchStatus::idle(), WatchStatus::idle());
}

TEST_F(BoardWatcherTest, FirstFetchDeliversThenPollsQuietly) {
  const BoardConfig board = test::createTestBoard(*store, server->baseURL());
  postNote(*store, "hello", board);
  BoardWatcher::Timing timing = quick();
  timing.pollInterval = 0.2;
  auto watcher = makeWatcher(timing);
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(8));
  // Unchanged fetches (answered "not modified") are heard but deliver no content.
  EXPECT_EQ(events->names, (Names{"connecting", "heard", "content", "live", "heard", "live", "heard", "live"}));
  ASSERT_TRUE(events->content);
  EXPECT_EQ(boardNotes(*events->content).front().text, "hello");

  postNote(*store, "changed", board);
  ASSERT_TRUE(queue->runUntil([&] { return events->count("content") == 2; }, 10s));
  EXPECT_EQ(boardNotes(*events->content).front().text, "changed");
  EXPECT_EQ(events->count("connecting"), 1u);
}

TEST_F(BoardWatcherTest, ANudgeEndsThePollWaitWithoutConnecting) {
  const BoardConfig board = test::createTestBoard(*store, server->baseURL());
  auto watcher = makeWatcher(quick());
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(4));
  EXPECT_EQ(events->names, (Names{"connecting", "heard", "content", "live"}));
  postNote(*store, "news", board);
  const auto nudged = Clock::now();
  watcher->nudge();
  ASSERT_TRUE(runUntilNames(7, 20s));
  EXPECT_EQ(Names(events->names.begin() + 4, events->names.end()), (Names{"heard", "content", "live"}));
  EXPECT_LT(events->times[4] - nudged, 15s);  // the poll wait was 60 s
}

TEST_F(BoardWatcherTest, FailingServersBackOffDoublingToTheLongest) {
  ScriptedHttpServer stalling;
  for (int i = 0; i < 8; ++i) stalling.enqueue({.status = 200, .delaySeconds = 30});
  struct Case {
    const char* name;
    std::string address;
    std::size_t waits;  // a stalled exchange takes its time-out plus 2 seconds: fewer rounds there
  };
  const Case cases[] = {{"refused connections", unusedAddress(), 4}, {"a server that never answers", stalling.baseURL(), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events = std::make_shared<Events>();
    BoardConfig board = test::createTestBoard(*store, server->baseURL());
    board.server = test::customServer(*store, c.address).id;
    BoardWatcher::Timing timing = quick();
    timing.firstBackoff = 0.2;
    timing.maxBackoff = 0.5;  // the longest wait is a cap, not a doubling
    timing.fetchTimeout = 0.2;
    // The lengths the loop chose and when it began each wait, taken on its own thread: the main queue's times
    // would carry the test thread's delays on a busy machine.
    struct Backoff {
      double seconds;
      Clock::time_point began;
    };
    auto backoffs = std::make_shared<std::vector<Backoff>>();
    auto backoffsMutex = std::make_shared<std::mutex>();
    timing.onBackoff = [backoffs, backoffsMutex](double seconds) {
      std::lock_guard lock(*backoffsMutex);
      backoffs->push_back({seconds, Clock::now()});
    };
    auto watcher = makeWatcher(timing);
    watcher->start(board);
    ASSERT_TRUE(runUntilNames(2 * c.waits + 2, 30s));
    watcher->stop();
    Names expectedNames;
    for (std::size_t i = 0; i <= c.waits; ++i) expectedNames.insert(expectedNames.end(), {"connecting", "broken"});
    EXPECT_EQ(Names(events->names.begin(), events->names.begin() + static_cast<long>(expectedNames.size())),
              expectedNames);
    const double expected[] = {0.2, 0.4, 0.5, 0.5};
    std::lock_guard lock(*backoffsMutex);
    ASSERT_GE(backoffs->size(), c.waits + 1);
    for (std::size_t i = 0; i < c.waits; ++i) {
      EXPECT_DOUBLE_EQ((*backoffs)[i].seconds, expected[i]) << i;
      // Each wait lasted at least its length: the next one began after it and a failed fetch.
      const double between = std::chrono::duration<double>((*backoffs)[i + 1].began - (*backoffs)[i].began).count();
      EXPECT_GE(between, expected[i]) << i;
    }
    for (const auto& status : events->statuses) {
      if (status.kind != WatchStatus::Kind::broken) continue;
      EXPECT_TRUE(status.message.starts_with("Can't connect: ") || status.message.starts_with("Connection dropped: "))
          << status.message;
    }
  }
}

// A success ends a bad spell: a failure after it backs off from the first length again, not from where the spell
// left off (else, after one bad spell, a later short outage would make the board wait minutes).
TEST_F(BoardWatcherTest, AFetchThatSucceedsStartsTheBackoffOver) {
  ScriptedHttpServer flaky;
  BoardConfig board = test::createTestBoard(*store, server->baseURL());
  board.server = test::customServer(*store, flaky.baseURL()).id;
  test::registerDeviceAt(*store, flaky.baseURL());
  const Bytes settings = sealBox(padRecord(bytesOf(json::dump(SettingsRecord{"s", "Board", {}, 1}.toJson()))),
                                 board.boardKeys()->message, settingsAAD());
  // Two failures, a success, then failures only (nothing more is scripted).
  flaky.enqueue({.status = 500});
  flaky.enqueue({.status = 500});
  flaky.enqueue({.status = 200,
                 .headers = {{"ETag", "\"1\""}},
                 .body = R"({"slots":[],"settings":")" + base64urlEncode(settings) + R"("})"});
  BoardWatcher::Timing timing = quick();
  timing.pollInterval = 0.05;
  timing.firstBackoff = 0.05;
  timing.maxBackoff = 10;
  // The lengths the loop chose, taken on its own thread; they do not depend on how long anything took.
  auto backoffs = std::make_shared<std::vector<double>>();
  auto backoffsMutex = std::make_shared<std::mutex>();
  timing.onBackoff = [backoffs, backoffsMutex](double seconds) {
    std::lock_guard lock(*backoffsMutex);
    backoffs->push_back(seconds);
  };
  const auto backoffCount = [&] {
    std::lock_guard lock(*backoffsMutex);
    return backoffs->size();
  };
  auto watcher = makeWatcher(timing);
  watcher->start(board);
  ASSERT_TRUE(queue->runUntil([&] { return backoffCount() >= 3 && events->count("heard") == 1; }, 30s));
  watcher->stop();
  std::lock_guard lock(*backoffsMutex);
  EXPECT_EQ(std::vector<double>(backoffs->begin(), backoffs->begin() + 3), (std::vector<double>{0.05, 0.1, 0.05}));
  EXPECT_EQ(events->count("content"), 1u);
}

TEST_F(BoardWatcherTest, ANudgeDuringABackoffFetchesAtOnce) {
  BoardConfig board = test::createTestBoard(*store, server->baseURL());
  board.server = test::customServer(*store, unusedAddress()).id;
  auto watcher = makeWatcher(quick());  // a 30-second back-off
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(2));
  EXPECT_EQ(events->names, (Names{"connecting", "broken"}));
  const auto nudged = Clock::now();
  watcher->nudge();
  ASSERT_TRUE(runUntilNames(4, 20s));
  EXPECT_EQ(events->names, (Names{"connecting", "broken", "connecting", "broken"}));
  EXPECT_LT(events->times[2] - nudged, 15s);  // the back-off was 30 s
}

TEST_F(BoardWatcherTest, ARefreshThatSucceedsRevivesTheLoop) {
  // The board waits for the server's approval while this device already takes it for approved: fetches fail until
  // the operator approves it.
  ServerProcess waiting;
  const BoardConfig board = test::createTestBoard(*store, waiting.baseURL());
  auto watcher = makeWatcher(quick());
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(2));
  EXPECT_EQ(events->names, (Names{"connecting", "broken"}));
  EXPECT_EQ(events->statuses.back(),
            WatchStatus::broken("This board isn't available \u2014 it may not be approved yet, or this device is not on it."));

  // A refresh on a board this device does not take for ready does nothing.
  BoardConfig notReady = board;
  notReady.approved = false;
  watcher->refresh(notReady);
  EXPECT_TRUE(nothingMoreFor(300ms));

  waiting.approve(*board.boardID);
  watcher->refresh(board);
  // Delivered and live, then the loop fetches again at once, quietly, and finds nothing new.
  ASSERT_TRUE(runUntilNames(7));
  EXPECT_EQ(Names(events->names.begin() + 2, events->names.end()), (Names{"heard", "content", "live", "heard", "live"}));

  // While live, a refresh only delivers.
  watcher->refresh(board);
  ASSERT_TRUE(runUntilNames(8));
  EXPECT_EQ(events->names.back(), "heard");
  EXPECT_TRUE(nothingMoreFor(300ms));
}

TEST_F(BoardWatcherTest, ReviveFromAnotherThreadEndsTheBackoffOfItsGenerationOnly) {
  BoardConfig board = test::createTestBoard(*store, server->baseURL());
  board.server = test::customServer(*store, unusedAddress()).id;
  auto watcher = makeWatcher(quick());
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(2));
  const std::int64_t generation = watcher->generation();
  std::thread([&] { watcher->revive(generation - 1); }).join();
  EXPECT_TRUE(nothingMoreFor(300ms));
  std::thread([&] { watcher->revive(generation); }).join();
  // live at once, then a quiet fetch that fails again.
  ASSERT_TRUE(runUntilNames(4, 20s));
  EXPECT_EQ(events->names, (Names{"connecting", "broken", "live", "broken"}));
}

TEST_F(BoardWatcherTest, StartOnABoardThatIsNotReadyReportsIdleAndRunsNothing) {
  const BoardConfig ready = test::createTestBoard(*store, server->baseURL());
  BoardConfig keyless = ready, noBoardID = ready, waiting = ready;
  keyless.symk.reset();
  noBoardID.boardID.reset();
  waiting.approved = false;
  auto watcher = makeWatcher(quick());
  watcher->start(ready);
  ASSERT_TRUE(runUntilNames(4));
  for (const BoardConfig* board : {&keyless, &noBoardID, &waiting}) {
    events->names.clear();
    watcher->start(*board);
    ASSERT_TRUE(runUntilNames(1));
    EXPECT_TRUE(loopsEnded(watcher));  // the running loop ended
    EXPECT_TRUE(nothingMoreFor(200ms));
    EXPECT_EQ(events->names, (Names{"idle"}));
  }
}

TEST_F(BoardWatcherTest, OnlyTheLatestStartReports) {
  const BoardConfig board = test::createTestBoard(*store, server->baseURL());
  postNote(*store, "hello", board);
  auto watcher = makeWatcher(quick());
  watcher->start(board);
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(4));
  EXPECT_TRUE(nothingMoreFor(300ms));
  EXPECT_EQ(events->names, (Names{"connecting", "heard", "content", "live"}));
  EXPECT_TRUE(loopsEnded(watcher, 1));  // the first loop ended
}

TEST_F(BoardWatcherTest, ResultsStillQueuedAtAStopAreDropped) {
  const BoardConfig board = test::createTestBoard(*store, server->baseURL());
  auto watcher = makeWatcher(quick());
  watcher->start(board);
  // The loop's connecting, delivery and live are queued but not yet run when the owner stops the watcher.
  const auto deadline = Clock::now() + 10s;
  while (queue->pendingCount() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(queue->pendingCount(), 3u);
  watcher->stop();
  queue->drain();
  EXPECT_EQ(events->names, (Names{"idle"}));

  // A restart reports afresh, and counts its first content as new.
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(5));
  EXPECT_EQ(events->names, (Names{"idle", "connecting", "heard", "content", "live"}));
}

TEST_F(BoardWatcherTest, StopDuringAFetch) {
  ScriptedHttpServer stalling;
  for (int i = 0; i < 4; ++i) stalling.enqueue({.status = 200, .delaySeconds = 30});
  BoardConfig board = test::createTestBoard(*store, server->baseURL());
  board.server = test::customServer(*store, stalling.baseURL()).id;
  BoardWatcher::Timing timing = quick();
  timing.fetchTimeout = 0.5;
  auto watcher = makeWatcher(timing);
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(1));
  watcher->stop();
  ASSERT_TRUE(runUntilNames(2));
  EXPECT_EQ(events->names, (Names{"connecting", "idle"}));
  // The fetch ends in failure while stopped: nothing of it is reported, and the loop ends.
  EXPECT_TRUE(loopsEnded(watcher));
  EXPECT_TRUE(nothingMoreFor(200ms));
  EXPECT_EQ(events->names, (Names{"connecting", "idle"}));

  // The owner may stop and drop everything while a fetch is under way (as at quit): the loop keeps what it uses
  // until it ends.
  watcher->start(board);
  ASSERT_TRUE(runUntilNames(3));
  watcher->stop();
  std::weak_ptr<BoardWatcher> weak = watcher;
  std::weak_ptr<SharedStore> weakStore = store;
  watchers.clear();
  watcher.reset();
  queue.reset();
  store.reset();
  const auto deadline = Clock::now() + 10s;
  // The watcher goes first; its store a moment later, as the watcher's destructor lets go of it.
  while (!weakStore.expired() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(weakStore.expired());
}

TEST_F(BoardWatcherTest, EndingAGenerationCancelsItsFetchAndJoinsItsLoop) {
  // The device registers there once; every board call after that stalls.
  ScriptedHttpServer stalling;
  stalling.enqueue({.status = 201, .body = R"({"device":"3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f"})"});
  for (int i = 0; i < 6; ++i) stalling.enqueue({.status = 200, .delaySeconds = 60});
  BoardConfig board = test::createTestBoard(*store, server->baseURL());
  board.server = test::customServer(*store, stalling.baseURL()).id;
  BoardWatcher::Timing timing = quick();
  timing.fetchTimeout = 60;  // only a cancellation ends these fetches within the test
  timing.refreshTimeout = 60;
  auto watcher = makeWatcher(timing);
  const int before = watcherThreads();

  const auto waitForRequests = [&](std::size_t n) {
    const auto deadline = Clock::now() + 10s;
    while (stalling.requests().size() < n && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return stalling.requests().size() >= n;
  };
  struct Case {
    const char* name;
    std::function<void()> endGeneration;
    int loopsAfter;  // a new start runs a loop of its own
  };
  const Case cases[] = {
      {"stop", [&] { watcher->stop(); }, 0},
      {"a new start", [&] { watcher->start(board); }, 1},
  };
  std::size_t requests = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watcher->start(board);
    ASSERT_TRUE(waitForRequests(++requests));  // the loop's fetch is under way
    watcher->refresh(board);
    ASSERT_TRUE(waitForRequests(++requests));  // and a forced refresh's
    c.endGeneration();
    // Once stop or start returns, the ended loop's thread is gone (and with it its hold on the watcher).
    EXPECT_EQ(watcherThreads(), before + c.loopsAfter);
    watcher->stop();
    EXPECT_EQ(watcher.use_count(), 2);
    EXPECT_EQ(watcherThreads(), before);
  }
  // The refresh on the utility queue was cancelled too: the queue is free again well before its time-out.
  platform::globalUtilityQueue().waitUntilIdle();
}
