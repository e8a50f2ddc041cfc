// Load on the real vosperine-server over loopback: pre-signed requests from keep-alive connections, against the
// cost of the two signature checks every board request needs.
//
// Reported per request kind and number of client connections: items_per_second (requests per wall-clock second),
// req_per_server_core_s (requests per second of CPU time the server process used, from /proc) and
// server_cpu_us_per_req. Build without sanitizers for meaningful figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "server/RequestAuth.h"
#include "server/Signatures.h"
#include "support/ServerProcess.h"
#include "support/TestSigner.h"

using namespace vosperine;
using namespace vosperine::test;

namespace {

// User plus system CPU seconds the process has used so far.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One server with one registered device and one approved board, shared by all benchmarks of the run.
struct Setup {
  ServerProcess server{{"--auto-approve", "--address-rate", "0", "--device-rate", "0"}};
  TestDevice device;
  EcKey board = EcKey::p521();
  std::string boardId;
  std::string etag;

  Setup() {
    SignedClient client(server.baseURL());
    client.registerDevice(device);
    boardId = client.createBoard(device, board);
    const Reply reply =
        client.send({"GET", "/v2/boards/" + boardId, {}, &device, &board, std::nullopt, {}});
    etag = reply.header("ETag");
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

enum class Kind { boardFetch, inviteList };

// The board fetch answered 304 (device and board signatures), or the invite list (device signature only).
httplib::Headers presigned(const Setup& s, Kind kind) {
  Outgoing request{"GET", kind == Kind::boardFetch ? "/v2/boards/" + s.boardId : "/v2/invites/me", {}, &s.device,
                   kind == Kind::boardFetch ? &s.board : nullptr, std::nullopt, {}};
  httplib::Headers headers = SignedClient::signatureHeaders(request);
  headers.emplace("Accept", "application/json");
  if (kind == Kind::boardFetch) headers.emplace("If-None-Match", s.etag);
  return headers;
}

void serverLoad(benchmark::State& state, Kind kind) {
  Setup& s = setup();
  const auto clients = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t perClient = 400;
  const std::string path = kind == Kind::boardFetch ? "/v2/boards/" + s.boardId : "/v2/invites/me";
  const int expected = kind == Kind::boardFetch ? 304 : 200;

  std::vector<std::unique_ptr<httplib::Client>> connections;
  for (std::size_t i = 0; i < clients; ++i) {
    connections.push_back(std::make_unique<httplib::Client>(s.server.baseURL()));
    connections.back()->set_keep_alive(true);
    connections.back()->set_tcp_nodelay(true);
  }
  double serverCpu = 0;
  std::int64_t requests = 0;
  std::atomic<std::int64_t> failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<httplib::Headers>> batches(clients);
    for (auto& batch : batches)
      for (std::size_t i = 0; i < perClient; ++i) batch.push_back(presigned(s, kind));
    const double cpuBefore = processCpuSeconds(s.server.pid());
    state.ResumeTiming();

    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        for (const auto& headers : batches[c]) {
          const auto result = connections[c]->Get(path, headers);
          if (!result || result->status != expected) ++failures;
        }
      });
    for (auto& thread : threads) thread.join();

    state.PauseTiming();
    serverCpu += processCpuSeconds(s.server.pid()) - cpuBefore;
    requests += static_cast<std::int64_t>(clients * perClient);
    state.ResumeTiming();
  }
  if (failures > 0) state.SkipWithError("some requests were refused");
  state.SetItemsProcessed(requests);
  state.counters["server_cpu_us_per_req"] = serverCpu > 0 ? serverCpu / static_cast<double>(requests) * 1e6 : 0;
  state.counters["req_per_server_core_s"] = serverCpu > 0 ? static_cast<double>(requests) / serverCpu : 0;
}

void BM_ServerBoardFetch304(benchmark::State& state) { serverLoad(state, Kind::boardFetch); }
void BM_ServerInviteList(benchmark::State& state) { serverLoad(state, Kind::inviteList); }
BENCHMARK(BM_ServerBoardFetch304)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerInviteList)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two checks of a board request alone: P-256/SHA-256 and P-521/SHA-512 verification of one canonical string.
struct Signed {
  EcKey device = EcKey::p256();
  EcKey board = EcKey::p521();
  std::string canonical = server::canonicalString("GET", "/v2/boards/0a0b0c0d-0000-4000-8000-00000000000f",
                                                  "0a0b0c0d-0000-4000-8000-00000000000e",
                                                  makeNonce(), {});
  Bytes deviceSignature = device.sign(bytesOf(canonical));
  Bytes boardSignature = board.sign(bytesOf(canonical));
};

void BM_VerifyBothSignatures(benchmark::State& state) {
  const Signed s;
  const auto deviceKey = EcPublicKey::fromDER(Curve::p256, s.device.spki());
  const auto boardKey = EcPublicKey::fromDER(Curve::p521, s.board.spki());
  const Bytes message = bytesOf(s.canonical);
  for (auto _ : state) {
    bool ok = deviceKey->verify(message, s.deviceSignature) && boardKey->verify(message, s.boardSignature);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyBothSignatures)->Unit(benchmark::kMicrosecond);

// As the server does it per request: read both keys from their stored DER, then verify.
void BM_ParseKeysAndVerifyBoth(benchmark::State& state) {
  const Signed s;
  const Bytes deviceDer = s.device.spki(), boardDer = s.board.spki();
  const Bytes message = bytesOf(s.canonical);
  for (auto _ : state) {
    const auto deviceKey = EcPublicKey::fromDER(Curve::p256, deviceDer);
    const auto boardKey = EcPublicKey::fromDER(Curve::p521, boardDer);
    bool ok = deviceKey->verify(message, s.deviceSignature) && boardKey->verify(message, s.boardSignature);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ParseKeysAndVerifyBoth)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
