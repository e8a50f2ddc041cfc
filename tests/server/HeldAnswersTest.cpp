// A durable write's answer waits for the disk with its connection set aside: the board server runs in this process
// on a single network thread, with the store's sync held at a gate the test opens.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "server/BoardServer.h"
#include "server/ServerStore.h"
#include "support/TemporaryFolder.h"
#include "support/TestSigner.h"

using namespace vosperine;
using namespace vosperine::test;

namespace {

constexpr auto patience = std::chrono::seconds(20);

// Holds the store's sync thread until opened; can make the next syncs fail instead.
class SyncGate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  void failSyncs(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  // Runs on the sync thread before each sync.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    wake_.notify_all();
    wake_.wait(lock, [this] { return open_; });
    if (fail_) throw std::runtime_error("the disk is gone");
  }
  // Whether the sync thread came to the gate `count` times in all, within the patience.
  bool waitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, patience, [&] { return arrived_ >= count; });
  }
  int arrivals() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = true;
  bool fail_ = false;
  int arrived_ = 0;
};

struct Board {
  EcKey key = EcKey::p521();
  std::string id;
};

std::string b64(ByteView bytes) { return base64urlEncode(bytes); }

class HeldAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<server::ServerStore>(databasePath());
    store_->setBeforeLaterSync([this] { gate_.pass(); });
    server::ServerOptions options;
    options.port = 0;
    options.threads = 1;  // every connection on the same network thread
    options.autoApprove = true;
    options.logIntervalMilliseconds = 0;
    server_ = std::make_unique<server::BoardServer>(options, store_);
    baseURL_ = "http://127.0.0.1:" + std::to_string(server_->bind());
    SignedClient client(baseURL_);
    client.registerDevice(alice_);
    fetched_.id = client.createBoard(alice_, fetched_.key);
    written_.id = client.createBoard(alice_, written_.key);
  }

  void TearDown() override {
    gate_.open();
    server_.reset();
  }

  std::string databasePath() const { return (folder_.path() / "server.db").string(); }
  static std::string boardPath(const Board& board, const std::string& rest = {}) {
    return "/v2/boards/" + board.id + rest;
  }

  Reply putSlot(SignedClient& client, const Board& board, const std::string& slot, const std::string& ct) {
    return client.send({"PUT", boardPath(board, "/slots/" + slot), Json({{"ct", ct}}).dump(), &alice_, &board.key, {}, {}});
  }
  Reply fetch(SignedClient& client, const Board& board, const std::string& tag = {}) {
    httplib::Headers extra;
    if (!tag.empty()) extra.emplace("If-None-Match", tag);
    return client.send({"GET", boardPath(board), {}, &alice_, &board.key, {}, extra});
  }

  TemporaryFolder folder_;
  SyncGate gate_;
  std::shared_ptr<server::ServerStore> store_;
  std::unique_ptr<server::BoardServer> server_;
  std::string baseURL_;
  TestDevice alice_;
  Board fetched_;
  Board written_;
};

TEST_F(HeldAnswers, OtherConnectionsOfTheThreadAreServedWhileAWriteWaitsForTheDisk) {
  SignedClient reader(baseURL_);
  const Reply first = fetch(reader, fetched_);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string tag = first.header("ETag");

  gate_.close();
  const int before = gate_.arrivals();
  const std::string slot = b64(randomBytes(32));
  const std::string ct = b64(randomBytes(48));
  std::atomic<int> putStatus{-1};
  std::thread writer([&] {
    SignedClient client(baseURL_);
    putStatus = putSlot(client, written_, slot, ct).status;
  });
  if (!gate_.waitForArrivals(before + 1)) {
    gate_.open();
    writer.join();
    FAIL() << "the write never asked for its sync";
  }

  // The write is committed but not on disk: its answer waits, and the same network thread answers the others.
  const Reply unchanged = fetch(reader, fetched_, tag);
  EXPECT_EQ(unchanged.status, 304) << unchanged.body;
  const Reply invites = reader.send({"GET", "/v2/invites/me", {}, &alice_, nullptr, {}, {}});
  EXPECT_EQ(invites.status, 200) << invites.body;
  EXPECT_EQ(putStatus, -1) << "answered before its sync";

  gate_.open();
  writer.join();
  EXPECT_EQ(putStatus, 204);
  const Reply after = fetch(reader, written_);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.json().at("slots"), Json::array({{{"slot", slot}, {"ct", ct}}}));
}

TEST_F(HeldAnswers, WritesFromManyClientsAllSucceedAndPersist) {
  constexpr int clients = 12;
  std::vector<std::string> slots;
  for (int i = 0; i < clients; ++i) slots.push_back(b64(randomBytes(32)));
  gate_.close();
  const int before = gate_.arrivals();
  std::vector<int> statuses(clients, -1);
  std::vector<std::thread> writers;
  for (int i = 0; i < clients; ++i)
    writers.emplace_back([&, i] {
      SignedClient client(baseURL_);
      const auto index = static_cast<std::size_t>(i);
      statuses[index] = putSlot(client, written_, slots[index], b64(randomBytes(48))).status;
    });
  // Held at the gate with at least one of them; the others pile up behind it and share the next syncs.
  const bool held = gate_.waitForArrivals(before + 1);
  gate_.open();
  for (auto& thread : writers) thread.join();
  EXPECT_TRUE(held) << "no write asked for its sync";
  for (int i = 0; i < clients; ++i) EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 204) << "client " << i;

  // What was acknowledged is in the file: a store opened afresh on it reads every slot.
  server_.reset();
  store_.reset();
  server::ServerStore reopened(databasePath());
  const auto content = reopened.boardContent(written_.id, alice_.id);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->slots.size(), static_cast<std::size_t>(clients));
}

TEST_F(HeldAnswers, AFailedSyncIsAnsweredAsAnErrorNeverAsSuccess) {
  gate_.failSyncs(true);
  SignedClient client(baseURL_);
  const Reply put = putSlot(client, written_, b64(randomBytes(32)), b64(randomBytes(48)));
  EXPECT_EQ(put.status, 500) << put.body;
  EXPECT_EQ(put.json(), Json({{"error", "internal error"}}));
  // A fetch writes nothing durable and does not depend on the sync.
  EXPECT_EQ(fetch(client, fetched_).status, 200);
  gate_.failSyncs(false);
  EXPECT_EQ(putSlot(client, written_, b64(randomBytes(32)), b64(randomBytes(48))).status, 204);
}

// A write whose sync failed was still committed, and others may read it: the tag fetched before it is no longer
// current. Whether the write's own network thread or the sync thread made the sync.
TEST_F(HeldAnswers, AWriteWhoseSyncFailedStillMovesTheBoardsTag) {
  for (const bool withOtherConnection : {false, true}) {
    SCOPED_TRACE(withOtherConnection ? "another connection on the thread" : "alone on the thread");
    SignedClient other(baseURL_);
    if (withOtherConnection) {
      ASSERT_EQ(fetch(other, fetched_).status, 200);
    }
    SignedClient client(baseURL_);
    const Reply before = fetch(client, written_);
    ASSERT_EQ(before.status, 200) << before.body;
    ASSERT_EQ(fetch(client, written_, before.header("ETag")).status, 304);
    gate_.failSyncs(true);
    EXPECT_EQ(putSlot(client, written_, b64(randomBytes(32)), b64(randomBytes(48))).status, 500);
    gate_.failSyncs(false);
    EXPECT_EQ(fetch(client, written_, before.header("ETag")).status, 200);
  }
}

TEST_F(HeldAnswers, AClientThatLeavesWhileItsAnswerIsHeldLosesNothingAndHoldsUpNoOne) {
  const std::string slot = b64(randomBytes(32));
  const std::string ct = b64(randomBytes(48));
  const Outgoing put{"PUT", boardPath(written_, "/slots/" + slot), Json({{"ct", ct}}).dump(), &alice_, &written_.key,
                     {}, {}};
  std::string text = put.method + " " + put.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + std::to_string(put.body.size()) + "\r\n";
  for (const auto& [name, value] : SignedClient::signatureHeaders(put)) text += name + ": " + value + "\r\n";
  text += "\r\n" + put.body;

  gate_.close();
  const int before = gate_.arrivals();
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(baseURL_.substr(baseURL_.rfind(':') + 1))));
  ASSERT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(socket, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  const bool held = gate_.waitForArrivals(before + 1);
  ::close(socket);  // gone while its connection is set aside
  gate_.open();
  ASSERT_TRUE(held) << "the write never asked for its sync";

  // The write it made stays; the server goes on answering.
  SignedClient client(baseURL_);
  const Reply after = fetch(client, written_);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.json().at("slots"), Json::array({{{"slot", slot}, {"ct", ct}}}));
  EXPECT_EQ(putSlot(client, written_, b64(randomBytes(32)), b64(randomBytes(48))).status, 204);
}

TEST_F(HeldAnswers, AServerStoppedWhileAnAnswerIsHeldStopsCleanly) {
  gate_.close();
  const int before = gate_.arrivals();
  const std::string slot = b64(randomBytes(32));
  std::atomic<int> putStatus{-1};
  std::thread writer([&] {
    SignedClient client(baseURL_);
    putStatus = putSlot(client, written_, slot, b64(randomBytes(48))).status;
  });
  const bool held = gate_.waitForArrivals(before + 1);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server_.reset();
    stopped = true;
  });
  // The server does not go while an answer is held (libmicrohttpd must find no connection suspended); it goes once
  // the sync is through.
  gate_.open();
  stopper.join();
  writer.join();
  EXPECT_TRUE(held) << "the write never asked for its sync";
  EXPECT_TRUE(stopped);
  // The client hears either the answer or a closed connection, never anything else; the write is on disk.
  EXPECT_TRUE(putStatus == 204 || putStatus == 0) << putStatus;
  store_.reset();
  server::ServerStore reopened(databasePath());
  const auto content = reopened.boardContent(written_.id, alice_.id);
  ASSERT_TRUE(content);
  ASSERT_EQ(content->slots.size(), 1u);
}

}  // namespace
