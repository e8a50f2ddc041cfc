/*
 * Drives BoardAPI over HTTP and checks both what reaches the server and what stays in the store:
 * the registration of a device key, the signed requests, the recovery from a 401 and the addresses
 * that are turned down. The scripted tests queue canned answers, make a call and then read the
 * recorded requests, so answers have to be queued before the call and in the order the requests
 * will come. The last two tests talk to a server process and judge by its replies and its log. The
 * fixture gives each test its own folder and store, while the clock override is shared by the
 * process and has to be undone afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/Base64Url.h"
#include "core/CryptoPrimitives.h"
#include "core/ProtocolConstants.h"
#include "core/SharedStore.h"
#include "platform/Clock.h"
#include "sync/BoardAPI.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

using namespace vosperine;
using vosperine::test::ScriptedHttpServer;
using vosperine::test::ServerProcess;
using vosperine::test::TemporaryFolder;

namespace {

constexpr const char* someUuid = "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f";
constexpr const char* httpDate = "Sun, 06 Nov 1994 08:49:37 GMT";
// The same instant as httpDate, in seconds since 1970. The two change together, since the clock
// offset and the nonce time are both compared with this number.
constexpr double httpDateSeconds = 784111777;

class Transport : public ::testing::Test {
 protected:
  // The clock is static state, so a time set by one test would otherwise carry over into the next
  // one's nonces and offsets.
  void TearDown() override { platform::Clock::reset(); }

  // The id is random on every call, so two configs for one address differ in it. Lookups in these
  // tests therefore go by baseURL(), not by the id.
  ServerConfig serverAt(const std::string& url) { return ServerConfig{Uuid::random(), "", url}; }
  // Reads the correction the transport stores per base address, in seconds to add to the local
  // clock. It is empty as long as no refusal with a date has been answered for that address.
  std::optional<double> clockOffset(const ServerConfig& server) {
    return store.sharedDefaults().real("clock." + server.baseURL());
  }

  TemporaryFolder folder;
  SharedStore store{folder.path(), "test.group"};
};

// What a scripted server received, checked as the real server would: the canonical string and the signature.
void expectSigned(const ScriptedHttpServer::Request& request, const std::string& signedPath, const Bytes& devicePK) {
  // A request without the device header, as a registration is, is signed with "-" in that place,
  // so the canonical string keeps its number of lines.
  const std::string device = request.header("Vosperine-Device").value_or("-");
  // Label, method, path, device, nonce and the hex SHA-256 of the body, joined by single line
  // feeds with none at the end. An empty body is hashed too, it is not left out.
  const std::string canonical = std::string(protocol::requestSigningLabel) + "\n" + request.method + "\n" + signedPath +
                                "\n" + device + "\n" + request.header("Vosperine-Nonce").value() + "\n" +
                                BoardAPI::hexString(sha256(bytesOf(request.body)));
  const auto key = EcPublicKey::fromDER(Curve::p256, devicePK);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->verify(bytesOf(canonical), *base64urlDecode(request.header("Vosperine-Signature").value())))
      << canonical;
}

Bytes registeredKey(const ScriptedHttpServer::Request& registration) {
  return *base64urlDecode(json::parse(registration.body)["pk"].get<std::string>());
}

// With withDate false the answer gives the client no server time to correct its clock from, which
// is what separates the pairs of cases in RefusalsOfTheDevice.
ScriptedHttpServer::Answer answer(int status, std::string body = "", bool withDate = true) {
  ScriptedHttpServer::Answer a;
  a.status = status;
  a.body = std::move(body);
  if (withDate) a.headers.emplace_back("Date", httpDate);
  return a;
}

}  // namespace

TEST_F(Transport, FirstRequestRegistersThenSignsWithTheDeviceID) {
  ScriptedHttpServer server;
  // The id comes in capitals behind "ID ", yet the header and the stored identity are compared
  // with the plain lower-case someUuid below, so the client has to normalise it before use.
  server.enqueue(answer(201, R"({"device": "ID 3F2A9C01-1B2C-4D3E-8F40-5A6B7C8D9E0F"})"));
  server.enqueue(answer(200, R"({"sent":[]})"));
  // The base address ends in a slash and the request path starts with one; the expected
  // "/api/v2/devices" shows that they are joined without doubling it.
  const ServerConfig config = serverAt(server.baseURL() + "/api/");
  const BoardAPI::Reply reply = BoardAPI::signedCall(store, config, "GET", "/v2/invites/me", std::nullopt, nullptr, {}, 8);
  EXPECT_EQ(reply.status, 200);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& registration = requests[0];
  EXPECT_EQ(registration.method, "POST");
  EXPECT_EQ(registration.path, "/api/v2/devices");  // the base address's path prefixes the request ...
  EXPECT_FALSE(registration.header("Vosperine-Device"));
  EXPECT_EQ(json::parse(registration.body)["alg"], "p256");
  const Bytes pk = registeredKey(registration);
  // A P-256 key in DER form: 26 bytes of header and the 65-byte uncompressed point make 91.
  EXPECT_EQ(pk.size(), 91u);
  expectSigned(registration, "/v2/devices", pk);  // ... but not the signed string

  const auto& request = requests[1];
  EXPECT_EQ(request.header("Vosperine-Device"), someUuid);
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_FALSE(request.header("Vosperine-Board-Signature"));
  expectSigned(request, "/v2/invites/me", pk);

  const auto identity = store.storedIdentity(config.baseURL());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->uuid, someUuid);
}

TEST_F(Transport, RegistrationAnswersWithoutADeviceID) {
  // A device of the wrong type, an id under another key, JSON that is no object, and no JSON at
  // all: the four have to end in the same error although the status is a 201.
  for (const char* body : {R"({"device": 17})", R"({"id": "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f"})", "[]", ""}) {
    ScriptedHttpServer server;
    server.enqueue(answer(201, body));
    try {
      BoardAPI::signedCall(store, serverAt(server.baseURL()), "GET", "/v2/invites/me", std::nullopt, nullptr, {}, 8);
      ADD_FAILURE() << body;
    } catch (const BackendError& e) {
      EXPECT_STREQ(e.what(), "Unexpected reply: no device id in the answer");
    }
    EXPECT_FALSE(store.storedIdentity(serverAt(server.baseURL()).baseURL()));  // a failed registration keeps nothing
  }
}

// A refused registration is worth a resend only if the answer's date could correct the clock,
// since nothing else would change. A refused request leads to a new registration and one resend
// with or without a date. A second refusal ends the call, so "request refused twice" makes four
// requests: register, request, register, request.
TEST_F(Transport, RefusalsOfTheDevice) {
  struct Case {
    const char* name;
    std::vector<ScriptedHttpServer::Answer> answers;
    std::optional<std::string> error;  // nothing: success
    std::size_t requests;
    bool learnsClock;
  };
  const std::string registered = R"({"device":"3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f"})";
  const Case cases[] = {
      {"registration refused without a date: no resend",
       {answer(401, "", false)}, BackendError::signatureRefused().what(), 1, false},
      {"registration refused twice",
       {answer(401), answer(401)}, BackendError::signatureRefused().what(), 2, true},
      {"registration refused once, then the request passes",
       {answer(401), answer(201, registered), answer(200, "{}")}, std::nullopt, 3, true},
      {"request refused with a date: clock, re-registration, resend",
       {answer(201, registered), answer(401), answer(201, registered), answer(204)}, std::nullopt, 4, true},
      {"request refused without a date: re-registration and resend, clock unchanged",
       {answer(201, registered), answer(401, "", false), answer(201, registered), answer(204)}, std::nullopt, 4, false},
      {"request refused twice",
       {answer(201, registered), answer(401), answer(201, registered), answer(401)},
       BackendError::signatureRefused().what(), 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    for (const auto& a : c.answers) server.enqueue(a);
    const ServerConfig config = serverAt(server.baseURL());
    try {
      BoardAPI::signedCall(store, config, "GET", "/v2/invites/me", std::nullopt, nullptr, {}, 8);
      EXPECT_FALSE(c.error);
    } catch (const BackendError& e) {
      EXPECT_EQ(c.error, std::string(e.what()));
    }
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), c.requests);
    const auto offset = clockOffset(config);
    EXPECT_EQ(offset.has_value(), c.learnsClock);
    if (offset) {
      EXPECT_NEAR(*offset, httpDateSeconds - platform::Clock::wallSecondsSince1970(), 5);
    }
    if (c.learnsClock && requests.size() >= 2) {
      // The resend after a refusal with a date carries the server's time.
      const std::string nonce = requests.back().header("Vosperine-Nonce").value();
      // The nonce starts with the time in milliseconds up to the dot, hence the division by 1000.
      // The tolerance of 5 seconds leaves room for the time the test itself takes.
      EXPECT_NEAR(std::stod(nonce.substr(0, nonce.find('.'))) / 1000, httpDateSeconds, 5);
    }
    // The same key is registered again after a refusal.
    std::vector<Bytes> keys;
    for (const auto& r : requests)
      if (r.path == "/v2/devices") keys.push_back(registeredKey(r));
    // Compares with the first registration's key; a new key per attempt would make the server see
    // another device.
    for (const auto& k : keys) EXPECT_EQ(k, keys.front());
  }
}

TEST_F(Transport, NonceAndBodyHash) {
  ScriptedHttpServer server;
  server.enqueue(answer(201, R"({"device":"3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f"})"));
  server.enqueue(answer(204));
  platform::Clock::setWallSecondsSince1970(1.2345);  // 1234.5 ms rounds away from zero
  const ServerConfig config = serverAt(server.baseURL());
  BoardAPI::signedCall(store, config, "PUT", "/v2/x", bytesOf(R"({"a":"b"})"), nullptr, {{"If-None-Match", "\"7\""}}, 8);
  // Runs over the registration and the PUT alike, since both carry a nonce in the same form.
  for (const auto& request : server.requests()) {
    const std::string nonce = request.header("Vosperine-Nonce").value();
    EXPECT_EQ(nonce.substr(0, 5), "1235.");
    // "1235." is 5 characters, and 22 is the length of 16 bytes in base64url without padding.
    EXPECT_EQ(nonce.size(), 5u + 22u);
    EXPECT_EQ(nonce.find_first_of("=+/"), std::string::npos);
  }
  const auto put = server.requests()[1];
  EXPECT_EQ(put.header("Content-Type"), "application/json");
  EXPECT_EQ(put.header("If-None-Match"), "\"7\"");
  EXPECT_EQ(put.body, R"({"a":"b"})");
}

// User info, a query, a fragment, a foreign scheme and plain text are each refused as a
// configuration error, so the caller can tell them from a failing network.
TEST_F(Transport, AddressesThatCannotCarryARequest) {
  for (const char* url : {"https://user@example.org", "https://example.org?x=1", "https://example.org#f", "ftp://example.org",
                          "not a url"}) {
    try {
      BoardAPI::sendSigned(store, serverAt(url), "GET", "/v2/invites/me", std::nullopt, 8, std::nullopt,
                           [](ByteView) { return Bytes{}; }, nullptr, {});
      ADD_FAILURE() << url;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::notConfigured) << url;
    }
  }
}

TEST_F(Transport, AgainstTheRealServer) {
  ServerProcess server;
  const ServerConfig config = serverAt(server.baseURL());
  const auto first = BoardAPI::deviceCredentials(store, config, 8);
  ASSERT_TRUE(first.identity.uuid);
  EXPECT_EQ(first.publicKey.size(), 91u);
  EXPECT_EQ(BoardAPI::signedCall(store, config, "GET", "/v2/invites/me", std::nullopt, nullptr, {}, 8).status, 200);
  // A second call has to find the stored identity instead of making a new one.
  EXPECT_EQ(BoardAPI::deviceCredentials(store, config, 8).identity, first.identity);

  // A clock ten minutes behind is refused, corrected from the server's Date, and the request passes.
  TemporaryFolder otherFolder;
  // This store has neither an identity nor a clock offset, so the call starts with a registration
  // made under the wrong clock.
  SharedStore skewed(otherFolder.path(), "test.group");
  // The local clock now reads 600 seconds too little, so the learned offset, server time minus
  // local time, comes out near +600.
  platform::Clock::setWallSecondsSince1970(platform::Clock::wallSecondsSince1970() - 600);
  EXPECT_EQ(BoardAPI::signedCall(skewed, config, "GET", "/v2/invites/me", std::nullopt, nullptr, {}, 8).status, 200);
  const auto offset = skewed.sharedDefaults().real("clock." + config.baseURL());
  ASSERT_TRUE(offset);
  EXPECT_NEAR(*offset, 600, 5);

  // A server that no longer knows the device: the same key is registered again and gets its id back.
  platform::Clock::reset();
  DeviceIdentity forgotten = *store.storedIdentity(config.baseURL());
  // Only the id is replaced and the key stays, which is why the server can recognise the key and
  // hand out the former id.
  forgotten.uuid = "00000000-0000-4000-8000-000000000000";
  store.saveIdentity(forgotten);
  EXPECT_EQ(BoardAPI::signedCall(store, config, "GET", "/v2/invites/me", std::nullopt, nullptr, {}, 8).status, 200);
  EXPECT_EQ(store.storedIdentity(config.baseURL())->uuid, first.identity.uuid);
}

TEST_F(Transport, ConcurrentFirstRequestsRegisterOnce) {
  ServerProcess server;
  const ServerConfig config = serverAt(server.baseURL());
  std::vector<std::thread> threads;
  std::vector<std::string> ids(6);
  // The vector of ids has its full size before the threads start and each thread writes to its own
  // element, so the writes need no lock. The index is captured by value because the loop goes on
  // changing it.
  for (std::size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] { ids[i] = *BoardAPI::deviceCredentials(store, config, 8).identity.uuid; });
  // Joining first makes the ids complete and the log final before either is read.
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
  const std::string log = server.log();
  std::size_t registrations = 0;
  // Counts how often the registration path occurs in the log; moving on by one character keeps the
  // search from finding the same place again.
  for (std::size_t at = log.find("/v2/devices"); at != std::string::npos; at = log.find("/v2/devices", at + 1))
    ++registrations;
  EXPECT_EQ(registrations, 1u);
}
