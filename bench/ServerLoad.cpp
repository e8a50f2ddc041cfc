// Load on the real vosperine-server over loopback: pre-signed requests from keep-alive connections, against the
// cost of the signature checks each request needs.
//
// Reported per request kind and number of client connections: items_per_second (requests per wall-clock second),
// req_per_server_core_s (requests per second of CPU time the server process used, from its CPU clock),
// server_cpu_us_per_req, verify_us_per_req (the request's signature checks alone, measured in the same run) and
// limit_ratio (the first over the second's limit: 1 would be a server that costs nothing but its signature checks).
// BM_ServerManyDevices reports latency percentiles and errors under many concurrent devices;
// BM_ServerDevicesBehindOneAddress whether devices behind one address all stay up to date at the limit of connections
// per address; BM_ServerIdleConnections the memory and the CPU at rest of many idle kept connections. Build in
// Release, without sanitizers, for meaningful figures.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "ProcessStats.h"
#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "core/RequestSigning.h"
#include "core/SharedStore.h"
#include "platform/ManualMainQueue.h"
#include "server/RequestAuth.h"
#include "server/ServerStore.h"
#include "server/Signatures.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"
#include "support/TestSigner.h"
#include "sync/BoardWatcher.h"
#include "ProcessStats.h"

using namespace vosperine;
using namespace vosperine::test;

namespace {

// CPU seconds of each network thread of the server (libmicrohttpd names its pool threads "MHD-worker").
std::vector<double> networkThreadCpuSeconds(pid_t pid) {
  std::vector<double> seconds;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream commFile(task.path() / "comm");
    std::string comm;
    std::getline(commFile, comm);
    if (!comm.starts_with("MHD-worker")) continue;
    seconds.push_back(bench::taskCpuSeconds(task.path().string()));
  }
  return seconds;
}

// A registered device and the approved board it made.
struct Member {
  TestDevice device;
  EcKey board = EcKey::p521();
  std::string boardId;
  std::string etag;

  void join(SignedClient& client) {
    client.registerDevice(device);
    boardId = client.createBoard(device, board);
    etag = client.send({"GET", "/v2/boards/" + boardId, {}, &device, &board, std::nullopt, {}}).header("ETag");
  }
};

// One server with one member, shared by the benchmarks of the run that measure cost per request.
struct Setup {
  ServerProcess server{{"--auto-approve", "--address-rate", "0", "--device-rate", "0"}};
  Member member;

  Setup() {
    SignedClient client(server.baseURL());
    member.join(client);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// A board fetch answered 304 and a slot write (each with device and board signatures), and the invite list (device
// signature only).
enum class Kind { boardFetch, slotWrite, inviteList };

struct Presigned {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
};

Presigned presigned(const Member& s, Kind kind, const std::string& slot) {
  Presigned request;
  request.method = kind == Kind::slotWrite ? "PUT" : "GET";
  request.path = kind == Kind::inviteList ? "/v2/invites/me"
                 : kind == Kind::boardFetch ? "/v2/boards/" + s.boardId
                                            : "/v2/boards/" + s.boardId + "/slots/" + slot;
  if (kind == Kind::slotWrite) request.body = jsonText({{"ct", base64urlEncode(randomBytes(64))}});
  request.headers = SignedClient::signatureHeaders(
      {request.method, request.path, request.body, &s.device, kind == Kind::inviteList ? nullptr : &s.board,
       std::nullopt, {}});
  request.headers.emplace("Accept", "application/json");
  if (kind == Kind::boardFetch) request.headers.emplace("If-None-Match", s.etag);
  return request;
}

// On an httplib::Client, or an httplib::SSLClient.
template <class Client>
httplib::Result sendOn(Client& client, const Presigned& request) {
  if (request.method == "PUT") return client.Put(request.path, request.headers, request.body, "application/json");
  return client.Get(request.path, request.headers);
}

// Measures the CPU seconds of the signature checks one request of this kind needs, on a thread of its own while the
// load runs, so that both figures come from the same conditions of the machine: the limit a server that did nothing
// but check signatures would reach per core.
class VerificationCost {
 public:
  explicit VerificationCost(Kind kind) : kind_(kind) {}

  void start() {
    running_ = true;
    thread_ = std::thread([this] { measure(); });
  }
  void stop() {
    running_ = false;
    thread_.join();
  }
  double secondsPerRequest() const { return rounds_ > 0 ? seconds_ / static_cast<double>(rounds_) : 0; }

 private:
  void measure() {
    const EcKey device = EcKey::p256();
    const EcKey board = EcKey::p521();
    const std::string canonical = canonicalRequest("GET", "/v2/boards/0a0b0c0d-0000-4000-8000-00000000000f",
                                                          "0a0b0c0d-0000-4000-8000-00000000000e", makeNonce(), {});
    const Bytes message = bytesOf(canonical);
    const Bytes deviceSignature = device.sign(message);
    const Bytes boardSignature = board.sign(message);
    const auto deviceKey = EcPublicKey::fromDER(Curve::p256, device.spki());
    const auto boardKey = EcPublicKey::fromDER(Curve::p521, board.spki());
    // At least a few rounds even when the load is short.
    while (running_ || rounds_ < 50) {
      const double start = bench::threadCpuSeconds();
      bool ok = deviceKey->verify(message, deviceSignature);
      if (kind_ != Kind::inviteList) ok = ok && boardKey->verify(message, boardSignature);
      benchmark::DoNotOptimize(ok);
      seconds_ += bench::threadCpuSeconds() - start;
      ++rounds_;
    }
  }

  Kind kind_;
  std::atomic<bool> running_ = false;
  std::thread thread_;
  double seconds_ = 0;
  std::int64_t rounds_ = 0;
};

void serverLoad(benchmark::State& state, Kind kind) {
  Setup& s = setup();
  const auto clients = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t perClient = 400;
  const int expected = kind == Kind::boardFetch ? 304 : kind == Kind::slotWrite ? 204 : 200;

  std::vector<std::unique_ptr<httplib::Client>> connections;
  std::vector<std::string> slots;
  for (std::size_t i = 0; i < clients; ++i) {
    connections.push_back(std::make_unique<httplib::Client>(s.server.baseURL()));
    connections.back()->set_keep_alive(true);
    connections.back()->set_tcp_nodelay(true);
    slots.push_back(base64urlEncode(randomBytes(32)));
  }
  double serverCpu = 0;
  std::int64_t requests = 0;
  std::atomic<std::int64_t> failures = 0;
  VerificationCost verification(kind);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<Presigned>> batches(clients);
    for (std::size_t c = 0; c < clients; ++c)
      for (std::size_t i = 0; i < perClient; ++i) batches[c].push_back(presigned(s.member, kind, slots[c]));
    const double cpuBefore = bench::cpuSeconds(s.server.pid());
    verification.start();
    state.ResumeTiming();

    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        for (const auto& request : batches[c]) {
          const auto result = sendOn(*connections[c], request);
          if (!result || result->status != expected) ++failures;
        }
      });
    for (auto& thread : threads) thread.join();

    state.PauseTiming();
    serverCpu += bench::cpuSeconds(s.server.pid()) - cpuBefore;
    verification.stop();
    requests += static_cast<std::int64_t>(clients * perClient);
    state.ResumeTiming();
  }
  if (failures > 0) state.SkipWithError("some requests were refused");
  const double verify = verification.secondsPerRequest();
  const double perRequest = serverCpu > 0 ? serverCpu / static_cast<double>(requests) : 0;
  state.SetItemsProcessed(requests);
  state.counters["server_cpu_us_per_req"] = perRequest * 1e6;
  state.counters["req_per_server_core_s"] = perRequest > 0 ? 1 / perRequest : 0;
  state.counters["verify_us_per_req"] = verify * 1e6;
  state.counters["limit_req_per_core_s"] = verify > 0 ? 1 / verify : 0;
  // Requests per core over the requests per core the signature checks alone would allow.
  state.counters["limit_ratio"] = perRequest > 0 ? verify / perRequest : 0;
}

void BM_ServerBoardFetch304(benchmark::State& state) { serverLoad(state, Kind::boardFetch); }
void BM_ServerSlotWrite(benchmark::State& state) { serverLoad(state, Kind::slotWrite); }
void BM_ServerInviteList(benchmark::State& state) { serverLoad(state, Kind::inviteList); }
BENCHMARK(BM_ServerBoardFetch304)->Arg(1)->Arg(8)->MinTime(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerSlotWrite)->Arg(1)->Arg(8)->MinTime(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerInviteList)->Arg(1)->Arg(8)->MinTime(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The time of each request in a server's log ("<date> <method> <target> <status> <time>ms"), leaving out the setup's
// registrations and board creations (its one fetch per board stays in).
std::vector<double> loggedMillis(const std::string& log) {
  std::vector<double> millis;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string date, method, target, status, time;
    if (!(fields >> date >> method >> target >> status >> time) || !time.ends_with("ms")) continue;
    if (method == "POST") continue;
    millis.push_back(std::atof(time.c_str()));
  }
  return millis;
}

// Many devices at once, each on its own keep-alive connection, spread over loopback addresses as devices behind
// different addresses would be. Every device polls its board (answered 304), lists its invites and writes a slot in
// turn, one request every 200 ms, for VOSPERINE_LOAD_SECONDS (default 30). Requests are signed beforehand so the
// clients' signing does not compete with the server. With the second argument 0 the devices connect one after
// another over the first 200 ms; with 1 they all connect (and send their first request) at the same moment, and
// their requests are spread over each 200 ms after that.
// Reports latency percentiles and errors (no answer, or another status than expected); with the devices connecting
// together, also the percentiles without each device's first request (the burst itself). From the server: its cores
// in use, and the CPU time of each of its network threads: thread_max_over_mean (goal: at most 2) and threads_idle
// (network threads that used less than a tenth of the mean).
void BM_ServerManyDevices(benchmark::State& state) {
  const auto devices = static_cast<std::size_t>(state.range(0));
  const bool together = state.range(1) == 1;
  const char* secondsText = std::getenv("VOSPERINE_LOAD_SECONDS");
  const double seconds = secondsText ? std::atof(secondsText) : 30.0;
  constexpr auto interval = std::chrono::milliseconds(200);
  const auto perDevice = static_cast<std::size_t>(seconds * 1000 / static_cast<double>(interval.count()));
  constexpr std::size_t devicesPerAddress = 16;
  // Fetch, fetch, list, write: a write moves the board's tag, so the fetch after it expects the new content.
  constexpr Kind cycle[] = {Kind::boardFetch, Kind::boardFetch, Kind::inviteList, Kind::slotWrite};

  std::vector<std::string> flags = {"--auto-approve", "--address-rate", "0", "--device-rate", "0"};
  if (const char* threads = std::getenv("VOSPERINE_SERVER_THREADS")) flags.insert(flags.end(), {"--threads", threads});
  ServerProcess server{flags};
  std::vector<Member> members(devices);
  std::vector<std::vector<Presigned>> requests(devices);
  std::vector<std::vector<int>> expected(devices);
  std::mutex failureMutex;
  std::string failure;
  {
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> preparers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      preparers.emplace_back([&] {
        SignedClient client(server.baseURL());
        for (std::size_t i; (i = next++) < devices;) {
          try {
            members[i].join(client);
          } catch (const std::exception& error) {
            std::lock_guard lock(failureMutex);
            failure = error.what();
            return;
          }
          const std::string slot = base64urlEncode(randomBytes(32));
          bool written = false;
          for (std::size_t r = 0; r < perDevice; ++r) {
            const Kind kind = cycle[r % std::size(cycle)];
            requests[i].push_back(presigned(members[i], kind, slot));
            // After the first write the stored tag is stale: the fetch gets the board (200).
            expected[i].push_back(kind == Kind::boardFetch ? (written ? 200 : 304)
                                  : kind == Kind::slotWrite ? 204
                                                            : 200);
            if (kind == Kind::slotWrite) written = true;
          }
        }
      });
    for (auto& thread : preparers) thread.join();
  }
  if (!failure.empty()) {
    state.SkipWithError(("setting up the devices failed: " + failure + "\n" + server.log().substr(0, 2000)).c_str());
    for (auto _ : state) {
    }
    return;
  }
  // The setup's connections are gone before the devices connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<std::vector<double>> latencies(devices);
  std::atomic<std::int64_t> errors = 0;
  double serverCpu = 0, wall = 0;
  std::vector<double> threadCpu;
  for (auto _ : state) {
    const double cpuBefore = bench::cpuSeconds(server.pid());
    const std::vector<double> threadCpuBefore = networkThreadCpuSeconds(server.pid());
    // Every device's thread is running before the first one is due.
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(together ? 500 : 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < devices; ++i)
      threads.emplace_back([&, i] {
        httplib::Client client(server.baseURL());
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        client.set_interface("127.0.1." + std::to_string(1 + i / devicesPerAddress));
        // Devices are spread over one interval, from their first request or from the one after it.
        const auto offset = interval * static_cast<long>(i) / static_cast<long>(devices);
        for (std::size_t r = 0; r < requests[i].size(); ++r) {
          const auto due = together ? (r == 0 ? start : start + offset + interval * static_cast<long>(r))
                                    : start + offset + interval * static_cast<long>(r);
          std::this_thread::sleep_until(due);
          const auto sent = std::chrono::steady_clock::now();
          const auto result = sendOn(client, requests[i][r]);
          latencies[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
          if (!result || result->status != expected[i][r]) ++errors;
        }
      });
    for (auto& thread : threads) thread.join();
    serverCpu += bench::cpuSeconds(server.pid()) - cpuBefore;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<double> threadCpuAfter = networkThreadCpuSeconds(server.pid());
    if (threadCpuAfter.size() == threadCpuBefore.size())
      for (std::size_t t = 0; t < threadCpuAfter.size(); ++t) threadCpu.push_back(threadCpuAfter[t] - threadCpuBefore[t]);
  }
  const auto percentile = [](const std::vector<double>& sorted, double p) {
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
  };
  std::vector<double> all, afterFirst;
  for (const auto& some : latencies) {
    all.insert(all.end(), some.begin(), some.end());
    if (!some.empty()) afterFirst.insert(afterFirst.end(), some.begin() + 1, some.end());
  }
  std::sort(all.begin(), all.end());
  std::sort(afterFirst.begin(), afterFirst.end());
  state.counters["requests"] = static_cast<double>(all.size());
  state.counters["errors"] = static_cast<double>(errors.load());
  state.counters["p50_ms"] = percentile(all, 0.50);
  state.counters["p99_ms"] = percentile(all, 0.99);
  state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
  if (together) {
    state.counters["after_first_p99_ms"] = percentile(afterFirst, 0.99);
    state.counters["after_first_max_ms"] = afterFirst.empty() ? 0.0 : afterFirst.back();
  }
  state.counters["server_cores"] = wall > 0 ? serverCpu / wall : 0;
  state.counters["over_1s"] = static_cast<double>(all.end() - std::upper_bound(all.begin(), all.end(), 1000.0));
  if (!threadCpu.empty()) {
    double sum = 0, most = 0;
    for (double cpu : threadCpu) {
      sum += cpu;
      most = std::max(most, cpu);
    }
    const double mean = sum / static_cast<double>(threadCpu.size());
    state.counters["network_threads"] = static_cast<double>(threadCpu.size());
    state.counters["thread_max_over_mean"] = mean > 0 ? most / mean : 0;
    state.counters["busiest_thread_core_share"] = wall > 0 ? most / wall : 0;
    state.counters["threads_idle"] =
        static_cast<double>(std::count_if(threadCpu.begin(), threadCpu.end(), [&](double cpu) { return cpu < mean / 10; }));
  }
  // The same requests as the server timed them (from its request line to its answer), from its request log: what is
  // left of the clients' figures is waiting for a thread of the server, and the clients themselves.
  std::vector<double> handled = loggedMillis(server.log());
  std::sort(handled.begin(), handled.end());
  state.counters["server_p50_ms"] = percentile(handled, 0.50);
  state.counters["server_p99_ms"] = percentile(handled, 0.99);
  state.counters["server_max_ms"] = handled.empty() ? 0.0 : handled.back();
}
BENCHMARK(BM_ServerManyDevices)
    ->ArgNames({"devices", "together"})
    ->Args({400, 0})
    ->Args({400, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The cost of a 304 fetch as the number of devices grows: `devices` devices, each with a board of its own (so twice
// as many keys in use), every device polling in a shuffled order from eight connections, every device twice. Reports
// server_cpu_us_per_req, with verify_us_per_req and limit_ratio as in the benchmarks above (measured in the same
// run), so 1,000 and 10,000 devices can be read side by side: the cost per request should not grow with the devices.
void BM_ServerFetch304ByDevices(benchmark::State& state) {
  const auto devices = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t clients = 8;
  constexpr int rounds = 2;
  ServerProcess server{{"--auto-approve", "--address-rate", "0", "--device-rate", "0"}};
  std::vector<Member> members(devices);
  std::vector<Presigned> requests(devices * rounds);
  std::atomic<bool> failed = false;
  {
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> preparers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      preparers.emplace_back([&] {
        SignedClient client(server.baseURL());
        for (std::size_t i; (i = next++) < devices;) {
          try {
            members[i].join(client);
          } catch (const std::exception&) {
            failed = true;
            return;
          }
          for (int r = 0; r < rounds; ++r) requests[i * rounds + static_cast<std::size_t>(r)] = presigned(members[i], Kind::boardFetch, {});
        }
      });
    for (auto& thread : preparers) thread.join();
  }
  if (failed) {
    state.SkipWithError("setting up the devices failed");
    for (auto _ : state) {
    }
    return;
  }
  std::shuffle(requests.begin(), requests.end(), std::mt19937(7));

  std::vector<std::unique_ptr<httplib::Client>> connections;
  for (std::size_t c = 0; c < clients; ++c) {
    connections.push_back(std::make_unique<httplib::Client>(server.baseURL()));
    connections.back()->set_keep_alive(true);
    connections.back()->set_tcp_nodelay(true);
  }
  std::atomic<std::int64_t> failures = 0;
  double serverCpu = 0;
  VerificationCost verification(Kind::boardFetch);
  for (auto _ : state) {
    const double cpuBefore = bench::cpuSeconds(server.pid());
    verification.start();
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        for (std::size_t i; (i = next++) < requests.size();) {
          const auto result = sendOn(*connections[c], requests[i]);
          if (!result || result->status != 304) ++failures;
        }
      });
    for (auto& thread : threads) thread.join();
    serverCpu += bench::cpuSeconds(server.pid()) - cpuBefore;
    verification.stop();
  }
  if (failures > 0) state.SkipWithError("some requests were refused");
  const double verify = verification.secondsPerRequest();
  const double perRequest = serverCpu / static_cast<double>(requests.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(requests.size()));
  state.counters["server_cpu_us_per_req"] = perRequest * 1e6;
  state.counters["verify_us_per_req"] = verify * 1e6;
  state.counters["limit_ratio"] = perRequest > 0 ? verify / perRequest : 0;
  state.counters["keys_in_use"] = static_cast<double>(2 * devices);
}
BENCHMARK(BM_ServerFetch304ByDevices)
    ->ArgName("devices")
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in a folder of their own.
struct CertificateFiles {
  TemporaryFolder folder;
  std::string certificate = (folder.path() / "cert.pem").string();
  std::string key = (folder.path() / "key.pem").string();

  CertificateFiles() {
    EVP_PKEY* pair = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, pair);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, pair, EVP_sha256());
    FILE* out = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(out, pair, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(pair);
  }
};

// Every kept connection is a descriptor on both ends, and both run here.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::unique_ptr<httplib::SSLClient> httpsClient(int port, bool keepAlive) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  client->enable_server_certificate_verification(false);
  client->set_keep_alive(keepAlive);
  client->set_tcp_nodelay(true);
  client->set_connection_timeout(10);
  client->set_read_timeout(30);
  return client;
}

// Devices with their boards made on a plain server, whose database an HTTPS server then serves (the signing test
// client speaks plain HTTP only).
struct HttpsDevices {
  TemporaryFolder folder;
  std::string database = (folder.path() / "server.db").string();
  CertificateFiles certificate;
  std::vector<Member> members;
  std::unique_ptr<ServerProcess> server;

  explicit HttpsDevices(std::size_t devices, std::vector<std::string> flags) : members(devices) {
    {
      ServerProcess plain({"--auto-approve", "--address-rate", "0", "--device-rate", "0", "--db", database});
      std::atomic<std::size_t> next = 0;
      std::vector<std::thread> preparers;
      for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        preparers.emplace_back([&] {
          SignedClient client(plain.baseURL());
          for (std::size_t i; (i = next++) < members.size();) members[i].join(client);
        });
      for (auto& thread : preparers) thread.join();
      plain.stop();
    }
    flags.insert(flags.end(), {"--db", database, "--tls-cert", certificate.certificate, "--tls-key", certificate.key,
                               "--address-rate", "0", "--device-rate", "0"});
    server = std::make_unique<ServerProcess>(flags);
  }
};

// A 304 poll over HTTPS by 1,000 devices, each on a connection of its own, every device polling once per round from
// eight client threads; the first round (every device's first connection) is left out of the figures. Argument 0:
// each poll on a new connection (a full TLS handshake on both sides each time, as when the server closes the
// connection between polls); 1: each device's connection kept from one poll to the next. Reports the server's CPU
// time per request against the request's signature checks (limit_ratio, as above), and the CPU time of the
// benchmark's client threads (OpenSSL) per request.
void BM_ServerHttpsPoll304(benchmark::State& state) {
  const bool kept = state.range(0) == 1;
  constexpr std::size_t devices = 1000, clientThreads = 8;
  constexpr int rounds = 3;
  raiseOpenFileLimit();
  HttpsDevices setup(devices, {"--address-connections", "100000"});
  ServerProcess& server = *setup.server;
  // Signed beforehand: round by round, device by device.
  std::vector<std::vector<Presigned>> requests(rounds + 1);
  for (auto& round : requests)
    for (const Member& member : setup.members) round.push_back(presigned(member, Kind::boardFetch, {}));
  std::vector<std::unique_ptr<httplib::SSLClient>> connections;
  for (std::size_t i = 0; i < devices; ++i) connections.push_back(httpsClient(server.port(), kept));

  std::atomic<std::int64_t> failures = 0;
  std::atomic<std::int64_t> clientNanos = 0;
  const auto pollRound = [&](const std::vector<Presigned>& round) {
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < clientThreads; ++t)
      threads.emplace_back([&] {
        const double start = bench::threadCpuSeconds();
        for (std::size_t i; (i = next++) < round.size();) {
          const auto result = sendOn(*connections[i], round[i]);
          if (!result || result->status != 304) ++failures;
        }
        clientNanos += static_cast<std::int64_t>((bench::threadCpuSeconds() - start) * 1e9);
      });
    for (auto& thread : threads) thread.join();
  };
  pollRound(requests[0]);
  failures = 0;
  clientNanos = 0;
  double serverCpu = 0;
  std::int64_t polls = 0;
  VerificationCost verification(Kind::boardFetch);
  for (auto _ : state) {
    const double cpuBefore = bench::cpuSeconds(server.pid());
    verification.start();
    for (int r = 1; r <= rounds; ++r) pollRound(requests[static_cast<std::size_t>(r)]);
    serverCpu += bench::cpuSeconds(server.pid()) - cpuBefore;
    verification.stop();
    polls += static_cast<std::int64_t>(devices * rounds);
  }
  if (failures > 0) state.SkipWithError("some polls were refused");
  const double verify = verification.secondsPerRequest();
  const double perRequest = polls > 0 ? serverCpu / static_cast<double>(polls) : 0;
  state.SetItemsProcessed(polls);
  state.counters["server_cpu_us_per_req"] = perRequest * 1e6;
  state.counters["client_cpu_us_per_req"] = polls > 0 ? static_cast<double>(clientNanos) / 1e3 / static_cast<double>(polls) : 0;
  state.counters["verify_us_per_req"] = verify * 1e6;
  state.counters["limit_ratio"] = perRequest > 0 ? verify / perRequest : 0;
}
BENCHMARK(BM_ServerHttpsPoll304)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The CPU seconds of the server's watchdog thread (it names itself "http-watchdog"); 0 when it is not found.
double watchdogCpuSeconds(pid_t pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream commFile(task.path() / "comm");
    std::string comm;
    std::getline(commFile, comm);
    if (comm == "http-watchdog") return bench::taskCpuSeconds(task.path().string());
  }
  return 0;
}

// Each kept connection is a descriptor in the server and one here: the soft limit of open files is raised to the hard
// one; false when even that is too low for `connections` of them (with room for the rest).
bool roomForConnections(std::size_t connections) {
  raiseOpenFileLimit();
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= connections + 200);
}

// The server's memory for connections kept open between polls, and what they cost it at rest: `connections`
// connections (HTTPS with `https` 1), each after one 304 poll, left idle. Reports the server's resident memory before
// and with them, the difference per connection, and over 30 s with them idle the server's CPU time and that of its
// watchdog thread (the one that keeps the head limit), as shares of one core. Every figure of CPU time counts the
// wake-ups of a thread too: on a virtual machine whose host is busy, each one can be counted as much as a
// millisecond or two.
void BM_ServerIdleConnections(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool https = state.range(1) == 1;
  if (!roomForConnections(count)) {
    state.SkipWithError("the limit of open files (ulimit -n, hard) is too low for that many connections");
    for (auto _ : state) {
    }
    return;
  }
  // No connection reaches the idle time-out while they are made and watched (making 10,000 HTTPS connections can
  // take a minute on a busy machine).
  const std::vector<std::string> flags = {"--address-connections", "100000", "--idle-timeout", "900"};
  HttpsDevices setup(1, flags);
  std::unique_ptr<ServerProcess> plain;
  if (!https) {
    // The same database served over HTTP.
    setup.server.reset();
    std::vector<std::string> plainFlags = flags;
    plainFlags.insert(plainFlags.end(), {"--db", setup.database, "--address-rate", "0", "--device-rate", "0"});
    plain = std::make_unique<ServerProcess>(plainFlags);
  }
  ServerProcess& server = https ? *setup.server : *plain;
  const auto poll = [&](bool keepAlive, const Presigned& request) {
    if (https) {
      auto client = httpsClient(server.port(), keepAlive);
      auto result = sendOn(*client, request);
      return std::make_pair(std::shared_ptr<void>(std::move(client)), result && result->status == 304);
    }
    auto client = std::make_unique<httplib::Client>(server.baseURL());
    client->set_keep_alive(keepAlive);
    client->set_tcp_nodelay(true);
    client->set_connection_timeout(10);
    client->set_read_timeout(30);
    auto result = sendOn(*client, request);
    return std::make_pair(std::shared_ptr<void>(std::move(client)), result && result->status == 304);
  };
  std::vector<Presigned> requests;
  for (std::size_t i = 0; i < count; ++i) requests.push_back(presigned(setup.members[0], Kind::boardFetch, {}));
  // One poll first, so that what every server keeps anyway (the store's caches, the TLS credentials) is counted
  // before.
  if (!poll(false, presigned(setup.members[0], Kind::boardFetch, {})).second)
    state.SkipWithError("the first poll was refused");
  std::atomic<std::int64_t> failures = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = bench::residentMegabytes(server.pid());
    std::vector<std::shared_ptr<void>> connections(count);
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < count;) {
          auto [connection, ok] = poll(true, requests[i]);
          connections[i] = std::move(connection);
          if (!ok) ++failures;
        }
      });
    for (auto& thread : threads) thread.join();
    // The request log's last lines written, the last answers' work done.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double with = bench::residentMegabytes(server.pid());
    state.counters["resident_MB_before"] = before;
    state.counters["resident_MB_with"] = with;
    state.counters["kB_per_idle_connection"] = count > 0 ? (with - before) * 1024 / static_cast<double>(count) : 0;
    // What the server spends on them while nothing happens.
    constexpr double rest = 30;
    const double cpuBefore = bench::cpuSeconds(server.pid());
    const double watchdogBefore = watchdogCpuSeconds(server.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(rest));
    state.counters["cpu_percent_of_core_at_rest"] = (bench::cpuSeconds(server.pid()) - cpuBefore) / rest * 100;
    state.counters["watchdog_cpu_percent_at_rest"] = (watchdogCpuSeconds(server.pid()) - watchdogBefore) / rest * 100;
  }
  if (failures > 0) state.SkipWithError("some polls were refused");
}
BENCHMARK(BM_ServerIdleConnections)
    ->ArgNames({"connections", "https"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Devices behind one address (a household or an office behind one router), each polling every board of its own on a
// kept connection of its own (as the app's watchers do, one per board), against the server's default limit of
// connections per address: `devices` × `boards` boards. Each board is polled by the app's own watcher (its HTTP
// client, its retry of a closed kept connection) every VOSPERINE_POLL_SECONDS (default 6) against a server idle
// time-out of 1.5 times that (60 s against 90 s in use), the devices starting one after another over the first
// interval. Once every board has been heard from, VOSPERINE_POLL_ROUNDS (default 5) more intervals are watched.
// Reports boards_up_to_date (boards heard from in the last interval and live at the end: the goal is every one),
// failed_polls (polls that failed while watched), refused_connections (as the server's log counts them, over the whole
// run: the goal is 0), polls (the successful ones while watched) and server_cores.
void BM_ServerDevicesBehindOneAddress(benchmark::State& state) {
  const auto devices = static_cast<std::size_t>(state.range(0));
  const auto boardsEach = static_cast<std::size_t>(state.range(1));
  const std::size_t boards = devices * boardsEach;
  const char* pollText = std::getenv("VOSPERINE_POLL_SECONDS");
  const char* roundsText = std::getenv("VOSPERINE_POLL_ROUNDS");
  const double poll = pollText ? std::max(1.0, std::atof(pollText)) : 6.0;
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 5;
  if (!roomForConnections(2 * boards)) {
    state.SkipWithError("the limit of open files (ulimit -n, hard) is too low for that many connections");
    for (auto _ : state) {
    }
    return;
  }
  // The address rate limit is off: scaled down in time, the devices' polls come more often than in use.
  ServerProcess server{{"--auto-approve", "--address-rate", "0", "--device-rate", "0", "--idle-timeout",
                        std::to_string(static_cast<int>(std::ceil(poll * 1.5)))}};
  std::vector<std::unique_ptr<TemporaryFolder>> folders;
  std::vector<std::shared_ptr<SharedStore>> stores;
  for (std::size_t d = 0; d < devices; ++d) {
    folders.push_back(std::make_unique<TemporaryFolder>());
    stores.push_back(std::make_shared<SharedStore>(folders.back()->path(), "bench.group"));
  }
  std::vector<BoardConfig> configs(boards);
  {
    std::atomic<bool> failed = false;
    std::vector<std::thread> makers;
    for (std::size_t d = 0; d < devices; ++d)
      makers.emplace_back([&, d] {
        try {
          for (std::size_t b = 0; b < boardsEach; ++b)
            configs[d * boardsEach + b] = test::createTestBoard(*stores[d], server.baseURL(), "Author");
        } catch (const std::exception&) {
          failed = true;
        }
      });
    for (auto& maker : makers) maker.join();
    if (failed) {
      state.SkipWithError("setting up the boards failed");
      for (auto _ : state) {
      }
      return;
    }
  }
  // The setup's connections are gone before the devices start.
  std::this_thread::sleep_for(std::chrono::seconds(static_cast<int>(std::ceil(poll * 1.5)) + 1));

  using Clock = std::chrono::steady_clock;
  const auto after = [](Clock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  auto main = std::make_shared<platform::ManualMainQueue>();
  BoardWatcher::Timing timing;
  timing.pollInterval = poll;
  timing.firstBackoff = 1;
  timing.maxBackoff = poll;
  std::vector<std::shared_ptr<BoardWatcher>> watchers;
  std::vector<std::optional<Clock::time_point>> heard(boards);
  std::vector<WatchStatus> statuses(boards);
  std::int64_t polls = 0, failures = 0;
  for (std::size_t i = 0; i < boards; ++i) {
    auto watcher = BoardWatcher::create(stores[i / boardsEach], main, timing);
    watcher->onHeard = [&, i] {
      heard[i] = Clock::now();
      ++polls;
    };
    watcher->onStatus = [&, i](const WatchStatus& status) {
      statuses[i] = status;
      if (status.kind == WatchStatus::Kind::broken) ++failures;
    };
    watchers.push_back(std::move(watcher));
  }
  const auto refusedConnections = [&] {
    std::int64_t refused = 0;
    std::istringstream lines(server.log());
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(" refused ");
      if (at != std::string::npos && line.find(" connection(s) ") != std::string::npos)
        refused += std::atoll(line.c_str() + at + 9);
    }
    return refused;
  };
  for (auto _ : state) {
    const double cpuBefore = bench::cpuSeconds(server.pid());
    const auto begun = Clock::now();
    // The devices come one after another over the first interval, each starting all its boards.
    for (std::size_t d = 0; d < devices; ++d) {
      main->runUntil([] { return false; }, after(begun, poll * static_cast<double>(d) / static_cast<double>(devices)));
      for (std::size_t b = 0; b < boardsEach; ++b) watchers[d * boardsEach + b]->start(configs[d * boardsEach + b]);
    }
    const bool allHeard = main->runUntil(
        [&] { return std::all_of(heard.begin(), heard.end(), [](const auto& at) { return at.has_value(); }); },
        after(begun, poll * 4));
    polls = 0;
    failures = 0;
    const auto watched = Clock::now();
    main->runUntil([] { return false; }, after(watched, poll * rounds));
    const auto end = Clock::now();
    const double wall = std::chrono::duration<double>(end - begun).count();
    state.counters["server_cores"] = (bench::cpuSeconds(server.pid()) - cpuBefore) / wall;
    std::size_t upToDate = 0;
    for (std::size_t i = 0; i < boards; ++i)
      if (heard[i] && end - *heard[i] < std::chrono::duration<double>(poll + 2) &&
          statuses[i].kind == WatchStatus::Kind::live)
        ++upToDate;
    state.counters["boards"] = static_cast<double>(boards);
    state.counters["boards_up_to_date"] = static_cast<double>(upToDate);
    state.counters["all_heard_at_start"] = allHeard ? 1 : 0;
    state.counters["polls"] = static_cast<double>(polls);
    state.counters["failed_polls"] = static_cast<double>(failures);
  }
  for (auto& watcher : watchers) watcher->stop();
  main->drain();
  // The server's log is written by then: its last refusals are counted too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  state.counters["refused_connections"] = static_cast<double>(refusedConnections());
}
BENCHMARK(BM_ServerDevicesBehindOneAddress)
    ->ArgNames({"devices", "boards"})
    ->Args({20, 20})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The store's share of a slot write alone: one sealed record of the usual size replacing the one before, with the
// request's nonce, committed on its own; with argument 1 each write also waits for its sync to disk (CPU time then
// counts the kernel's work for the sync).
void BM_ServerStoreSlotCommit(benchmark::State& state) {
  const bool synced = state.range(0) == 1;
  const TemporaryFolder folder;
  server::ServerStore store((folder.path() / "server.db").string());
  const std::string device = store.registerDevice(randomBytes(91), 1000).device;
  const std::string board = *store.createBoard(randomBytes(158), randomBytes(284), device, true, 1000);
  const Bytes slot = randomBytes(32), ciphertext = randomBytes(284);
  // Inside this scope a durable write returns once committed.
  std::optional<server::ServerStore::LaterSync> later;
  if (!synced) later.emplace(store);
  std::int64_t written = 0;
  for (auto _ : state) {
    const auto result = store.putSlot(board, device, slot, ciphertext, 100, 1001, "nonce-" + std::to_string(written++));
    if (result != server::ServerStore::WriteResult::written) state.SkipWithError("the write was refused");
  }
}
BENCHMARK(BM_ServerStoreSlotCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The two checks of a board request alone: P-256/SHA-256 and P-521/SHA-512 verification of one canonical string.
struct Signed {
  EcKey device = EcKey::p256();
  EcKey board = EcKey::p521();
  std::string canonical = canonicalRequest("GET", "/v2/boards/0a0b0c0d-0000-4000-8000-00000000000f",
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
