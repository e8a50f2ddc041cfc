#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/CryptoPrimitives.h"
#include "sync/BoardAPI.h"
#include "sync/Cancellation.h"
#include "sync/HttpExchange.h"
#include "support/ScriptedHttpServer.h"

using namespace vosperine;
using vosperine::test::ScriptedHttpServer;

namespace {

// `count` headers of `length` bytes each.
std::vector<std::pair<std::string, std::string>> manyHeaders(int count, std::size_t length) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (int i = 0; i < count; ++i) headers.emplace_back("X-Many-" + std::to_string(i), std::string(length, 'm'));
  return headers;
}

// A loopback port nothing listens on: bound once and released.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A loopback listener whose queue is full and never accepted from: a new connection's first packet is dropped, so
// the connection is never made.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int& queued : queued_) {
      queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~FullListener() {
    for (const int queued : queued_) ::close(queued);
    ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  int queued_[2] = {-1, -1};
};

BoardAPI::Reply reply(long status, std::string body) {
  BoardAPI::Reply r;
  r.status = status;
  r.data = bytesOf(body);
  return r;
}

}  // namespace

TEST(ErrorForReply, Texts) {
  const std::string html = "<html>" + std::string(294, 'x');
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {404, R"({"error":"gone"})",
       "This board isn't available \u2014 it may not be approved yet, or this device is not on it."},
      {413, R"({"error":"big"})", "That is too big for the server."},
      {429, "", "The server is rate-limiting this device. Try again later."},
      {507, R"({"error":"the server has no room to store this"})", "The server has no room to store this right now."},
      {500, R"({"error":"disk full"})", "The server refused (500): disk full"},
      {500, "", "The server refused (500): no reason given"},
      {502, html, "The server refused (502): " + html.substr(0, 200)},
      {500, R"({"error":""})", R"(The server refused (500): {"error":""})"},
      {500, R"({"error":17})", R"(The server refused (500): {"error":17})"},
      {503, "caf\xC3", "The server refused (503): caf\uFFFD"},
      {302, "", "The server refused (302): no reason given"},
  };
  for (const auto& c : cases) {
    const BackendError e = BoardAPI::errorForReply(reply(c.status, c.body));
    EXPECT_EQ(e.kind(), BackendError::Kind::refused);
    EXPECT_EQ(e.errorDescription(), c.text);
  }
  BoardAPI::Reply unauthorized = reply(401, "");
  unauthorized.date = Date::fromUnixSeconds(784111777);
  const BackendError e = BoardAPI::errorForReply(unauthorized);
  EXPECT_EQ(e.kind(), BackendError::Kind::unauthorized);
  EXPECT_EQ(e.date(), unauthorized.date);
  EXPECT_STREQ(e.what(), "The server did not accept this device.");
}

TEST(ErrorForReply, TheReasonIsCutAtUserPerceivedCharacters) {
  std::string flags;
  for (int i = 0; i < 250; ++i) flags += "\U0001F1E9\U0001F1EA";
  const std::string text = BoardAPI::errorForReply(reply(500, flags)).errorDescription();
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\U0001F1E9\U0001F1EA";
  EXPECT_EQ(text, "The server refused (500): " + expected);
}

TEST(BackendError, Texts) {
  EXPECT_STREQ(BackendError::connectionFailed("x").what(), "Can't connect: x");
  EXPECT_STREQ(BackendError::io("the server did not answer in time").what(),
               "Connection dropped: the server did not answer in time");
  EXPECT_STREQ(BackendError::malformed("not an HTTP reply").what(), "Unexpected reply: not an HTTP reply");
  EXPECT_STREQ(BackendError::notConfigured().what(), "This board is not set up on this device");
  EXPECT_STREQ(BackendError::signatureRefused().what(),
               "The server did not accept this device's signature. Check that the date and time on this device are "
               "right.");
}

TEST(ReplyJson, OnlyObjects) {
  EXPECT_TRUE(reply(200, R"({"a":1})").jsonObject());
  EXPECT_FALSE(reply(200, "").jsonObject());
  EXPECT_FALSE(reply(200, "[1]").jsonObject());
  EXPECT_FALSE(reply(200, "{").jsonObject());
  EXPECT_FALSE(reply(200, std::string(5000, '[')).jsonObject());
}

// A reader that stopped at a NUL byte would take what a strict reader refuses: after the value of an answer comes
// nothing but white space.
TEST(ReplyJson, NothingButWhiteSpaceMayFollowTheValue) {
  const std::string slot(43, 'A');
  struct Reader {
    const char* what;
    std::string body;
    std::function<bool(const std::string&)> reads;
  };
  const Reader readers[] = {
      {"a board", R"({"slots":[{"slot":")" + slot + R"(","ct":"Y3Q"}],"settings":"c2V0"})",
       [](const std::string& text) {
         try {
           return BoardAPI::decodeSealedBoard(bytesOf(text)).slots.size() == 1;
         } catch (const BackendError&) {
           return false;
         }
       }},
      {"a board in another form", R"({"settings":"c2V0","slots":[{"ct":"Y3Q","slot":")" + slot + R"(","x":1}]})",
       [](const std::string& text) {
         try {
           return BoardAPI::decodeSealedBoard(bytesOf(text)).slots.size() == 1;
         } catch (const BackendError&) {
           return false;
         }
       }},
      {"a list of invites (any answer's object)", R"({"sent":[],"received":[]})",
       [](const std::string& text) { return reply(200, text).jsonObject().has_value(); }},
  };
  const std::string nul(1, '\0');
  struct Tail {
    std::string text;
    bool read;
  };
  const Tail tails[] = {{"", true}, {" \n\t\r", true}, {nul, false}, {nul + "{}", false}, {" " + nul, false}, {"x", false}};
  for (const auto& reader : readers) {
    for (const auto& tail : tails)
      EXPECT_EQ(reader.reads(reader.body + tail.text), tail.read) << reader.what << " + " << tail.text;
  }
}

TEST(ParseHTTPDate, Forms) {
  EXPECT_EQ(BoardAPI::parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), Date::fromUnixSeconds(784111777));
  EXPECT_EQ(BoardAPI::parseHTTPDate("Thu, 01 Jan 1970 00:00:00 GMT"), Date::fromUnixSeconds(0));
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37",
                          "Sun, 06 Nov 1994 08:49:37 PST", "Sun, 31 Feb 1994 08:49:37 GMT", "",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"})
    EXPECT_FALSE(BoardAPI::parseHTTPDate(bad)) << bad;
}

TEST(HexString, EmptyBodyDigest) {
  EXPECT_EQ(BoardAPI::hexString(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(BoardAPI::hexString(Bytes{0x00, 0x0f, 0xa0}), "000fa0");
}

TEST(HttpExchange, FailuresAreToldApart) {
  ScriptedHttpServer server;
  const std::string url = server.baseURL() + "/v2/x";
  const std::string dropped = "Connection dropped: the server did not answer in time";

  ScriptedHttpServer::Answer redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "http://example.org/"}};
  server.enqueue(redirect);
  // Limits that no exchange here comes near, for a case that tests something else: a busy machine (or a sanitizer)
  // may slow an exchange down by seconds.
  static constexpr double roomyIdle = 30, roomyHard = 60;
  EXPECT_EQ(performExchange({"GET", url, {}, std::nullopt, roomyIdle, roomyHard}).status, 302);  // not followed

  // An exchange waits at most so long for the next byte (the idle limit) and so long in all (the hard limit).
  // Whichever of the two runs out, a server that took the connection and gave no answer in time did not answer:
  // never the client's own words. A case of one limit gives the other room.
  struct Case {
    const char* what;
    std::optional<ScriptedHttpServer::Answer> before;  // answers an exchange first, keeping the connection open
    ScriptedHttpServer::Answer answer;
    BackendError::Kind kind;
    std::string text;
    double idleLimit = roomyIdle;
    double hardLimit = roomyHard;
  };
  const Case cases[] = {
      {"garbage", {}, {.raw = "garbage\r\n\r\n"}, BackendError::Kind::malformed, "Unexpected reply: not an HTTP reply"},
      {"too large an answer", {}, {.body = std::string(maximumResponseBody + 1, 'x')}, BackendError::Kind::malformed,
       "Unexpected reply: the answer is too large"},
      // Headers too large for the client: one line far beyond what curl takes (100 KB; a 10 MB line goes the same
      // way), one just beyond our limit, many that add up.
      {"a header of 1 MB", {}, {.headers = {{"X-Big", std::string(1024 * 1024, 'h')}}}, BackendError::Kind::malformed,
       "Unexpected reply: the answer is too large"},
      {"a header just over the limit", {}, {.headers = {{"X-Big", std::string(maximumResponseHeaders, 'h')}}},
       BackendError::Kind::malformed, "Unexpected reply: the answer is too large"},
      {"1 MB of headers", {}, {.headers = manyHeaders(1024, 1000)}, BackendError::Kind::malformed,
       "Unexpected reply: the answer is too large"},
      {"silence", {}, {.delaySeconds = 60}, BackendError::Kind::io, dropped, 1},
      {"silence on a kept connection", ScriptedHttpServer::Answer{.status = 204, .afterwards = ScriptedHttpServer::Afterwards::keepOpen},
       {.delaySeconds = 60}, BackendError::Kind::io, dropped, 1},
      {"an answer that stops after its first byte", {}, {.body = "abc", .tricklePauseSeconds = 60},
       BackendError::Kind::io, dropped, 1},
      // A byte every 0.1 s for 8 s.
      {"a trickle past the hard limit", {}, {.body = std::string(80, 'x'), .tricklePauseSeconds = 0.1},
       BackendError::Kind::io, dropped, 5, 3},
  };
  for (const auto& c : cases) {
    if (c.before) {
      server.enqueue(*c.before);
      EXPECT_EQ(performExchange({"GET", url, {}, std::nullopt, roomyIdle, roomyHard}).status, c.before->status)
          << c.what;
    }
    server.enqueue(c.answer);
    try {
      performExchange({"GET", url, {}, std::nullopt, c.idleLimit, c.hardLimit});
      ADD_FAILURE() << c.what;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
      EXPECT_EQ(e.what(), c.text) << c.what;
    }
    if (c.before) {
      const auto requests = server.requests();
      ASSERT_GE(requests.size(), 2u);
      EXPECT_EQ(requests.back().connection, requests[requests.size() - 2].connection) << c.what;
    }
  }

  // A connection that is never made is the client's own failure, in its own words.
  FullListener full;
  for (const int port : {closedPort(), full.port()}) {
    try {
      performExchange({"GET", "http://127.0.0.1:" + std::to_string(port) + "/v2/x", {}, std::nullopt, 1, 30});
      ADD_FAILURE() << port;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::connectionFailed) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Can't connect: ", 0), 0u) << e.what();
    }
  }
}

TEST(HttpExchange, SendsExactlyTheGivenHeaders) {
  ScriptedHttpServer server;
  server.enqueue({.status = 201, .headers = {{"ETag", "\"7\""}, {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, .body = "{}"});
  server.enqueue({.status = 204});
  const HttpRequest post{"POST", server.baseURL() + "/v2/devices",
                         {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, bytesOf("{\"a\":\"b\"}"),
                         5, 7};
  const HttpResponse response = performExchange(post);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.header("etag"), "\"7\"");
  EXPECT_EQ(textOf(response.body), "{}");
  const HttpRequest remove{"DELETE", server.baseURL() + "/v2/boards/b/membership", {{"Accept", "application/json"}},
                           std::nullopt, 5, 7};
  EXPECT_EQ(performExchange(remove).status, 204);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":\"b\"}");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Expect"));
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].path, "/v2/boards/b/membership");
  EXPECT_FALSE(requests[1].header("Content-Type"));
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
}

TEST(HttpExchange, ACancellationEndsAnExchangeAtOnce) {
  ScriptedHttpServer stalling;
  stalling.enqueue({.status = 200, .delaySeconds = 60});
  stalling.enqueue({.status = 200, .body = "{}"});
  const HttpRequest request{"GET", stalling.baseURL() + "/v2/invites/me", {}, std::nullopt, 60, 62};

  // Cancelled while the server holds the answer back: the exchange ends with the cancellation, not its time-out.
  auto cancellation = std::make_shared<Cancellation>();
  std::thread canceller([&] {
    for (int i = 0; i < 2000 && stalling.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancellation->cancel();
  });
  {
    const CancellationScope scope(cancellation);
    EXPECT_THROW(performExchange(request), OperationCancelled);
  }
  canceller.join();
  EXPECT_EQ(stalling.requests().size(), 1u);

  // Under a cancellation that already came nothing is sent; outside any scope exchanges run as before.
  {
    const CancellationScope scope(cancellation);
    EXPECT_THROW(performExchange(request), OperationCancelled);
  }
  EXPECT_EQ(stalling.requests().size(), 1u);
  EXPECT_EQ(performExchange(request).status, 200);

  // Scopes nest, and an exchange under a live cancellation runs to its answer.
  stalling.enqueue({.status = 204});
  const CancellationScope outer(cancellation);
  {
    const CancellationScope inner(std::make_shared<Cancellation>());
    EXPECT_EQ(performExchange(request).status, 204);
  }
  EXPECT_EQ(CancellationScope::current(), cancellation);
}

namespace {

std::vector<int> connectionsOf(const std::vector<ScriptedHttpServer::Request>& requests) {
  std::vector<int> connections;
  for (const auto& request : requests) connections.push_back(request.connection);
  return connections;
}

}  // namespace

// Exchanges to one server share a connection while the server keeps it; once the server has closed it, even without
// saying so, the next exchange connects afresh and is answered.
TEST(HttpExchange, AConnectionKeptByTheServerCarriesTheNextExchanges) {
  using Afterwards = ScriptedHttpServer::Afterwards;
  ScriptedHttpServer server;
  server.enqueue({.status = 200, .body = "1", .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 200, .body = "2", .afterwards = Afterwards::closeUnannounced});
  server.enqueue({.status = 200, .body = "3", .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 201, .body = "4", .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 204, .afterwards = Afterwards::keepOpen});
  const HttpRequest get{"GET", server.baseURL() + "/v2/x", {{"Accept", "application/json"}}, std::nullopt, 5, 7};
  const HttpRequest put{"PUT", server.baseURL() + "/v2/y", {{"Content-Type", "application/json"}}, bytesOf("{\"ct\":1}"),
                        5, 7};
  EXPECT_EQ(textOf(performExchange(get).body), "1");
  EXPECT_EQ(textOf(performExchange(get).body), "2");
  EXPECT_EQ(textOf(performExchange(get).body), "3");
  const HttpResponse created = performExchange(put);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(textOf(created.body), "4");
  EXPECT_EQ(performExchange(get).status, 204);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(connectionsOf(requests), (std::vector<int>{1, 1, 2, 2, 2}));
  EXPECT_EQ(requests[3].method, "PUT");
  EXPECT_EQ(requests[3].body, "{\"ct\":1}");
  EXPECT_FALSE(requests[4].header("Content-Type"));  // nothing of the PUT carries over
  EXPECT_EQ(requests[4].header("Accept"), "application/json");

  // Another thread's exchange takes the same kept connection.
  server.enqueue({.status = 200, .body = "5"});
  std::thread([&] { EXPECT_EQ(textOf(performExchange(get).body), "5"); }).join();
  EXPECT_EQ(server.requests().back().connection, 2);
}

// A cancellation ends an exchange on a kept connection as at once as on a new one, and the connection it leaves
// half used is not taken again.
TEST(HttpExchange, ACancellationEndsAnExchangeOnAKeptConnectionAtOnce) {
  using Afterwards = ScriptedHttpServer::Afterwards;
  ScriptedHttpServer server;
  server.enqueue({.status = 200, .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 200, .delaySeconds = 60, .afterwards = Afterwards::keepOpen});
  server.enqueue({.status = 204});
  const HttpRequest request{"GET", server.baseURL() + "/v2/invites/me", {}, std::nullopt, 60, 62};
  auto cancellation = std::make_shared<Cancellation>();
  {
    const CancellationScope scope(cancellation);
    EXPECT_EQ(performExchange(request).status, 200);
  }
  std::thread canceller([&] {
    for (int i = 0; i < 2000 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancellation->cancel();
  });
  {
    const CancellationScope scope(cancellation);
    EXPECT_THROW(performExchange(request), OperationCancelled);
  }
  canceller.join();
  EXPECT_EQ(performExchange(request).status, 204);
  EXPECT_EQ(connectionsOf(server.requests()), (std::vector<int>{1, 1, 2}));
}
