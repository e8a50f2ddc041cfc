// The client's cost of fetching and opening a board from the real server on loopback, and of the poll that finds it
// unchanged, each against what it cannot avoid, measured in the same run: the two signatures every board request
// carries, and for the fetch also one loopback round trip.
//
// Every goal reports limit_ratio, the cost over its limit (at most 1 meets it):
//   NotModifiedPoll/<authors>   the poll's CPU time over 1.5 times its two signatures' CPU time
//   FetchAndOpenBoard50         the fetch's wall time over 3 times what lies on its path whatever the client does:
//                               its two signatures, the server's check of them, and one loopback round trip
//   PollTwentyBoards200         the CPU share of polling 20 boards of 200 authors once a minute, over 0.1 % of a core
// Poll CPU times are this thread's; the fetch's CPU time is the whole process's, since it opens slots on helper
// threads (the server is another process). Build in Release, without sanitizers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "AuthorBoards.h"
#include "ProcessStats.h"
#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/CryptoPrimitives.h"
#include "core/SharedStore.h"
#include "platform/Files.h"
#include "sync/BoardAPI.h"
#include "sync/HttpExchange.h"
#include "sync/SlotSync.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;

namespace {

constexpr double pollInterval = 60;  // seconds, the watcher's default
constexpr int twentyBoards = 20;

using bench::processCpuSeconds;
using bench::threadCpuSeconds;

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One server and one device (store) for every board of the run.
struct Environment {
  test::ServerProcess server{{"--auto-approve", "--address-rate", "0", "--device-rate", "0"}};
  test::TemporaryFolder folder;
  SharedStore store{folder.path(), "bench.group"};
  DeviceCredentials device;

  Environment() {
    const BoardConfig first = test::createTestBoard(store, server.baseURL(), "Author 0");
    device = BoardAPI::deviceCredentials(store, ServerConfig::resolveServer(first.server, store), 8);
  }
};

Environment& environment() {
  static Environment e;
  return e;
}

// A board whose authors each have a note and a reaction (two slots per author), with no cached content.
BoardConfig makeBoard(int authors) {
  Environment& e = environment();
  const BoardConfig board = test::createTestBoard(e.store, e.server.baseURL(), "Author 0");
  bench::fillWithAuthors(e.store, board, authors);
  e.store.removeShared("content." + board.id.text());
  return board;
}

const BoardConfig& boardOf(int authors) {
  static std::map<int, BoardConfig> boards;
  auto it = boards.find(authors);
  if (it == boards.end()) it = boards.emplace(authors, makeBoard(authors)).first;
  return it->second;
}

// Fetches the board into its cache and waits until the cache's file is old enough to be kept in memory (a file
// written moments ago is read again, since a write in the same tick of the file clock could go unseen).
void primeCache(const BoardConfig& board) {
  Environment& e = environment();
  loadBoardContent(e.store, board, 8);
  const auto path = e.store.sharedFileURL("content." + board.id.text());
  while (path) {
    const auto version = platform::fileVersion(*path);
    if (!version || version->settledBefore(platform::fileClockNanoseconds())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The two signatures of a request to this board: the device's P-256 and the board's P-521 signature of one
// canonical string.
class Signatures {
 public:
  explicit Signatures(const BoardConfig& board)
      : keys_(*board.boardKeys()),
        canonical_(bytesOf("vosperine-req-1\nGET\n/v2/boards/" + *boardUUID(*board.boardID) + "\n" +
                           *environment().device.identity.uuid + "\n1700000000123.AAAAAAAAAAAAAAAAAAAAAA\n" +
                           "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")) {}

  void sign() const {
    benchmark::DoNotOptimize(environment().device.sign(canonical_));
    benchmark::DoNotOptimize(keys_.signing.sign(canonical_));
  }

  // The server's check of both, as it checks every board request (keys already read).
  void verify() const {
    if (!deviceKey_->verify(canonical_, deviceSignature_) || !boardKey_.verify(canonical_, boardSignature_))
      throw std::logic_error("a signature made here does not verify");
  }

 private:
  BoardKeys keys_;
  Bytes canonical_;
  std::optional<EcPublicKey> deviceKey_ = EcPublicKey::fromDER(Curve::p256, environment().device.publicKey);
  EcPublicKey boardKey_ = keys_.signing.publicKey();
  Bytes deviceSignature_ = environment().device.sign(canonical_);
  Bytes boardSignature_ = keys_.signing.sign(canonical_);
};

// Poll after poll of an unchanged board as the watcher polls (the content shared with the cache), each followed
// (outside the benchmark's timing) by the two signatures alone.
void NotModifiedPoll(benchmark::State& state) {
  Environment& e = environment();
  const BoardConfig& board = boardOf(static_cast<int>(state.range(0)));
  const Signatures signatures(board);
  primeCache(board);
  double pollCpu = 0, signatureCpu = 0;
  for (auto _ : state) {
    const double before = threadCpuSeconds();
    benchmark::DoNotOptimize(loadSharedBoardContent(e.store, board, 8));
    const double polled = threadCpuSeconds();
    state.PauseTiming();
    const double signing = threadCpuSeconds();
    signatures.sign();
    signatureCpu += threadCpuSeconds() - signing;
    state.ResumeTiming();
    pollCpu += polled - before;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["poll_cpu_us"] = pollCpu / n * 1e6;
  state.counters["signatures_cpu_us"] = signatureCpu / n * 1e6;
  state.counters["limit_ratio"] = pollCpu / (1.5 * signatureCpu);
}
BENCHMARK(NotModifiedPoll)->Arg(5)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// The watcher's load: 20 boards of 200 authors, each polled once per interval and found unchanged.
void PollTwentyBoards200(benchmark::State& state) {
  Environment& e = environment();
  std::vector<BoardConfig> boards;
  for (int i = 0; i < twentyBoards; ++i) boards.push_back(i == 0 ? boardOf(200) : makeBoard(200));
  for (const auto& board : boards) primeCache(board);
  double cpu = 0;
  for (auto _ : state) {
    const double before = threadCpuSeconds();
    for (const auto& board : boards) benchmark::DoNotOptimize(loadSharedBoardContent(e.store, board, 8));
    cpu += threadCpuSeconds() - before;
  }
  const double perRound = cpu / static_cast<double>(state.iterations());
  const double coreShare = perRound / pollInterval;
  state.counters["cpu_ms_per_round"] = perRound * 1e3;
  state.counters["core_percent"] = coreShare * 100;
  state.counters["limit_ratio"] = coreShare / 0.001;
}
BENCHMARK(PollTwentyBoards200)->Unit(benchmark::kMillisecond);

// A fetch of the whole board (no cache, no entity tag) and its opening, against what lies on its path whatever the
// client does: two signatures, the server's check of both (as the server checks them, keys already read), and one
// round trip to the same server on the same kept-alive connection (a request the server answers at once, unsigned,
// timed warm: the second and third of three in a row), each measured in wall time between the fetches. Also
// reported: the fetch's CPU time in the whole process (the fetching thread and the helpers that open slots), and the
// wall time of the same signed request answered "not modified" (the server then checks both signatures but sends no
// board).
void FetchAndOpenBoard50(benchmark::State& state) {
  Environment& e = environment();
  const BoardConfig& board = boardOf(50);
  const Signatures signatures(board);
  const BoardAPI::BoardContext context = BoardAPI::boardContext(e.store, board);
  HttpRequest roundTrip;
  roundTrip.method = "GET";
  roundTrip.url = e.server.baseURL() + "/v2/round-trip";  // no such route: the server answers at once
  const std::optional<std::string> etag = loadBoardContent(e.store, board, 8).etag;
  std::size_t slots = 0;
  double fetchWall = 0, fetchCpu = 0, signatureWall = 0, verificationWall = 0, roundTripWall = 0, notModifiedWall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.store.removeShared("content." + board.id.text());
    double started = wallSeconds();
    signatures.sign();
    signatureWall += wallSeconds() - started;
    started = wallSeconds();
    signatures.verify();
    verificationWall += wallSeconds() - started;
    benchmark::DoNotOptimize(performExchange(roundTrip));
    started = wallSeconds();
    benchmark::DoNotOptimize(performExchange(roundTrip));
    benchmark::DoNotOptimize(performExchange(roundTrip));
    roundTripWall += (wallSeconds() - started) / 2;
    started = wallSeconds();
    benchmark::DoNotOptimize(BoardAPI::fetchBoard(e.store, context, etag, 8));
    notModifiedWall += wallSeconds() - started;
    state.ResumeTiming();
    started = wallSeconds();
    const double cpuBefore = processCpuSeconds();
    const BoardContent content = loadBoardContent(e.store, board, 8);
    fetchCpu += processCpuSeconds() - cpuBefore;
    fetchWall += wallSeconds() - started;
    slots = content.notes.size() + content.reactions.size();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["slots"] = static_cast<double>(slots);
  state.counters["fetch_ms"] = fetchWall / n * 1e3;
  state.counters["fetch_cpu_ms"] = fetchCpu / n * 1e3;
  state.counters["signatures_ms"] = signatureWall / n * 1e3;
  state.counters["round_trip_ms"] = roundTripWall / n * 1e3;
  state.counters["server_checks_ms"] = verificationWall / n * 1e3;
  state.counters["not_modified_ms"] = notModifiedWall / n * 1e3;
  state.counters["limit_ratio"] = fetchWall / (3 * (signatureWall + verificationWall + roundTripWall));
}
BENCHMARK(FetchAndOpenBoard50)->Unit(benchmark::kMillisecond);

// The opening alone: the fetched board merged into empty content.
void OpenBoard50(benchmark::State& state) {
  Environment& e = environment();
  const BoardConfig& board = boardOf(50);
  const auto sealed = BoardAPI::fetchBoard(e.store, board, std::nullopt, 8);
  const BoardKeys keys = *board.boardKeys();
  const std::string boardID = *boardUUID(*board.boardID);
  for (auto _ : state) {
    BoardContent content;
    mergeSealedBoard(content, *sealed, keys, boardID);
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(OpenBoard50)->Unit(benchmark::kMillisecond);

void TwoRequestSignatures(benchmark::State& state) {
  const Signatures signatures(boardOf(50));
  for (auto _ : state) signatures.sign();
}
BENCHMARK(TwoRequestSignatures)->Unit(benchmark::kMicrosecond);

// A board's keys from its stored record, as every request and status check takes them.
void BoardKeysFromConfig(benchmark::State& state) {
  const BoardConfig& board = boardOf(50);
  for (auto _ : state) benchmark::DoNotOptimize(board.boardKeys());
}
BENCHMARK(BoardKeysFromConfig)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
