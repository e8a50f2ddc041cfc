// The widget program at rest and the cost of a timeline.
// WidgetProgramAtRestWithNineWidgets: three ready boards of 50 authors (a note and a reaction each) on the real
// server, nine placed widgets (every kind in every size), nothing touched for 60 seconds after the first timelines.
// Reports the program's CPU time over that minute as a share of one core and its resident memory at the end (goals:
// under 0.1 % of a core, under 40 MB), on the offscreen platform and on an X server (Xvfb), as on a desktop: windows,
// backing stores and the X connection. Each prints what holds the memory (anonymous memory, the heap, each mapped
// file). The offscreen program opens no window and draws nothing, so only the X11 figure is the desktop's.
// Measured (Release, Debian 12, Qt 6.4, Xvfb 1920x1280, an idle machine): offscreen 36.3 MB and 0.017 % of a core;
// on X11 55.7 MB, of which shared libraries 36.4 MB (Qt Gui/Core/Widgets 11.9, libcrypto 3.9, ICU 2.5, Qt Network
// and D-Bus 1.2, libcurl's TLS and directory stack about 3, xcb and X11 about 2), the heap 6.3 MB (fonts, glyphs and
// layouts of the drawn widgets), other anonymous memory 7.7 MB (each widget's drawn picture among it, kept so that
// a change paints only what it changes) and the windows' shared images 2.7 MB. Giving freed memory back after drawing
// (malloc_trim, two arenas) saved 0.4 MB, and smaller layout and measurement caches nothing: what remains is live.
// On X11 the minute costs 0.07-0.08 % of a core (0.13-0.18 % when every widget was laid out and painted whole on
// every entry): it holds the first minute of every age label, so each widget draws twice, for its note's age and for
// its "fetched" line. A drawing lays out and paints only what its entry changes; what is left is nearly all the split
// and list widgets fitting their rows again once every row's age has changed (Qt shaping each row anew).
// TimelineOfAFreshSnapshot: one timeline of a board whose snapshot is fresh (no network): store reads and dates.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AuthorBoards.h"
#include "ProcessStats.h"
#include "core/SharedStore.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"
#include "vosperine/BuildConfig.h"
#include "widget/BoardProvider.h"
#include "widget/PlacedWidget.h"

using namespace vosperine;

namespace {

constexpr auto restPeriod = std::chrono::seconds(60);
constexpr int authorsPerBoard = 50;

void atRestWithNineWidgets(benchmark::State& state, bool onX11) {
  std::optional<bench::VirtualDisplay> x;
  if (onX11) {
    x.emplace();
    if (x->display().empty()) {
      state.SkipWithError("cannot start Xvfb");
      return;
    }
  }
  test::ServerProcess server({"--auto-approve", "--address-rate", "0", "--device-rate", "0"});
  test::TemporaryFolder home;
  {
    SharedStore store(home.path(), buildconfig::appGroupID);
    std::vector<BoardConfig> boards;
    for (int i = 0; i < 3; ++i) {
      BoardConfig board = test::createTestBoard(store, server.baseURL(), "Author 0");
      bench::fillWithAuthors(store, board, authorsPerBoard);
      board.name = "Board " + std::to_string(i);
      boards.push_back(board);
    }
    std::vector<widget::PlacedWidget> widgets;
    int i = 0;
    for (const auto style : widget::allBoardStyles)
      for (const auto family : widget::allWidgetFamilies) {
        widget::PlacedWidget placed;
        placed.style = style;
        placed.family = family;
        placed.board = boards[static_cast<std::size_t>(i % 3)].id.text();
        placed.x = 40 + 380 * (i % 3);
        placed.y = 40 + 400 * (i / 3);
        widgets.push_back(placed);
        ++i;
      }
    if (!store.saveBoards(boards) || !widget::savePlacedWidgets(store, widgets)) {
      state.SkipWithError("cannot store the boards and widgets");
      return;
    }
  }

  const pid_t pid = bench::spawnOffscreen(VOSPERINE_WIDGET_PATH, home.path().string(), x ? x->display() : "");
  if (pid < 0) {
    state.SkipWithError("cannot start the widget program");
    return;
  }
  // Let the first timelines (one fetch per board) pass, then watch it rest.
  bench::watchAtRest(state, pid, std::chrono::seconds(10), restPeriod);
}

void WidgetProgramAtRestWithNineWidgets(benchmark::State& state) { atRestWithNineWidgets(state, false); }
void WidgetProgramAtRestWithNineWidgetsOnX11(benchmark::State& state) { atRestWithNineWidgets(state, true); }

void TimelineOfAFreshSnapshot(benchmark::State& state) {
  test::TemporaryFolder home;
  auto store = std::make_shared<SharedStore>(home.path(), "bench.group");
  BoardConfig board;
  board.name = "Board";
  board.setKeys(test::freshBoardKeys());
  board.boardID = Uuid::random().lowercase();
  board.approved = true;
  BoardSnapshot snapshot;
  snapshot.board = board.id;
  for (int i = 0; i < 8; ++i) {
    BoardNote note;
    note.author = "Author " + std::to_string(i);
    note.text = "A note of a few words, as people write them " + std::to_string(i);
    note.at = Date::now().addingSeconds(-100.0 * (i + 1));
    snapshot.notes.push_back(note);
  }
  // Fresh for the whole run: synced "in the future" never goes stale.
  snapshot.syncedAt = Date::now().addingSeconds(3600);
  if (!store->saveBoards({board}) ||
      !store->writeShared(bytesOf(json::dump(snapshot.toJson())), "snapshot." + board.id.text())) {
    state.SkipWithError("cannot store the board");
    return;
  }
  const widget::BoardProvider provider(std::make_shared<widget::BoardRefreshes>(store));
  const widget::SelectBoardIntent configuration{widget::BoardEntity{board.id.text(), "", ""}};
  for (auto _ : state) benchmark::DoNotOptimize(provider.timeline(configuration));
}

}  // namespace

BENCHMARK(WidgetProgramAtRestWithNineWidgets)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(WidgetProgramAtRestWithNineWidgetsOnX11)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(TimelineOfAFreshSnapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
