// The client's cost of fetching and opening a board from the real server on loopback, and of the poll that finds it
// unchanged, each against what it cannot avoid, measured in the same run: the two signatures every board request
// carries, and for the fetch also one loopback round trip.
//
// Every goal reports limit_ratio, the cost over its limit (at most 1 meets it):
//   NotModifiedPoll/<authors>   the poll's CPU time over 1.5 times its two signatures' CPU time
//   FetchAndOpenBoard50         the fetch's wall time over 3 times what lies on its path whatever the client does:
//                               its two signatures, the server's check of them, and one loopback round trip
//   PollTwentyBoards200         the CPU share of polling 20 boards of 200 authors once a minute, over 0.1 % of a core
// MemoryPerIdleConnection/<https> reports the client's heap per kept connection between exchanges (no goal; measured
// 11.0 kB over HTTP, 49.5 kB over HTTPS).
// Poll CPU times are this thread's; the fetch's CPU time is the whole process's, since it opens slots on helper
// threads (the server is another process). Build in Release, without sanitizers.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AuthorBoards.h"
#include "ProcessStats.h"
#include "SelfSignedCertificate.h"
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

// What the client keeps for each kept connection while it idles between exchanges: the heap bytes curl, and over
// HTTPS OpenSSL, hold for it (mallinfo2's bytes in use), with the easy and multi handle of a lane around it. 50 lanes
// each make one exchange with the real server on loopback and keep its connection; the heap in use before (the
// handles made) is taken from the heap in use after, over 50. Peers are verified over HTTPS (the server's
// certificate is trusted for the run). Argument: 0 HTTP, 1 HTTPS.
void MemoryPerIdleConnection(benchmark::State& state) {
  constexpr int connections = 50;
  const bool https = state.range(0) == 1;
  bench::SelfSignedCertificate certificate;
  std::vector<std::string> flags{"--address-rate", "0", "--device-rate", "0"};
  if (https) flags.insert(flags.end(), {"--tls-cert", certificate.certificate, "--tls-key", certificate.key});
  test::ServerProcess server(flags);
  const std::string url =
      (https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port()) + "/v2/invites/me";
  initializeHttp();
  for (auto _ : state) {
    std::vector<std::pair<CURLM*, CURL*>> lanes;
    for (int i = 0; i < connections; ++i) {
      CURLM* multi = curl_multi_init();
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
      lanes.emplace_back(multi, curl_easy_init());
    }
    const auto exchange = [&](CURLM* multi, CURL* easy) {
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(easy, CURLOPT_CAINFO, certificate.certificate.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
        return size * count;
      });
      curl_multi_add_handle(multi, easy);
      CURLcode result = CURLE_OK;
      for (int running = 1; running;) {
        curl_multi_perform(multi, &running);
        if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      curl_multi_remove_handle(multi, easy);
      return result;
    };
    const std::size_t before = mallinfo2().uordblks;
    bool failed = false;
    for (auto& [multi, easy] : lanes) failed = failed || exchange(multi, easy) != CURLE_OK;
    const std::size_t after = mallinfo2().uordblks;
    // Every connection was kept: a second exchange on each lane makes no new one.
    long newConnections = 0;
    for (auto& [multi, easy] : lanes) {
      failed = failed || exchange(multi, easy) != CURLE_OK;
      long made = 0;
      curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made);
      newConnections += made;
    }
    for (auto& [multi, easy] : lanes) {
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
    }
    if (failed || newConnections != 0) {
      state.SkipWithError("an exchange failed, or a connection was not kept");
      return;
    }
    state.counters["heap_kB_per_idle_connection"] =
        (static_cast<double>(after) - static_cast<double>(before)) / connections / 1024;
  }
}
BENCHMARK(MemoryPerIdleConnection)->ArgName("https")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
