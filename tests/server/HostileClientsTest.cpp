// The real vosperine-server against clients that misbehave at the HTTP level: bodies over the limit however framed
// (and a client still sending one when the refusal comes), ambiguous framing, white space around header values,
// connections that send their headers slowly, a restart on the same port and a second server on a port in use, a
// replay after the server was killed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "support/ServerProcess.h"
#include "support/TestSigner.h"
#include "sync/HttpExchange.h"

using namespace vosperine;
using namespace vosperine::test;

namespace {

using Clock = std::chrono::steady_clock;

// A plain TCP connection to the server that sends exactly the bytes it is given, from a chosen loopback address.
class RawConnection {
 public:
  RawConnection(int port, const char* fromAddress = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress, &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind failed");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect failed");
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server no longer takes data.
  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Whether something (data or the end of the stream) arrives within the time.
  bool readable(std::chrono::milliseconds within) const {
    pollfd fd{fd_, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(within.count())) > 0;
  }

  // Whether the server closed the connection: the stream ends (or is reset) within the time, after any answer.
  bool closedWithin(std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    char buffer[4096];
    while (Clock::now() < deadline) {
      if (!readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) return false;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  // One answer with a Content-Length, the connection left open; empty when none comes complete in time.
  std::string readAnswer(std::chrono::milliseconds within) {
    std::string out;
    const auto deadline = Clock::now() + within;
    char buffer[4096];
    while (Clock::now() < deadline) {
      const auto end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto length = out.find("\r\nContent-Length: ");
        const std::size_t body = length < end ? std::strtoul(out.c_str() + length + 18, nullptr, 10) : 0;
        if (out.size() >= end + 4 + body) return out;
      }
      if (!readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
  }

  // Everything until the stream ends or the time is up.
  std::string readAll(std::chrono::milliseconds within) {
    std::string out;
    const auto deadline = Clock::now() + within;
    char buffer[4096];
    while (Clock::now() < deadline) {
      if (!readable(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// The parts of one HTTP response read off a raw connection.
struct RawReply {
  int status = 0;
  std::string head;
  std::string body;

  bool hasHeader(const std::string& name) const {
    return head.find("\r\n" + name + ":") != std::string::npos;
  }
};

RawReply parse(const std::string& text) {
  RawReply reply;
  const auto end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || end == std::string::npos) return reply;
  reply.status = std::atoi(text.c_str() + 9);
  reply.head = text.substr(0, end + 2);
  reply.body = text.substr(end + 4);
  return reply;
}

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

constexpr std::size_t bodyLimit = 64 * 1024;

std::string slotPath(const std::string& board, const std::string& slot) {
  return "/v2/boards/" + board + "/slots/" + slot;
}

class HostileClients : public ::testing::Test {
 protected:
  explicit HostileClients(std::vector<std::string> flags = {}) : server_(std::move(flags)) {}

  void TearDown() override {
    EXPECT_EQ(server_.stop(), 0);
    if (HasFailure()) std::cerr << "server log:\n" << server_.log();
  }

  ServerProcess server_;
};

TEST_F(HostileClients, BodiesAreHeldToTheLimitHoweverFramed) {
  const std::string head = "POST /v2/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const std::string overLimit(bodyLimit + 1, 'a');
  struct Case {
    const char* what;
    std::string request;  // sent as is; none of them finishes its body, so only a refusal can answer
    int status;
  };
  const Case cases[] = {
      {"a chunked body past the limit", head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(overLimit.substr(0, 40000)) +
                                            chunk(overLimit.substr(40000)),
       413},
      {"a chunked body past the limit in one chunk", head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(overLimit),
       413},
      {"a declared length past the limit", head + "Content-Length: " + std::to_string(bodyLimit + 1) + "\r\n\r\n",
       413},
      {"a declared length of 100 MiB", head + "Content-Length: 104857600\r\n\r\n" + overLimit.substr(0, 1000), 413},
      {"two different lengths", head + "Content-Length: 10\r\nContent-Length: 11\r\n\r\n", 400},
      {"a length and chunked framing", head + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send(c.request)) << c.what;
    const RawReply reply = parse(connection.readAll(std::chrono::seconds(10)));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.head;
    EXPECT_TRUE(reply.hasHeader("Date")) << c.what << ": " << reply.head;
    EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << c.what << ": " << reply.body;
  }

  // The same length twice is no conflict, and a chunked body within the limit is read and checked like any other.
  {
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send(head + "Content-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"));
    EXPECT_EQ(parse(connection.readAll(std::chrono::seconds(10))).status, 401);
  }
  TestDevice device;
  const std::string body = jsonText({{"alg", "p256"}, {"pk", device.key.spkiText()}});
  const std::string nonce = makeNonce();
  const std::string signature =
      base64urlEncode(device.key.sign(bytesOf(canonicalRequest("POST", "/v2/devices", "-", nonce, body))));
  RawConnection connection(server_.port());
  ASSERT_TRUE(connection.send(head + "Transfer-Encoding: chunked\r\nConnection: close\r\nVosperine-Nonce: " + nonce +
                              "\r\nVosperine-Signature: " + signature + "\r\n\r\n" + chunk(body.substr(0, 50)) +
                              chunk(body.substr(50)) + "0\r\n\r\n"));
  const RawReply reply = parse(connection.readAll(std::chrono::seconds(10)));
  EXPECT_EQ(reply.status, 201) << reply.head << reply.body;
}

TEST_F(HostileClients, AClientStillSendingABodyOverTheLimitSeesTheRefusal) {
  // The refusal comes long before the body is sent: however the body is framed, the connection must not be reset
  // under the client before it has read the answer.
  const std::string head = "POST /v2/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const std::string body(4 * 1024 * 1024, 'a');
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 65536) chunked += chunk(body.substr(at, 65536));
  chunked += "0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"a declared length", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
      {"a chunked body", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked},
  };
  for (const auto& c : cases) {
    RawConnection connection(server_.port());
    EXPECT_TRUE(connection.send(c.request)) << c.what << ": the connection was reset while sending";
    const RawReply reply = parse(connection.readAll(std::chrono::seconds(30)));
    EXPECT_EQ(reply.status, 413) << c.what << ": " << reply.head;
  }

  // The HTTP client the apps use sees it the same way.
  const HttpRequest put{"PUT", server_.baseURL() + "/v2/boards/b/settings", {{"Content-Type", "application/json"}},
                        bytesOf(body), 30, 60};
  EXPECT_EQ(performExchange(put).status, 413);
}

TEST_F(HostileClients, WhiteSpaceAroundHeaderValuesIsNoPartOfThem) {
  SignedClient client(server_.baseURL());
  TestDevice device;
  client.registerDevice(device);
  const EcKey boardKey = EcKey::p521();
  const std::string board = client.createBoard(device, boardKey);
  server_.approve(board);
  const std::string path = "/v2/boards/" + board;
  const Reply first = client.send({"GET", path, {}, &device, &boardKey, std::nullopt, {}});
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string etag = first.header("ETag");
  ASSERT_FALSE(etag.empty());

  struct Case {
    std::string padded;  // the header sent with spaces and tabs around its value; "*" for every header
    bool withETag;
    int status;
  };
  const Case cases[] = {
      {"Vosperine-Device", false, 200},
      {"Vosperine-Nonce", false, 200},
      {"Vosperine-Signature", false, 200},
      {"Vosperine-Board-Signature", false, 200},
      {"If-None-Match", true, 304},
      {"*", true, 304},
  };
  for (const auto& c : cases) {
    httplib::Headers headers = SignedClient::signatureHeaders({"GET", path, {}, &device, &boardKey, std::nullopt, {}});
    if (c.withETag) headers.emplace("If-None-Match", etag);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) {
      const bool pad = c.padded == "*" || c.padded == name;
      request += name + ":" + (pad ? " \t" + value + " \t " : " " + value) + "\r\n";
    }
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send(request + "\r\n"));
    const RawReply reply = parse(connection.readAll(std::chrono::seconds(10)));
    EXPECT_EQ(reply.status, c.status) << c.padded << ": " << reply.head << reply.body;
  }
}

class SlowClients : public HostileClients {
 protected:
  SlowClients() : HostileClients({"--head-timeout", "2", "--address-connections", "32"}) {}
};

TEST_F(SlowClients, SixtyFourSlowConnectionsFromOneAddressDoNotStopOthers) {
  // 127.0.0.2 is loopback too: the slow connections come from another address than the normal client.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_.port(), "127.0.0.2"));
    // A head that is never finished: one header line, then nothing.
    slow.back()->send("GET /v2/invites/me HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }

  SignedClient client(server_.baseURL());
  TestDevice device;
  client.registerDevice(device);
  const auto start = Clock::now();
  const Reply reply = client.send({"GET", "/v2/invites/me", {}, &device, nullptr, std::nullopt, {}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

  // Past the per-address limit a connection is closed at once; the rest when their head is overdue. Each one a
  // line every half second keeps it active, which the deadline does not care about.
  int closed = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (auto& connection : slow) {
    while (Clock::now() < deadline) {
      if (connection->closedWithin(std::chrono::milliseconds(500))) {
        ++closed;
        break;
      }
      if (!connection->send("X-Slow: 1\r\n")) {
        ++closed;
        break;
      }
    }
  }
  EXPECT_EQ(closed, 64);
}

class ShortHeadLimit : public HostileClients {
 protected:
  ShortHeadLimit() : HostileClients({"--head-timeout", "1"}) {}
};

// Between requests a kept-alive connection waits for the client's next poll, however long that takes (up to the idle
// time-out): the head limit runs only once a request has begun to arrive.
TEST_F(ShortHeadLimit, OnlyARequestThatHasBegunIsHeldToIt) {
  const std::string request = "GET /v2/invites/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawConnection idle(server_.port()), stalling(server_.port());
  for (RawConnection* connection : {&idle, &stalling}) {
    ASSERT_TRUE(connection->send(request));
    ASSERT_EQ(parse(connection->readAnswer(std::chrono::seconds(10))).status, 401);
  }
  // Part of the next request's first line, then nothing.
  const auto begun = Clock::now();
  ASSERT_TRUE(stalling.send("GET /v2/invi"));
  EXPECT_TRUE(stalling.closedWithin(std::chrono::seconds(10)));
  EXPECT_GE(Clock::now() - begun, std::chrono::seconds(1));

  // The other one has been idle longer than the limit by now, and still serves its next request.
  EXPECT_FALSE(idle.readable(std::chrono::milliseconds(0)));
  ASSERT_TRUE(idle.send(request));
  EXPECT_EQ(parse(idle.readAnswer(std::chrono::seconds(10))).status, 401);
}

// Many kept connections that each begin their next request and stall are all held to the head limit, however the
// server's threads happen to read their first bytes: none is taken for an idle one.
TEST_F(ShortHeadLimit, EveryKeptConnectionThatBeginsARequestIsHeldToIt) {
  const std::string request = "GET /v2/invites/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < 100; ++i) {
    connections.push_back(std::make_unique<RawConnection>(server_.port()));
    ASSERT_TRUE(connections.back()->send(request));
  }
  for (auto& connection : connections) ASSERT_EQ(parse(connection->readAnswer(std::chrono::seconds(10))).status, 401);
  for (auto& connection : connections) ASSERT_TRUE(connection->send("GET /v2/invi"));
  const auto begun = Clock::now();
  int closed = 0;
  for (auto& connection : connections)
    if (connection->closedWithin(std::chrono::seconds(20))) ++closed;
  EXPECT_EQ(closed, 100);
  EXPECT_LT(Clock::now() - begun, std::chrono::seconds(20));
}

class SmallAddressLimit : public HostileClients {
 protected:
  SmallAddressLimit() : HostileClients({"--address-connections", "3"}) {}
};

// At its limit an address's next connection takes the place of its longest-idle kept connection. Connections inside
// a request keep theirs: a new connection, whose request is yet to come, a head arriving (trickling or not), so when
// every connection of the address is inside a request, the next one is refused. A trickling head is still cut by the
// head limit.
TEST_F(SmallAddressLimit, KeptIdleConnectionsMakeRoomAndConnectionsInsideARequestKeepTheirs) {
  const std::string request = "GET /v2/invites/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto served = [&](RawConnection& connection) {
    return connection.send(request) && parse(connection.readAnswer(std::chrono::seconds(10))).status == 401;
  };
  const auto open = [](RawConnection& connection) { return !connection.readable(std::chrono::milliseconds(0)); };
  RawConnection longestIdle(server_.port()), idle(server_.port());
  ASSERT_TRUE(served(longestIdle));
  ASSERT_TRUE(served(idle));
  RawConnection trickling(server_.port());
  const auto trickleBegun = Clock::now();
  ASSERT_TRUE(trickling.send("GET /v2/inv"));

  RawConnection second(server_.port());
  EXPECT_TRUE(longestIdle.closedWithin(std::chrono::seconds(10)));
  EXPECT_TRUE(served(second));
  EXPECT_TRUE(open(idle));
  EXPECT_TRUE(open(trickling));

  // `second` begins a request too: `idle` is the only one left to make room, for `third`.
  ASSERT_TRUE(second.send("GET /v2/"));
  RawConnection third(server_.port());
  EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(10)));
  // Every connection is inside a request now: the next one is refused, unanswered.
  RawConnection refused(server_.port());
  EXPECT_TRUE(refused.closedWithin(std::chrono::seconds(10)));
  EXPECT_EQ(refused.send(request) ? refused.readAll(std::chrono::seconds(1)) : "", "");
  for (RawConnection* connection : {&trickling, &second, &third}) EXPECT_TRUE(open(*connection));

  // The trickling head is cut by the head limit (10 seconds) all the same, a byte a second notwithstanding.
  bool cut = false;
  while (!cut && Clock::now() - trickleBegun < std::chrono::seconds(30))
    cut = trickling.closedWithin(std::chrono::seconds(1)) || !trickling.send("i");
  EXPECT_TRUE(cut);
  EXPECT_GE(Clock::now() - trickleBegun, std::chrono::seconds(10));
}

// The local ports of this machine's established IPv4 connections to that port on loopback: the clients' ends.
std::set<int> clientPortsTo(int port) {
  std::set<int> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "01" || remote.size() < 5) continue;  // 01: established
    if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) != port) continue;
    ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return ports;
}

// The app's HTTP client polls each board from a thread of its own and keeps the connection in that thread's pool:
// the next poll goes out on it, however much longer than the head limit the wait was.
TEST_F(ShortHeadLimit, TheAppsClientPollsAgainOnTheSameConnection) {
  const HttpRequest poll{"GET", server_.baseURL() + "/v2/invites/me", {}, std::nullopt};
  std::set<int> first, second;
  std::thread poller([&] {
    EXPECT_EQ(performExchange(poll).status, 401);
    first = clientPortsTo(server_.port());
    {
      // Waits out the head limit: this connection is closed by it.
      RawConnection stalling(server_.port());
      ASSERT_TRUE(stalling.send("GET /v2/invi"));
      EXPECT_TRUE(stalling.closedWithin(std::chrono::seconds(10)));
    }
    EXPECT_EQ(performExchange(poll).status, 401);
    second = clientPortsTo(server_.port());
  });
  poller.join();
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second, first);
}

TEST_F(HostileClients, AStoppedServerStartsAgainOnItsPortAtOnce) {
  const int port = server_.port();
  {
    // A client that keeps its connection, as every app does: the server closes it as it stops, and the closed
    // connection stays on the server's port (TIME_WAIT) for a while.
    SignedClient client(server_.baseURL());
    TestDevice device;
    client.registerDevice(device);
    EXPECT_EQ(server_.stop(), 0);
  }
  server_.restartOnTheSamePort();  // throws, with the server's log, when it cannot listen
  EXPECT_EQ(server_.port(), port);
  SignedClient client(server_.baseURL());
  TestDevice device;
  EXPECT_FALSE(client.registerDevice(device).empty());
  // Reusing the port of a stopped server is no sharing of a running one's.
  const auto second =
      server_.command({"--listen", "127.0.0.1", "--port", std::to_string(port), "--db", server_.folder() + "/second.db"});
  EXPECT_EQ(second.exitCode, 1) << second.err;
}

TEST_F(HostileClients, ASecondServerOnAPortInUseFails) {
  const std::string port = std::to_string(server_.port());
  const auto second = server_.command({"--listen", "127.0.0.1", "--port", port, "--db", server_.folder() + "/second.db"});
  EXPECT_EQ(second.exitCode, 1) << second.err;
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port " + port), std::string::npos) << second.err;
  // The first server still answers.
  SignedClient client(server_.baseURL());
  TestDevice device;
  EXPECT_FALSE(client.registerDevice(device).empty());
}

TEST_F(HostileClients, AfterAKillAcknowledgedWritesStayAndUsedNoncesStayUsed) {
  const EcKey boardKey = EcKey::p521();
  TestDevice device;
  httplib::Headers replayed, replayedWrite;
  std::string boardId;
  const std::string slot = base64urlEncode(randomBytes(32));
  const std::string ct = base64urlEncode(randomBytes(40));
  {
    SignedClient client(server_.baseURL());
    client.registerDevice(device);
    boardId = client.createBoard(device, boardKey);
    server_.approve(boardId);
    replayed = SignedClient::signatureHeaders({"GET", "/v2/invites/me", {}, &device, nullptr, std::nullopt, {}});
    EXPECT_EQ(client.sendRaw("GET", "/v2/invites/me", {}, replayed).status, 200);
    replayedWrite = SignedClient::signatureHeaders({"PUT", slotPath(boardId, slot), jsonText({{"ct", ct}}), &device,
                                                    &boardKey, std::nullopt, {}});
    EXPECT_EQ(client.sendRaw("PUT", slotPath(boardId, slot), jsonText({{"ct", ct}}), replayedWrite).status, 204);
    // The write records its nonce as well: the same request again changes nothing.
    EXPECT_EQ(client.sendRaw("PUT", slotPath(boardId, slot), jsonText({{"ct", ct}}), replayedWrite).status, 401);
  }
  EXPECT_EQ(server_.kill(), 128 + SIGKILL);
  server_.restart();

  SignedClient client(server_.baseURL());
  EXPECT_EQ(client.sendRaw("GET", "/v2/invites/me", {}, replayed).status, 401);
  EXPECT_EQ(client.sendRaw("PUT", slotPath(boardId, slot), jsonText({{"ct", ct}}), replayedWrite).status, 401);
  EXPECT_EQ(client.send({"GET", "/v2/invites/me", {}, &device, nullptr, std::nullopt, {}}).status, 200);
  const Reply board = client.send({"GET", "/v2/boards/" + boardId, {}, &device, &boardKey, std::nullopt, {}});
  ASSERT_EQ(board.status, 200) << board.body;
  EXPECT_EQ(board.json().at("slots"), Json::array({{{"slot", slot}, {"ct", ct}}}));
  client.disconnect();
}

}  // namespace
