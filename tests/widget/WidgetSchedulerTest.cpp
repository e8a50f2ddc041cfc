// The widget program's scheduler: placed widgets, their timelines over a clock the test moves, reloads from the app
// and from the intents, and the file that keeps the widgets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/Text.h"
#include "platform/ManualMainQueue.h"
#include "platform/WidgetReloads.h"
#include "sync/SlotSync.h"
#include "widget/BoardWidgetView.h"
#include "widget/PlacedWidget.h"
#include "widget/WidgetScheduler.h"
#include "widget/WidgetStore.h"
#include "WidgetFixture.h"

namespace vosperine::widget {
namespace {

using namespace std::chrono_literals;
using test::WidgetFixture;

// A server on loopback that accepts every connection and never answers: a hung server as a fetch meets it.
class StallingServer {
 public:
  StallingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
      }
    });
  }
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    for (int client : clients_) ::close(client);
    ::close(listener_);
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<int> clients_;
  std::thread thread_;
};

class WidgetSchedulerTest : public WidgetFixture {
 protected:
  void TearDown() override {
    scheduler.reset();
    main->close();
    WidgetFixture::TearDown();
  }

  WidgetScheduler& open() {
    scheduler.reset();
    scheduler = std::make_unique<WidgetScheduler>(WidgetScheduler::Environment{
        .store = store, .mainQueue = main, .reloadFolder = reloadFolder, .reloadDebounce = debounce, .workers = 3});
    QObject::connect(scheduler.get(), &WidgetScheduler::entryChanged,
                     [this](const Uuid& id, const BoardEntry& entry) { shown[id].push_back(entry); });
    scheduler->start();
    return *scheduler;
  }

  // Moves both clocks at once (wall and steady stay in step, unlike stepping the queue through real time) and runs
  // what fell due.
  void advance(double seconds) {
    platform::Clock::advance(std::chrono::duration<double>(seconds));
    main->drain();
  }

  // Runs the main queue until every timeline and refresh asked for has arrived.
  bool settle() { return main->runUntil([&] { return scheduler->isIdle(); }, 20s); }

  // A ready board that needs no fetch: its snapshot is fresh, with a note 125 s old, synced 30 s ago. A fetch
  // (once the snapshot is old) fails at once: nothing listens on its server.
  BoardConfig freshBoard(const std::string& name) {
    BoardConfig board = offlineReadyBoard(name);
    board.server = test::customServer(*store, "http://127.0.0.1:9").id;
    BoardSnapshot snapshot = emptySnapshot(board.id);
    snapshot.notes = {noteOf("Bo", Date::now().addingSeconds(-125)), noteOf("Ann", Date::now().addingSeconds(-900))};
    snapshot.syncedAt = Date::now().addingSeconds(-30);
    writeSnapshot(snapshot, board.id);
    return board;
  }

  std::filesystem::path reloadFolder = folder.path() / "reloads";
  std::chrono::milliseconds debounce{50};
  std::shared_ptr<platform::ManualMainQueue> main = std::make_shared<platform::ManualMainQueue>();
  std::unique_ptr<WidgetScheduler> scheduler;
  std::map<Uuid, std::vector<BoardEntry>> shown;
};

TEST_F(WidgetSchedulerTest, PlacedWidgetsComeBackAfterARestart) {
  const BoardConfig first = freshBoard("First");
  const BoardConfig second = freshBoard("Second");
  listBoards({first, second});

  open();
  const PlacedWidget a = scheduler->addWidget(BoardStyle::single, WidgetFamily::small, 10, 20);
  const PlacedWidget b = scheduler->addWidget(BoardStyle::feed, WidgetFamily::large, 400, 20);
  const PlacedWidget c = scheduler->addWidget(BoardStyle::split, WidgetFamily::medium, 10, 300);
  EXPECT_EQ(a.board, first.id.text());  // a new widget starts with the first ready board
  scheduler->selectBoard(b.id, BoardEntity::of(second, *store));
  scheduler->selectBoard(c.id, std::nullopt);
  scheduler->moveWidget(a.id, -5, 7);
  scheduler->resizeWidget(c.id, WidgetFamily::large);
  scheduler->removeWidget(Uuid::random());
  ASSERT_TRUE(settle());
  const std::vector<PlacedWidget> placed = scheduler->widgets();
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].x, -5);
  EXPECT_EQ(placed[1].board, second.id.text());
  EXPECT_FALSE(placed[2].board);
  EXPECT_EQ(placed[2].family, WidgetFamily::large);

  open();
  EXPECT_EQ(scheduler->widgets(), placed);
  ASSERT_TRUE(settle());
  EXPECT_EQ(scheduler->currentEntry(b.id)->board->id, second.id);
  EXPECT_EQ(scheduler->currentEntry(c.id)->board->id, first.id);
  scheduler->removeWidget(a.id);
  open();
  EXPECT_EQ(scheduler->widgets().size(), 2u);
  EXPECT_FALSE(scheduler->currentEntry(a.id));
}

TEST_F(WidgetSchedulerTest, AWidgetsFileThatDoesNotDecodeIsKeptAside) {
  PlacedWidget good;
  good.style = BoardStyle::feed;
  good.family = WidgetFamily::medium;
  good.board = "B";
  EXPECT_EQ(PlacedWidget::fromJson(good.toJson()), good);
  const std::string text = "[" + json::dump(good.toJson()) + ", {\"id\": \"x\"}, " + json::dump(good.toJson()) + "]";
  ASSERT_TRUE(store->writeShared(bytesOf(text), "widgets"));
  const LoadedWidgets loaded = loadPlacedWidgets(*store);
  EXPECT_EQ(loaded.widgets, std::vector<PlacedWidget>{good});  // the bad record skipped, the repeat dropped
  EXPECT_TRUE(loaded.damaged);
  EXPECT_EQ(textOf(*store->readShared("widgets.damaged")), text);

  ASSERT_TRUE(store->writeShared(bytesOf("{"), "widgets"));
  EXPECT_TRUE(loadPlacedWidgets(*store).widgets.empty());
  EXPECT_EQ(textOf(*store->readShared("widgets.damaged")), "{");
}

TEST_F(WidgetSchedulerTest, EachWidgetShowsTheEntryDueNowAndReloadsAfterHalfAnHour) {
  const BoardConfig board = freshBoard("Board");
  listBoards({board});
  open();
  const Date start = Date::now();
  const PlacedWidget widget = scheduler->addWidget(BoardStyle::single, WidgetFamily::small, 0, 0);
  // Before its first timeline: no board known yet, nothing shown of any notes.
  EXPECT_FALSE(scheduler->currentEntry(widget.id)->board);
  EXPECT_TRUE(scheduler->currentEntry(widget.id)->snapshot.notes.empty());
  ASSERT_TRUE(settle());
  ASSERT_EQ(shown[widget.id].size(), 1u);
  EXPECT_EQ(shown[widget.id].back().date, start);
  EXPECT_EQ(shown[widget.id].back().board, board);
  EXPECT_EQ(shown[widget.id].back().editURL(BoardStyle::single),
            "vosperine://edit?board=" + board.id.text() + "&author=Bo");

  // The sync's label changes at +30, the note's at +55.
  advance(29);
  EXPECT_EQ(shown[widget.id].size(), 1u);
  advance(1);
  ASSERT_EQ(shown[widget.id].size(), 2u);
  EXPECT_EQ(shown[widget.id].back().date, start.addingSeconds(30));
  advance(25);
  EXPECT_EQ(shown[widget.id].size(), 3u);
  EXPECT_EQ(scheduler->currentEntry(widget.id)->date, start.addingSeconds(55));

  EXPECT_EQ(scheduler->timelineRequests(widget.id), 1u);
  advance(1800 - 55 - 1);
  EXPECT_EQ(scheduler->timelineRequests(widget.id), 1u);
  advance(1);
  EXPECT_EQ(scheduler->timelineRequests(widget.id), 2u);
  ASSERT_TRUE(settle());
  // The snapshot was old by then: the failed fetch keeps the notes and shows why.
  const BoardEntry now = *scheduler->currentEntry(widget.id);
  EXPECT_EQ(now.date, start.addingSeconds(1800));
  EXPECT_EQ(now.snapshot.notes.size(), 2u);
  EXPECT_FALSE(now.snapshot.problem.empty());
}

TEST_F(WidgetSchedulerTest, TheAppsDoubleReloadGivesOneTimelinePerWidget) {
  const BoardConfig board = freshBoard("Board");
  listBoards({board});
  open();
  std::vector<Uuid> ids;
  for (const BoardStyle style : allBoardStyles) ids.push_back(scheduler->addWidget(style, WidgetFamily::small, 0, 0).id);
  ASSERT_TRUE(settle());
  for (const Uuid& id : ids) EXPECT_EQ(scheduler->timelineRequests(id), 1u);

  platform::WidgetReloads app(reloadFolder);
  app.reloadAllTimelines();
  app.reloadAllTimelines();
  const auto allAt = [&](std::uint64_t n) {
    return std::all_of(ids.begin(), ids.end(), [&](const Uuid& id) { return scheduler->timelineRequests(id) == n; });
  };
  ASSERT_TRUE(main->runUntil([&] { return allAt(2) && scheduler->isIdle(); }, 10s));
  main->runUntil([] { return false; }, debounce * 6);  // anything still to come of that burst would come now
  EXPECT_TRUE(allAt(2));
}

TEST_F(WidgetSchedulerTest, ChipsAndTheRefreshButtonRunAsIntents) {
  BoardConfig board = test::createTestBoard(*store, server->baseURL(), "Ann");
  postNote(*store, "from Ann", board);
  listBoards({board});
  open();
  const PlacedWidget widget = scheduler->addWidget(BoardStyle::single, WidgetFamily::small, 0, 0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(scheduler->currentEntry(widget.id)->snapshot.notes.size(), 1u);
  const std::string id = board.id.text();
  const auto selectionFile = [&] { return store->sharedDefaults().data("selection." + id); };

  // The choice is stored off the main thread, and the timelines asked for once it is.
  scheduler->showAuthor(id, "Ann");
  EXPECT_FALSE(scheduler->isIdle());
  ASSERT_TRUE(settle());
  EXPECT_EQ(loadSelection(*store, board.id), (BoardSelection{"Ann", Date::now()}));
  EXPECT_EQ(scheduler->timelineRequests(widget.id), 2u);
  EXPECT_EQ(scheduler->currentEntry(widget.id)->selection.author, "Ann");

  scheduler->showAuthor(lowercased(id), "");  // the Latest chip
  ASSERT_TRUE(settle());
  EXPECT_EQ(textOf(*selectionFile()), "{\"author\":\"\"}");
  EXPECT_EQ(scheduler->timelineRequests(widget.id), 3u);
  scheduler->showAuthor("", "Ann");  // a widget without a board: nothing stored, still reloaded
  EXPECT_EQ(textOf(*selectionFile()), "{\"author\":\"\"}");
  ASSERT_TRUE(settle());
  EXPECT_EQ(scheduler->timelineRequests(widget.id), 4u);

  // The refresh button on a widget without a board refreshes the first ready board, forced, then reloads.
  const std::size_t fetches = boardFetches(board);
  scheduler->refreshBoard("");
  ASSERT_TRUE(settle());
  EXPECT_EQ(boardFetches(board), fetches + 1);
  EXPECT_EQ(scheduler->timelineRequests(widget.id), 5u);
}

TEST_F(WidgetSchedulerTest, AWidgetWhoseBoardWasRemovedFollowsTheFirstReadyBoard) {
  const BoardConfig first = freshBoard("First");
  const BoardConfig second = freshBoard("Second");
  listBoards({first, second});
  open();
  const PlacedWidget widget = scheduler->addWidget(BoardStyle::feed, WidgetFamily::medium, 0, 0);
  scheduler->selectBoard(widget.id, BoardEntity::of(second, *store));
  ASSERT_TRUE(settle());
  EXPECT_EQ(scheduler->currentEntry(widget.id)->board->id, second.id);

  listBoards({first});
  scheduler->reloadAllTimelines();
  ASSERT_TRUE(settle());
  EXPECT_EQ(scheduler->currentEntry(widget.id)->board->id, first.id);
  EXPECT_EQ(scheduler->widget(widget.id)->board, second.id.text());  // its choice stays, should the board return

  listBoards({});
  scheduler->reloadAllTimelines();
  ASSERT_TRUE(settle());
  const BoardEntry none = *scheduler->currentEntry(widget.id);
  EXPECT_FALSE(none.board);
  EXPECT_EQ(none.editURL(BoardStyle::feed), "vosperine://edit");
  const auto requests = scheduler->timelineRequests(widget.id);
  advance(3599);
  EXPECT_EQ(scheduler->timelineRequests(widget.id), requests);
  advance(1);
  EXPECT_EQ(scheduler->timelineRequests(widget.id), requests + 1);
  ASSERT_TRUE(settle());
}

TEST_F(WidgetSchedulerTest, TheNewestChoiceWins) {
  const BoardConfig first = freshBoard("First");
  const BoardConfig second = freshBoard("Second");
  listBoards({first, second});
  open();
  const PlacedWidget widget = scheduler->addWidget(BoardStyle::single, WidgetFamily::small, 0, 0);
  for (int i = 0; i < 10; ++i) {
    scheduler->selectBoard(widget.id, BoardEntity::of(i % 2 ? first : second, *store));
  }
  ASSERT_TRUE(settle());
  EXPECT_EQ(scheduler->currentEntry(widget.id)->board->id, first.id);
  EXPECT_EQ(shown[widget.id].back().board->id, first.id);
}

// Four widgets of a board whose server accepts and never answers, placed before two widgets of a healthy board: the
// hung board costs one fetch per round, shared by its four widgets, and the healthy board's widgets get their notes
// while that fetch still waits.
TEST_F(WidgetSchedulerTest, AStalledServerCostsOneFetchPerRoundAndHoldsUpNoOtherBoard) {
  StallingServer stalled;
  BoardConfig hung = offlineReadyBoard("Hung");
  hung.server = test::customServer(*store, stalled.baseURL()).id;
  test::registerDeviceAt(*store, stalled.baseURL());
  const BoardConfig healthy = test::createTestBoard(*store, server->baseURL(), "Ann");
  postNote(*store, "from Ann", healthy);
  listBoards({hung, healthy});
  std::vector<PlacedWidget> placed;
  for (int i = 0; i < 6; ++i) {
    PlacedWidget widget;
    widget.style = allBoardStyles[std::size_t(i) % allBoardStyles.size()];
    widget.board = (i < 4 ? hung : healthy).id.text();
    placed.push_back(widget);
  }
  ASSERT_TRUE(savePlacedWidgets(*store, placed));
  const auto showsNotes = [&](const PlacedWidget& widget) {
    return !shown[widget.id].empty() && shown[widget.id].back().snapshot.notes.size() == 1;
  };

  open();
  ASSERT_TRUE(main->runUntil([&] { return showsNotes(placed[4]) && showsNotes(placed[5]); }, 20s));
  // The hung board's widgets say that it is being checked, and no more, until its fetch gives up.
  for (int i = 0; i < 4; ++i) {
    for (const BoardEntry& entry : shown[placed[std::size_t(i)].id]) {
      EXPECT_EQ(entry.loadingFrom, "127.0.0.1") << "the hung board answered?";
    }
  }
  ASSERT_TRUE(settle());
  EXPECT_EQ(stalled.connections(), 1u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(shown[placed[std::size_t(i)].id].empty());
    EXPECT_FALSE(shown[placed[std::size_t(i)].id].back().snapshot.problem.empty());
  }

  scheduler->reloadAllTimelines();  // the next round tries the hung board once more
  ASSERT_TRUE(settle());
  EXPECT_EQ(stalled.connections(), 2u);
}

// A widget of a real board never shows the gallery's sample notes and never calls a board empty that it has not
// fetched: before its first fetch it shows what is stored of the board (nothing but the board's server while it has
// never been fetched), and after a failed first fetch the failure; a widget given another board shows the former
// board's notes no longer.
TEST_F(WidgetSchedulerTest, BeforeItsFirstFetchAWidgetShowsWhatIsStoredOfItsBoardNeverSamples) {
  StallingServer stalled;
  test::registerDeviceAt(*store, stalled.baseURL());
  BoardConfig never = offlineReadyBoard("Never fetched");
  never.server = test::customServer(*store, stalled.baseURL()).id;
  BoardConfig old = offlineReadyBoard("Fetched long ago");
  old.server = never.server;
  BoardSnapshot stored = emptySnapshot(old.id);
  stored.notes = {noteOf("Ann", Date::now().addingSeconds(-3000), "Soup is on the stove")};
  stored.syncedAt = Date::now().addingSeconds(-700);
  writeSnapshot(stored, old.id);
  listBoards({never, old});
  open();
  const PlacedWidget first = scheduler->addWidget(BoardStyle::single, WidgetFamily::small, 0, 0);
  scheduler->selectBoard(first.id, BoardEntity::of(never, *store));
  const PlacedWidget second = scheduler->addWidget(BoardStyle::feed, WidgetFamily::medium, 0, 0);
  scheduler->selectBoard(second.id, BoardEntity::of(old, *store));
  const auto sampleNote = [](const BoardEntry& entry) {
    return std::any_of(entry.snapshot.notes.begin(), entry.snapshot.notes.end(),
                       [](const BoardNote& note) { return note.author == "Tobiah"; });
  };
  EXPECT_FALSE(sampleNote(*scheduler->currentEntry(first.id)));
  EXPECT_FALSE(sampleNote(*scheduler->currentEntry(second.id)));

  // Both fetches hang: the widgets show what is stored, as being checked.
  ASSERT_TRUE(main->runUntil([&] { return !shown[first.id].empty() && shown[first.id].back().board &&
                                          !shown[second.id].empty() && shown[second.id].back().board; },
                             10s));
  const BoardEntry checking = shown[first.id].back();
  EXPECT_EQ(checking.board->id, never.id);
  EXPECT_EQ(checking.loadingFrom, "127.0.0.1");
  EXPECT_TRUE(checking.snapshot.notes.empty());
  EXPECT_EQ(BoardWidgetView({WidgetFamily::small, checking, BoardStyle::single}).emptyText(),
            "Checking 127.0.0.1\u2026");
  const BoardEntry storedNotes = shown[second.id].back();
  EXPECT_EQ(storedNotes.board->id, old.id);
  ASSERT_EQ(storedNotes.snapshot.notes.size(), 1u);
  EXPECT_EQ(storedNotes.snapshot.notes[0].text, "Soup is on the stove");

  // The fetches give up: the board never fetched says why, not that it is empty; the other keeps its notes.
  ASSERT_TRUE(settle());
  const BoardEntry failed = *scheduler->currentEntry(first.id);
  EXPECT_FALSE(failed.loadingFrom);
  EXPECT_FALSE(failed.snapshot.syncedAt);
  EXPECT_FALSE(failed.snapshot.problem.empty());
  EXPECT_EQ(BoardWidgetView({WidgetFamily::small, failed, BoardStyle::single}).emptyText(), failed.snapshot.problem);
  EXPECT_EQ(scheduler->currentEntry(second.id)->snapshot.notes.size(), 1u);

  // Given the board never fetched, the second widget shows the former board's notes no more from that moment.
  shown[second.id].clear();
  scheduler->selectBoard(second.id, BoardEntity::of(never, *store));
  ASSERT_FALSE(shown[second.id].empty());
  EXPECT_TRUE(shown[second.id].front().snapshot.notes.empty());
  EXPECT_TRUE(scheduler->currentEntry(second.id)->snapshot.notes.empty());
  EXPECT_FALSE(shown[second.id].front().board);
  ASSERT_TRUE(settle());
  for (const auto& [id, entries] : shown)
    for (const BoardEntry& entry : entries) EXPECT_FALSE(sampleNote(entry));
  for (const BoardEntry& entry : shown[second.id]) EXPECT_TRUE(entry.snapshot.notes.empty());
}

}  // namespace
}  // namespace vosperine::widget
