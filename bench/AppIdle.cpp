// The desktop app at rest: 20 ready boards on the real server, nothing touched for 60 seconds. Reports the app's
// CPU time over that minute as a share of one core, and its resident memory at the end (goals: under 0.1 % of a
// core, under 60 MB). The app runs as its own process on the offscreen platform, on a container of its own.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/SharedStore.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"
#include "vosperine/BuildConfig.h"

extern char** environ;

using namespace vosperine;

namespace {

constexpr int boardCount = 20;
constexpr auto restPeriod = std::chrono::seconds(60);

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void AppAtRestWithTwentyBoards(benchmark::State& state) {
  test::ServerProcess server({"--auto-approve", "--address-rate", "0", "--device-rate", "0"});
  test::TemporaryFolder home;
  {
    SharedStore store(home.path(), buildconfig::appGroupID);
    std::vector<BoardConfig> boards;
    for (int i = 0; i < boardCount; ++i) {
      BoardConfig board = test::createTestBoard(store, server.baseURL(), "Ann");
      board.name = "Board " + std::to_string(i);
      boards.push_back(board);
    }
    if (!store.saveBoards(boards)) {
      state.SkipWithError("cannot store the boards");
      return;
    }
  }

  std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + home.path().string(),
                                           "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                           "XDG_RUNTIME_DIR=" + home.path().string(), "HOME=" + home.path().string()};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = VOSPERINE_APP_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    state.SkipWithError("cannot start the app");
    return;
  }

  // Let the first fetch of every board and the first check-in pass, then watch it rest.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  for (auto _ : state) {
    const double before = cpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(restPeriod);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    state.counters["cpu_percent_of_core"] = (cpuSeconds(pid) - before) / elapsed * 100;
    state.counters["resident_MB"] = residentMegabytes(pid);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

BENCHMARK(AppAtRestWithTwentyBoards)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
