// The desktop app at rest: 20 ready boards of 50 authors (a note and a reaction each) on the real server, nothing
// touched for 60 seconds. Reports the app's CPU time over that minute as a share of one core, and its resident
// memory at the end (goals: under 0.1 % of a core, under 60 MB). The app runs as its own process on the offscreen
// platform, on a container of its own.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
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

using namespace vosperine;

namespace {

constexpr int boardCount = 20;
constexpr auto restPeriod = std::chrono::seconds(60);
constexpr int authorsPerBoard = 50;

void AppAtRestWithTwentyBoards(benchmark::State& state) {
  test::ServerProcess server({"--auto-approve", "--address-rate", "0", "--device-rate", "0"});
  test::TemporaryFolder home;
  {
    SharedStore store(home.path(), buildconfig::appGroupID);
    std::vector<BoardConfig> boards;
    for (int i = 0; i < boardCount; ++i) {
      BoardConfig board = test::createTestBoard(store, server.baseURL(), "Author 0");
      bench::fillWithAuthors(store, board, authorsPerBoard);
      board.name = "Board " + std::to_string(i);
      boards.push_back(board);
    }
    if (!store.saveBoards(boards)) {
      state.SkipWithError("cannot store the boards");
      return;
    }
  }

  const pid_t pid = bench::spawnOffscreen(VOSPERINE_APP_PATH, home.path().string());
  if (pid < 0) {
    state.SkipWithError("cannot start the app");
    return;
  }

  // Let the first fetch of every board and the first check-in pass, then watch it rest.
  bench::watchAtRest(state, pid, std::chrono::seconds(10), restPeriod);
}

}  // namespace

BENCHMARK(AppAtRestWithTwentyBoards)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
