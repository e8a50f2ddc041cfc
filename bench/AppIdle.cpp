// The desktop app at rest: 20 ready boards of 50 authors (a note and a reaction each) on the real server, nothing
// touched for 60 seconds once the start is over (every board fetched, and fetched again a poll interval later).
// Reports the app's CPU time over that minute as a share of one core, and its resident memory at the end (goals:
// under 0.05 % of a core, under 60 MB). The app runs as its own process on the offscreen platform, on a container of
// its own. CPU times come from the kernel's CPU clocks, to the nanosecond.
// Also reported: the polls answered "not modified" in that minute (from the server's log), the app's CPU time per
// poll, and limit_ratio: that over 1.5 times the CPU time of a poll's two signatures (the device's P-256 and the
// board's P-521) made in a warm loop, measured here in the same run (goal: at most 1); signatures_after_rest_cpu_ms,
// the same two signatures each made after the thread slept a few seconds, as the app's watchers make them;
// bytes_written_per_poll, the file data the app wrote in that minute per poll, from its I/O accounting in whole pages
// (goal 0), and bytes_passed_to_write_per_poll, everything it handed to write calls (the event loop's 8-byte wake-ups
// included); connections_per_server, the most connections the server held open for the app at any look in that
// minute (four a second; goal at most 2).
// Measured (Release, on an 8-core virtual machine, load under 1.5): before the store wrote a board's snapshot only
// when it changed, 2.1 to 2.7 ms per poll (limit_ratio 4.6 to 6.2, 0.07 to 0.09 % of a core), 37 to 42 KB written
// and 25.8 KB passed per poll; after, 1.0 to 1.7 ms per poll (limit_ratio 2.9 to 3.5, 0.034 to 0.057 % of a core),
// nothing written and 17 bytes passed (each snapshot is still written with its board's widget reload, once in 300
// seconds, which falls outside the minute watched). With connections kept between polls and a key's signing contexts
// kept for every watcher: 0.86 to 1.37 ms per poll (limit_ratio 2.0 to 2.8, 0.029 to 0.046 % of a core), 45.5 MB.
// In instructions (callgrind, 80 polls): 8.5 million per poll before, 4.5 million after, of which the two signatures
// are 4.0 million, as many as in a warm loop. What is left beyond them costs time rather than instructions: the two
// signatures made after a rest take 0.39 to 0.41 ms against 0.25 ms in the loop, more than the limit (1.5 times the
// loop's) by themselves; a profile of the polls puts 45 % of the app's time in libcrypto, 18 % in allocation, 14 % in
// the kernel (loopback TCP, wake-ups) and 11 % in libcurl, all but a tenth of it on the watchers' threads.
// Connections: while every thread kept connections of its own, a store with 20 boards held 22 to their server (one
// per watcher, the check-in's and the work queue's; seen by the store's connection test); with every thread
// sharing two per server and the polls spread over the minute, connections_per_server 1 (20 polls in the minute, 0
// bytes written per poll; taken at a load average of 34, when the CPU figures above do not compare).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AuthorBoards.h"
#include "ProcessStats.h"
#include "core/CryptoPrimitives.h"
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

struct SignatureCosts {
  double inALoop = 0;      // CPU seconds of the two signatures, made back to back
  double afterARest = 0;   // the same, each pair made after the thread slept, as the app's watchers make them
};

// CPU seconds of a board request's two signatures, as the app makes them for each poll: in a warm loop (the limit's
// measure), and each pair after a few seconds asleep, when what the signing touches has left the processor's caches.
SignatureCosts twoSignaturesCpuSeconds() {
  const EcPrivateKey device = EcPrivateKey::generate(Curve::p256);
  const EcPrivateKey board = EcPrivateKey::generate(Curve::p521);
  const Bytes canonical = bytesOf(
      "vosperine-req-1\nGET\n/v2/boards/0a0b0c0d-0000-4000-8000-00000000000f\n0a0b0c0d-0000-4000-8000-00000000000e\n"
      "1700000000123.AAAAAAAAAAAAAAAAAAAAAA\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const auto signBoth = [&] {
    benchmark::DoNotOptimize(device.sign(canonical));
    benchmark::DoNotOptimize(board.sign(canonical));
  };
  SignatureCosts costs;
  constexpr int rounds = 100;
  double start = bench::threadCpuSeconds();
  for (int i = 0; i < rounds; ++i) signBoth();
  costs.inALoop = (bench::threadCpuSeconds() - start) / rounds;
  constexpr int rested = 8;
  double total = 0;
  for (int i = 0; i < rested; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    start = bench::threadCpuSeconds();
    signBoth();
    total += bench::threadCpuSeconds() - start;
  }
  costs.afterARest = total / rested;
  return costs;
}

std::size_t notModifiedAnswers(const std::string& log) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = log.find(" 304 ", at)) != std::string::npos; ++at) ++count;
  return count;
}

// Fetches of whole boards answered so far, changed or not (the server logs "GET /v2/boards/<id> <status> ...").
std::size_t boardFetches(const std::string& log) {
  constexpr std::string_view fetch = "GET /v2/boards/";
  constexpr std::size_t idLength = 36;
  std::size_t count = 0;
  for (std::size_t at = 0; (at = log.find(fetch, at)) != std::string::npos; ++at) {
    const std::size_t after = at + fetch.size() + idLength;
    if (after < log.size() && log[after] == ' ') ++count;
  }
  return count;
}

// The TCP connections the server on this port holds open (established) on loopback, as the kernel lists them: here
// all of them the app's.
int establishedAtServer(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01") ++count;
  }
  return count;
}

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

  const std::size_t fetchesBeforeStart = boardFetches(server.log());
  const pid_t pid = bench::spawnOffscreen(VOSPERINE_APP_PATH, home.path().string());
  if (pid < 0) {
    state.SkipWithError("cannot start the app");
    return;
  }

  // Let the start pass: every board fetched, and fetched again a poll interval later. However long the start takes
  // on a busy machine, the minute watched then holds nothing of it.
  const auto settleBy = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  const std::size_t startFetches = fetchesBeforeStart + 2 * boardCount;
  while (boardFetches(server.log()) < startFetches && std::chrono::steady_clock::now() < settleBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  if (boardFetches(server.log()) < startFetches) {
    state.SkipWithError("the app's start did not end within 5 minutes");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  // What the second round's answers set off on the main thread is over well within this.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (auto _ : state) {
    const std::size_t pollsBefore = notModifiedAnswers(server.log());
    const double before = bench::cpuSeconds(pid);
    const bench::WrittenBytes writtenBefore = bench::writtenBytes(pid);
    const auto start = std::chrono::steady_clock::now();
    // The app's connections to the server, looked at every quarter of a second of the minute.
    int mostConnections = 0;
    for (auto next = start; next < start + restPeriod;) {
      mostConnections = std::max(mostConnections, establishedAtServer(server.port()));
      next = std::min(next + std::chrono::milliseconds(250), start + restPeriod);
      std::this_thread::sleep_until(next);
    }
    const double cpu = bench::cpuSeconds(pid) - before;
    const bench::WrittenBytes writtenAfter = bench::writtenBytes(pid);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The server writes its log a quarter of a second at a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto polls = static_cast<double>(notModifiedAnswers(server.log()) - pollsBefore);
    const SignatureCosts signatures = twoSignaturesCpuSeconds();
    state.SetIterationTime(elapsed);
    state.counters["cpu_percent_of_core"] = cpu / elapsed * 100;
    state.counters["resident_MB"] = bench::residentMegabytes(pid);
    state.counters["polls"] = polls;
    state.counters["cpu_ms_per_poll"] = polls > 0 ? cpu / polls * 1e3 : 0;
    state.counters["signatures_cpu_ms"] = signatures.inALoop * 1e3;
    state.counters["signatures_after_rest_cpu_ms"] = signatures.afterARest * 1e3;
    state.counters["limit_ratio"] = polls > 0 ? cpu / polls / (1.5 * signatures.inALoop) : 0;
    state.counters["bytes_written_per_poll"] = polls > 0 ? (writtenAfter.stored - writtenBefore.stored) / polls : 0;
    state.counters["connections_per_server"] = mostConnections;
    state.counters["bytes_passed_to_write_per_poll"] =
        polls > 0 ? (writtenAfter.passed - writtenBefore.passed) / polls : 0;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

BENCHMARK(AppAtRestWithTwentyBoards)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
