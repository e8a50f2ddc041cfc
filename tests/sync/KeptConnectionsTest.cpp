#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "core/SharedStore.h"
#include "sync/BackendError.h"
#include "sync/BoardAPI.h"
#include "sync/HttpExchange.h"
#include "support/CuttingProxy.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;
using namespace std::chrono_literals;
using vosperine::test::CuttingProxy;
using vosperine::test::ScriptedHttpServer;
using vosperine::test::ServerProcess;
using vosperine::test::TemporaryFolder;

namespace {

// Waits (briefly, in real time) until the server has received this many requests.
bool receivedAtLeast(const ScriptedHttpServer& server, std::size_t count) {
  for (int i = 0; i < 4000 && server.requests().size() < count; ++i) std::this_thread::sleep_for(5ms);
  return server.requests().size() >= count;
}

// The statuses the server answered to requests of this method and exactly this target, in order.
std::vector<std::string> statuses(const ServerProcess& server, const std::string& method, const std::string& target) {
  std::vector<std::string> out;
  for (const auto& line : server.requests(method, target)) {
    std::istringstream fields(line);
    std::string date, loggedMethod, loggedTarget, status;
    fields >> date >> loggedMethod >> loggedTarget >> status;
    if (loggedTarget == target) out.push_back(status);
  }
  return out;
}

std::size_t registrations(const ServerProcess& server) { return server.requests("POST", "/v2/devices").size(); }

}  // namespace

// The threads of a process share the connections kept for a server: one at a time they all use the same one; two at
// once use two. A third at once does not wait out its time for one of those: it goes on a connection of its own,
// which is not kept.
TEST(KeptConnections, AServersConnectionsAreSharedByEveryThread) {
  using Afterwards = ScriptedHttpServer::Afterwards;
  ScriptedHttpServer server;
  const std::string url = server.baseURL() + "/v2/x";
  constexpr int threads = 6;
  for (int i = 0; i < threads; ++i) server.enqueue({.status = 200, .afterwards = Afterwards::keepOpen});
  for (int i = 0; i < threads; ++i)
    std::thread([&] { EXPECT_EQ(performExchange({"GET", url, {}, std::nullopt, 5, 7}).status, 200); }).join();
  for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1);

  // Two held at once by the server, a third meanwhile with less time than they take.
  server.enqueue({.status = 201, .delaySeconds = 4, .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 202, .delaySeconds = 4, .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 203, .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 204, .afterwards = Afterwards::keepOpen});
  std::thread first([&] { EXPECT_EQ(performExchange({"GET", url, {}, std::nullopt, 10, 12}).status, 201); });
  ASSERT_TRUE(receivedAtLeast(server, threads + 1));
  std::thread second([&] { EXPECT_EQ(performExchange({"GET", url, {}, std::nullopt, 10, 12}).status, 202); });
  ASSERT_TRUE(receivedAtLeast(server, threads + 2));
  EXPECT_EQ(performExchange({"GET", url, {}, std::nullopt, 2, 3}).status, 203);
  first.join();
  second.join();
  EXPECT_EQ(performExchange({"GET", url, {}, std::nullopt, 5, 7}).status, 204);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), threads + 4u);
  const int held[] = {requests[threads].connection, requests[threads + 1].connection};
  EXPECT_NE(held[0], held[1]);
  EXPECT_TRUE(held[0] == 1 || held[1] == 1);
  const int own = requests[threads + 2].connection;
  EXPECT_NE(own, held[0]);
  EXPECT_NE(own, held[1]);
  const int after = requests[threads + 3].connection;
  EXPECT_TRUE(after == held[0] || after == held[1]) << after;
}

// A request that finds its kept connection closed by the server still gets through on a fresh one: at once when the
// server never saw it. When the server may have acted on it before the connection died (its answer lost), curl's
// second copy carries a nonce the server has taken, and is refused: a post of a slot or a check-in then goes once
// more with a new nonce, a post that makes something new (an invite) is not repeated. The device is never taken for
// refused and registered again.
TEST(KeptConnections, ARequestWhoseKeptConnectionIsCutGoesThroughOnce) {
  using Cut = CuttingProxy::Cut;
  ServerProcess server({"--auto-approve"});
  CuttingProxy proxy(server.port());
  TemporaryFolder folder;
  SharedStore store(folder.path(), "test.group");
  const BoardConfig board = test::createTestBoard(store, proxy.baseURL());
  const ServerConfig config = ServerConfig::resolveServer(board.server, store);
  const std::string boardPath = "/v2/boards/" + *board.boardID;
  const Bytes slot = randomBytes(32);
  const std::string slotPath = boardPath + "/slots/" + base64urlEncode(slot);
  Bytes posted;
  const auto post = [&] {
    posted = randomBytes(64);
    BoardAPI::putSlot(store, board, slot, posted);
  };
  const auto checkIn = [&] { BoardAPI::fetchMyInvites(store, config); };
  const auto invite = [&] { BoardAPI::createInvite(store, board, Bytes(32, 7)); };

  struct Case {
    const char* what;
    std::string method;
    std::string target;
    Cut cut;
    std::function<void()> call;
    std::vector<std::string> answered;  // what the server answered to the request, in order
    std::string failure;                // empty: the call succeeds
  };
  const std::string dropped = "Connection dropped: the server did not answer in time";
  const Case cases[] = {
      {"a post cut before the server saw it", "PUT", slotPath, Cut::beforeTheServer, post, {"204"}, ""},
      {"a check-in cut before the server saw it", "GET", "/v2/invites/me", Cut::beforeTheServer, checkIn, {"200"}, ""},
      {"a post whose answer was lost", "PUT", slotPath, Cut::afterTheAnswer, post, {"204", "401", "204"}, ""},
      {"a check-in whose answer was lost", "GET", "/v2/invites/me", Cut::afterTheAnswer, checkIn, {"200", "401", "200"},
       ""},
      {"an invite whose answer was lost", "POST", boardPath + "/invites", Cut::afterTheAnswer, invite, {"201", "401"},
       dropped},
  };
  for (const auto& c : cases) {
    checkIn();  // the connection the call finds kept
    const std::size_t registered = registrations(server);
    const std::size_t before = statuses(server, c.method, c.target).size();
    const std::size_t relayed = proxy.requests().size();
    proxy.cutNext(c.method, c.target, c.cut);
    std::string failure;
    try {
      c.call();
    } catch (const BackendError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure) << c.what;
    const auto answered = statuses(server, c.method, c.target);
    EXPECT_EQ(std::vector<std::string>(answered.begin() + static_cast<std::ptrdiff_t>(std::min(before, answered.size())),
                                       answered.end()),
              c.answered)
        << c.what;
    EXPECT_EQ(registrations(server), registered) << c.what;

    const auto requests = proxy.requests();
    ASSERT_GE(requests.size(), relayed + 2) << c.what;
    const auto& cut = requests[relayed];
    EXPECT_TRUE(cut.cut) << c.what;
    EXPECT_GE(cut.onConnection, 2) << c.what << ": the request did not go on a kept connection";
    EXPECT_EQ(requests[relayed + 1].onConnection, 1) << c.what << ": the request did not go again on a fresh one";
  }
  // The post holds what was posted last.
  const auto fetched = BoardAPI::fetchBoard(store, board, std::nullopt, 8);
  ASSERT_TRUE(fetched);
  const auto found = std::find_if(fetched->slots.begin(), fetched->slots.end(),
                                  [&](const BoardAPI::SealedBoard::Slot& s) { return s.slot == slot; });
  ASSERT_NE(found, fetched->slots.end());
  EXPECT_EQ(found->ciphertext, posted);
}
