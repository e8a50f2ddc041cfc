// What the store's writes cost the GUI thread: a post's completion, muting an author and an author change, with 1, 8
// and 20 boards, on the real store and a real server on loopback. The benchmark's thread is the GUI thread: it makes
// the call and runs the main-queue steps of the action; everything else runs on the store's queues.
//
// Per action (averages over the iterations):
//   gui_us        wall time of the action's steps on the GUI thread
//   total_us      from the call until its writes are on disk (and, for a post, the server has answered)
//   gui_fsync     file syncs made on the GUI thread (goal: 0)
//   fsync         file syncs of the whole action, on any thread
//   limit_ratio   gui_us over its limit of 1 ms (at most 1 meets it)
// File syncs are counted by a layer over fsync and fdatasync in this program. Build in Release, without sanitizers.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/SharedStore.h"
#include "platform/ManualMainQueue.h"
#include "platform/Toast.h"
#include "platform/WidgetReloads.h"
#include "store/BoardModel.h"
#include "sync/HttpExchange.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;

namespace {

std::atomic<long> allSyncs{0};
thread_local long threadSyncs = 0;

template <class F>
F realFunction(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The counting layer: every sync of the process passes here on its way to the C library.
extern "C" int fsync(int fd) {
  static const auto real = realFunction<int (*)(int)>("fsync");
  ++allSyncs;
  ++threadSyncs;
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = realFunction<int (*)(int)>("fdatasync");
  ++allSyncs;
  ++threadSyncs;
  return real(fd);
}

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

test::ServerProcess& server() {
  static test::ServerProcess process{{"--auto-approve", "--address-rate", "0", "--device-rate", "0"}};
  return process;
}

// A store with this many boards on the server, loaded as at launch. The boards are not approved here, so no watcher
// runs beside the measured actions (the writes are the same).
struct Rig {
  explicit Rig(int boardCount) {
    initializeHttp();
    for (int i = 0; i < boardCount; ++i) {
      BoardConfig board = test::createTestBoard(*store, server().baseURL(), "Ann", false);
      board.name = "Board " + std::to_string(i);
      board.added = Date::now();
      boards.push_back(board);
    }
    store->saveBoards(boards);
    model = BoardModel::create({store, main, std::make_shared<platform::WidgetReloads>(folder.path() / "reloads"),
                                platform::Toast::create(main), {}});
  }
  ~Rig() {
    model->diskQueue().waitUntilIdle();
    model->workQueue().waitUntilIdle();
    main->drain();
  }

  // Waits for the action's writes, then runs what they report.
  void settle() {
    model->workQueue().waitUntilIdle();
    model->diskQueue().waitUntilIdle();
    main->drain();
  }

  test::TemporaryFolder folder;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>(folder.path(), "bench.group");
  std::shared_ptr<platform::ManualMainQueue> main = std::make_shared<platform::ManualMainQueue>();
  std::vector<BoardConfig> boards;
  std::shared_ptr<BoardModel> model;
};

struct Totals {
  double guiMicroseconds = 0;
  double totalMicroseconds = 0;
  long guiSyncs = 0;
  long syncs = 0;

  void report(benchmark::State& state) const {
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["gui_us"] = benchmark::Counter(guiMicroseconds, average);
    state.counters["total_us"] = benchmark::Counter(totalMicroseconds, average);
    state.counters["gui_fsync"] = benchmark::Counter(static_cast<double>(guiSyncs), average);
    state.counters["fsync"] = benchmark::Counter(static_cast<double>(syncs), average);
    state.counters["limit_ratio"] = benchmark::Counter(guiMicroseconds / 1000, average);
  }
};

// One action: `gui` runs its steps on this thread and is timed; the rest of it finishes in `rig.settle()`.
template <class Gui>
void measure(benchmark::State& state, Rig& rig, Totals& totals, Gui&& gui) {
  const long syncsBefore = allSyncs.load();
  const Clock::time_point start = Clock::now();
  const long threadBefore = threadSyncs;
  const double guiTime = gui();
  totals.guiSyncs += threadSyncs - threadBefore;
  rig.settle();
  const double total = microsecondsSince(start);
  totals.guiMicroseconds += guiTime;
  totals.totalMicroseconds += total;
  totals.syncs += allSyncs.load() - syncsBefore;
  state.SetIterationTime(total * 1e-6);
}

// A post's completion: the call, and the finishing step once the server has answered.
void PostCompletion(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const Uuid id = rig.boards.back().id;
  Totals totals;
  int number = 0;
  for (auto _ : state) {
    measure(state, rig, totals, [&] {
      bool done = false;
      Clock::time_point start = Clock::now();
      rig.model->post("Note " + std::to_string(++number), id, [&](std::optional<std::string>) { done = true; });
      double time = microsecondsSince(start);
      rig.model->workQueue().waitUntilIdle();  // the server's answer, off the GUI thread
      start = Clock::now();
      rig.main->drain();
      time += microsecondsSince(start);
      if (!done) state.SkipWithError("the post did not finish");
      return time;
    });
  }
  totals.report(state);
}

void MuteAuthor(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const Uuid id = rig.boards.back().id;
  Totals totals;
  bool mute = true;
  for (auto _ : state) {
    measure(state, rig, totals, [&] {
      const Clock::time_point start = Clock::now();
      rig.model->muteAuthor("Bo", mute, id);
      mute = !mute;
      return microsecondsSince(start);
    });
  }
  totals.report(state);
}

void AuthorChange(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const Uuid id = rig.boards.back().id;
  Totals totals;
  int number = 0;
  for (auto _ : state) {
    BoardConfig changed = *rig.model->board(id);
    changed.author = "Ann " + std::to_string(++number % 2);
    measure(state, rig, totals, [&] {
      const Clock::time_point start = Clock::now();
      rig.model->upsertBoard(changed);
      return microsecondsSince(start);
    });
  }
  totals.report(state);
}

}  // namespace

BENCHMARK(PostCompletion)->Arg(1)->Arg(8)->Arg(20)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MuteAuthor)->Arg(1)->Arg(8)->Arg(20)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AuthorChange)->Arg(1)->Arg(8)->Arg(20)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
