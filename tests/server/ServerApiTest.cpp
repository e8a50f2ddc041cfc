// The real vosperine-server over HTTP on loopback, driven by an independent signing client.
#include <gtest/gtest.h>


#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "server/Database.h"
#include "server/Signatures.h"
#include "support/FullDisk.h"
#include "support/ServerProcess.h"
#include "support/TestSigner.h"

using namespace vosperine;
using namespace vosperine::test;

namespace {

// Text against a pattern where '9' stands for a digit, 'f' for a lowercase hex digit, and every other character
// for itself.
bool hasForm(std::string_view text, std::string_view pattern) {
  // The loop indexes pattern with text's positions, so unequal lengths have to be refused before
  // it starts. It also makes the match cover the whole text, with nothing left over at the end.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    // A '9' or an 'f' in the pattern can't stand for itself. With pattern "f9", "a7" matches, "A7"
    // fails at the first character and "7a" at the second.
    if (pattern[i] == '9' ? !digit : pattern[i] == 'f' ? !(digit || (c >= 'a' && c <= 'f')) : c != pattern[i])
      return false;
  }
  return true;
}

// Only the layout is checked: uppercase digits are refused, while the version and variant digits
// may be anything.
bool isLowercaseUuid(std::string_view text) { return hasForm(text, "ffffffff-ffff-ffff-ffff-ffffffffffff"); }

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool isHttpDate(std::string_view text) {
  static constexpr std::string_view days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // With the length fixed at 29, the substr calls below stay in range; substr throws when its
  // start lies past the end.
  if (text.size() != 29) return false;
  // Taking the array by reference keeps its length, so std::end works for the seven days and the
  // twelve months alike.
  const auto in = [](std::string_view part, const auto& names) {
    return std::find(std::begin(names), std::end(names), part) != std::end(names);
  };
  // The sample date splits into "Sun", ", 06 ", "Nov" and " 1994 08:49:37 GMT", that is 3 + 5 + 3
  // + 18 = 29 characters. Ranges are not checked: an hour of 99 passes, and so does a weekday that
  // doesn't fit the date.
  return in(text.substr(0, 3), days) && in(text.substr(8, 3), months) &&
         hasForm(text.substr(3, 5), ", 99 ") && hasForm(text.substr(11), " 9999 99:99:99 GMT");
}

std::string b64(ByteView bytes) { return base64urlEncode(bytes); }
std::string randomB64(std::size_t size) { return b64(randomBytes(size)); }
std::string body(const Json& value) { return value.dump(); }

// A board's signing key and its server id.
struct Board {
  // A default-made Board already holds a fresh P-521 key. The id stays empty until the server has
  // answered the creation request.
  EcKey key = EcKey::p521();
  std::string id;
};

// Each test gets a server process of its own and three devices already registered with it, so
// tests share no boards, invites or nonces. Derived fixtures differ only in the flags they hand to
// the server.
class ServerApi : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the server exists before its URL is
  // asked for. Moving client_ above server_ would break this.
  explicit ServerApi(std::vector<std::string> flags = {}) : server_(std::move(flags)), client_(server_.baseURL()) {}

  void SetUp() override {
    // The devices have keys from the start, but the server knows them, and their ids are set, only
    // after this step.
    for (TestDevice* device : {&alice_, &bob_, &carol_}) client_.registerDevice(*device);
  }

  // Every test ends with a clean stop: exit status 0 also means no sanitizer report in the server.
  void TearDown() override {
    client_.disconnect();
    // StopsCleanlyOnSigterm has already stopped the server when it gets here, so stop() must also
    // give 0 when called a second time.
    EXPECT_EQ(server_.stop(), 0);
    // This runs after the stop, so the printed log includes what the server wrote while shutting
    // down, and a bad exit status counts as a failure too.
    if (HasFailure()) std::cerr << "server log:\n" << server_.log();
  }

  // Sends a signed request; every answer, refusals included, must carry a well-formed Date.
  Reply call(const std::string& method, const std::string& path, const TestDevice& device,
             const EcKey* board = nullptr, const std::string& requestBody = {}, httplib::Headers extra = {},
             std::optional<std::string> nonce = {}) {
    // A null board leaves out the board signature, which is how device-only endpoints are called.
    // Tests pass a nonce only to replay it or to shift its time; otherwise the choice is left to
    // the client.
    return checked(client_.send({method, path, requestBody, &device, board, std::move(nonce), std::move(extra)}));
  }

  Reply raw(const std::string& method, const std::string& path, const std::string& requestBody,
            const httplib::Headers& headers) {
    // The headers go out as given and nothing is signed here, so a test can drop, double or replay
    // signature headers.
    return checked(client_.sendRaw(method, path, requestBody, headers));
  }

  // Both send helpers pass their replies through here. The expectations are not fatal, so the
  // caller still gets the reply and goes on to its own checks; a status of 0 stands for no answer.
  Reply checked(Reply reply) {
    EXPECT_NE(reply.status, 0) << "no answer";
    EXPECT_TRUE(isHttpDate(reply.header("Date"))) << "Date: \"" << reply.header("Date") << "\"";
    return reply;
  }

  // A board made by alice and approved by the operator.
  Board approvedBoard(const TestDevice& owner) {
    Board board;
    // The owner is whichever device the caller passes; some tests give bob or carol a board.
    // Approval has to follow creation, because a waiting board answers fetches and slot writes
    // with 404.
    board.id = client_.createBoard(owner, board.key);
    server_.approve(board.id);
    return board;
  }

  // The rest must bring its own leading slash; left empty, the path is that of the board itself.
  std::string boardPath(const Board& board, const std::string& rest = {}) { return "/v2/boards/" + board.id + rest; }

  // Both slot and ct are base64url text already, not raw bytes. The status is checked in here, so
  // a test that counts on a refusal has to name it in expected.
  std::string putSlot(const Board& board, const TestDevice& device, const std::string& slot, const std::string& ct,
                      int expected = 204) {
    const auto reply =
        call("PUT", boardPath(board, "/slots/" + slot), device, &board.key, body({{"ct", ct}}));
    EXPECT_EQ(reply.status, expected) << reply.body;
    return reply.body;
  }

  // The id comes from the server, while redeem is the raw secret made by the inviter. The server
  // sees only its SHA-256 at creation and the secret itself when someone redeems.
  struct Invite {
    std::string id;
    Bytes redeem;
  };
  Invite createInvite(const Board& board, const TestDevice& inviter) {
    Invite invite{{}, randomBytes(32)};
    const auto reply = call("POST", boardPath(board, "/invites"), inviter, &board.key,
                            body({{"commit", b64(sha256(invite.redeem))}}));
    EXPECT_EQ(reply.status, 201) << reply.body;
    // A refusal has no "invite" member and at() would throw, so on failure the id stays empty and
    // the expectation above reports the status.
    if (reply.status == 201) invite.id = reply.json().at("invite").get<std::string>();
    return invite;
  }

  Reply redeem(const Invite& invite, const TestDevice& device, const std::string& x) {
    // No board signature is sent, since the redeeming device is not a member yet. The secret goes
    // out in full, so the server can hash it and compare it with the commit from creation.
    return call("POST", "/v2/invites/" + invite.id + "/redeem", device, nullptr,
                body({{"redeem", b64(invite.redeem)}, {"x", x}}));
  }

  // One answer holds both directions, "sent" and "received", for the device that signs.
  Json invitesOf(const TestDevice& device) {
    const auto reply = call("GET", "/v2/invites/me", device);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }

  // The row is changed straight in the server's database file while the server runs, which spares
  // the test a day's wait. Expiry is stored in Unix seconds.
  void setInviteExpiry(const std::string& invite, std::int64_t unixSeconds) {
    server::Database db(server_.databasePath());
    db.prepare("UPDATE invites SET expires = ? WHERE id = ?").bind(1, unixSeconds).bind(2, invite).run();
    // One changed row proves that the id matched. ASSERT leaves only this helper, so the calling
    // test carries on after a failure.
    ASSERT_EQ(db.changes(), 1);
  }

  // Destruction runs in reverse order, so the client goes away before the server it talks to.
  ServerProcess server_;
  SignedClient client_;
  TestDevice alice_, bob_, carol_;
};

// Registration is keyed by the public key: the same key leads to the same id, however often it is
// sent, and different keys lead to different ids.
TEST_F(ServerApi, TheSameKeyRegisteredAgainGetsTheSameId) {
  EXPECT_TRUE(isLowercaseUuid(alice_.id)) << alice_.id;
  EXPECT_NE(alice_.id, bob_.id);
  TestDevice again{alice_.key, {}};
  EXPECT_EQ(client_.registerDevice(again), alice_.id);
  // Padded base64url is the same key.
  TestDevice unregistered{alice_.key, {}};
  const auto reply = call("POST", "/v2/devices", unregistered, nullptr,
                          body({{"alg", "p256"}, {"pk", alice_.key.spkiText() + "="}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json().at("device"), alice_.id);
}

TEST_F(ServerApi, RegistrationRefusals) {
  const TestDevice fresh;
  const EcKey other = EcKey::p256();
  // The shortened bytes still encode to valid base64url, so the refusal has to come from reading
  // the key, not from decoding the text.
  Bytes truncated = fresh.key.spki();
  truncated.pop_back();
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // All of these are signed with fresh's key. The last body is well formed but names a key that
  // did not sign, so it gets 401 where the others get 400: a device has to prove that it holds the
  // key it registers.
  const Case cases[] = {
      {"not JSON", "{", 400},
      {"an array", "[]", 400},
      {"a number value", R"({"alg":"p256","pk":5})", 400},
      {"no key", body({{"alg", "p256"}}), 400},
      {"another algorithm", body({{"alg", "p521"}, {"pk", fresh.key.spkiText()}}), 400},
      {"a P-521 key", body({{"alg", "p256"}, {"pk", EcKey::p521().spkiText()}}), 400},
      {"a truncated key", body({{"alg", "p256"}, {"pk", b64(truncated)}}), 400},
      {"a key that is not base64url", body({{"alg", "p256"}, {"pk", "not base64!"}}), 400},
      {"signed by another key", body({{"alg", "p256"}, {"pk", other.spkiText()}}), 401},
  };
  for (const auto& c : cases) {
    const auto reply = call("POST", "/v2/devices", fresh, nullptr, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_TRUE(reply.json().at("error").is_string()) << c.what;
  }
}

// The steps build on one another, and the ETags saved along the way are compared with later ones,
// so the order can't be changed freely. ASSERT stands where the following steps would have nothing
// to work with.
TEST_F(ServerApi, BoardLifecycleFromCreationToTheLastMemberLeaving) {
  Board board;
  const std::string settings = randomB64(64);
  // Creation carries two signatures, one from the device and one from the board key named in the
  // body.
  auto reply = call("POST", "/v2/boards", alice_, &board.key,
                    body({{"alg", "p521"}, {"board_pk", board.key.spkiText()}, {"settings", settings}}));
  ASSERT_EQ(reply.status, 201) << reply.body;
  board.id = reply.json().at("board").get<std::string>();
  EXPECT_TRUE(isLowercaseUuid(board.id)) << board.id;

  // Waiting for the operator: only the approval query answers.
  EXPECT_EQ(server_.pending(), std::vector<std::string>{board.id});
  reply = call("GET", boardPath(board, "/approved"), alice_, &board.key);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), Json({{"approved", false}}));
  // Even its creator gets 404 for a waiting board, the same answer as for a board that doesn't
  // exist.
  EXPECT_EQ(call("GET", boardPath(board), alice_, &board.key).status, 404);
  putSlot(board, alice_, randomB64(32), randomB64(40), 404);

  server_.approve(board.id);
  EXPECT_TRUE(server_.pending().empty());
  EXPECT_EQ(call("GET", boardPath(board, "/approved"), alice_, &board.key).json(), Json({{"approved", true}}));

  reply = call("GET", boardPath(board), alice_, &board.key);
  ASSERT_EQ(reply.status, 200);
  // The comparison is exact: a new board has an empty slots array, not a missing one, and no
  // members beyond these two.
  EXPECT_EQ(reply.json(), Json({{"slots", Json::array()}, {"settings", settings}}));
  const std::string firstTag = reply.header("ETag");
  // An empty tag has to end the test here, because substr(1, ...) below would throw on it.
  ASSERT_FALSE(firstTag.empty());

  // If-None-Match must equal the tag byte for byte.
  reply = call("GET", boardPath(board), alice_, &board.key, {}, {{"If-None-Match", firstTag}});
  EXPECT_EQ(reply.status, 304);
  EXPECT_EQ(reply.header("ETag"), firstTag);
  EXPECT_TRUE(reply.body.empty());
  // For a tag "abc" in quotes, these are the bare abc, the weak form W/"abc", and the tag listed
  // twice. HTTP would let the last two match, but this server answers them with the full board,
  // which costs only bandwidth.
  for (const std::string& near : {firstTag.substr(1, firstTag.size() - 2), "W/" + firstTag, firstTag + ", " + firstTag})
    EXPECT_EQ(call("GET", boardPath(board), alice_, &board.key, {}, {{"If-None-Match", near}}).status, 200) << near;

  const std::string slot = randomB64(32), ct = randomB64(100);
  putSlot(board, alice_, slot, ct);
  // The outdated tag is sent on purpose: a write that failed to move the tag would show up as a
  // 304 here.
  reply = call("GET", boardPath(board), alice_, &board.key, {}, {{"If-None-Match", firstTag}});
  ASSERT_EQ(reply.status, 200);
  const std::string slotTag = reply.header("ETag");
  EXPECT_NE(slotTag, firstTag);
  EXPECT_EQ(reply.json().at("slots"), Json::array({{{"slot", slot}, {"ct", ct}}}));

  // Reads do not move the tag.
  call("GET", boardPath(board, "/approved"), alice_, &board.key);
  EXPECT_EQ(call("GET", boardPath(board), alice_, &board.key, {}, {{"If-None-Match", slotTag}}).status, 304);

  // The shortest length accepted for settings is 29 bytes; 28 bytes get a 400 in
  // MalformedBodiesAre400. The same holds for ct.
  const std::string newSettings = randomB64(29);
  reply = call("PUT", boardPath(board, "/settings"), alice_, &board.key, body({{"settings", newSettings}}));
  EXPECT_EQ(reply.status, 204) << reply.body;
  reply = call("GET", boardPath(board), alice_, &board.key, {}, {{"If-None-Match", slotTag}});
  ASSERT_EQ(reply.status, 200);
  const std::string settingsTag = reply.header("ETag");
  EXPECT_NE(settingsTag, slotTag);
  // The tag must not fall back to an earlier value either, or a client holding the first state
  // would be told that nothing changed.
  EXPECT_NE(settingsTag, firstTag);
  EXPECT_EQ(reply.json().at("settings"), newSettings);

  // Writing a slot again replaces it.
  const std::string ct2 = randomB64(29);
  putSlot(board, alice_, slot, ct2);
  reply = call("GET", boardPath(board), alice_, &board.key);
  EXPECT_EQ(reply.json().at("slots"), Json::array({{{"slot", slot}, {"ct", ct2}}}));
  // Kept for the check after bob joins, which expects this very tag.
  const std::string boardTag = reply.header("ETag");

  // Invite: alice makes it, bob redeems it, both see it, alice accepts.
  const auto before = std::chrono::system_clock::now();
  // Built by hand because createInvite passes on only the id, and the expiry time is needed here
  // as well.
  Invite invite{{}, randomBytes(32)};
  reply = call("POST", boardPath(board, "/invites"), alice_, &board.key,
               body({{"commit", b64(sha256(invite.redeem))}}));
  ASSERT_EQ(reply.status, 201) << reply.body;
  invite.id = reply.json().at("invite").get<std::string>();
  EXPECT_TRUE(isLowercaseUuid(invite.id));
  const std::string expires = reply.json().at("expires").get<std::string>();
  std::tm tm{};
  ASSERT_NE(strptime(expires.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << expires;
  // The text is in UTC, so timegm is needed; mktime would read it as local time and be off by the
  // zone's offset.
  const auto expiry = std::chrono::system_clock::from_time_t(timegm(&tm));
  // An invite lives one day, 24 * 3600 = 86400 seconds. The minute of leeway covers the time the
  // request takes and the fraction lost because the text has whole seconds only.
  EXPECT_NEAR(std::chrono::duration<double>(expiry - before).count(), 86400, 60) << expires;

  // The extra pair of braces makes "sent" an array holding one object; with one pair fewer the
  // library would build the object alone. Before anyone redeems there is no "receiver" member at
  // all.
  EXPECT_EQ(invitesOf(alice_),
            Json({{"sent", {{{"invite", invite.id}, {"board", board.id}, {"state", "pending"}}}},
                  {"received", Json::array()}}));

  const EcKey x = EcKey::p521();
  reply = redeem(invite, bob_, x.spkiText());
  // Any 2xx status counts as success here, so the test doesn't tie the server to a particular
  // code.
  EXPECT_EQ(reply.status / 100, 2) << reply.body;
  const Json receiver = {{"device", bob_.id}, {"device_pk", bob_.key.spkiText()}, {"x", x.spkiText()}};
  // Redeeming leaves the state at "pending" and adds the receiver's keys to the inviter's view.
  // Bob's own view shows no receiver.
  EXPECT_EQ(invitesOf(alice_).at("sent"),
            Json::array({{{"invite", invite.id}, {"board", board.id}, {"state", "pending"}, {"receiver", receiver}}}));
  EXPECT_EQ(invitesOf(bob_),
            Json({{"sent", Json::array()},
                  {"received", {{{"invite", invite.id}, {"board", board.id}, {"state", "pending"}}}}}));
  // Redeeming alone doesn't make bob a member: he is refused even with a valid board signature,
  // until alice accepts.
  EXPECT_EQ(call("GET", boardPath(board), bob_, &board.key).status, 404);

  const std::string sealed = randomB64(316);
  reply = call("POST", "/v2/invites/" + invite.id + "/accept", alice_, &board.key, body({{"sealed", sealed}}));
  EXPECT_EQ(reply.status / 100, 2) << reply.body;
  // The sealed text reaches the receiver unchanged, and only once the state is "accepted".
  EXPECT_EQ(invitesOf(bob_).at("received"),
            Json::array({{{"invite", invite.id}, {"board", board.id}, {"state", "accepted"}, {"sealed", sealed}}}));
  EXPECT_EQ(invitesOf(alice_).at("sent").at(0).at("state"), "accepted");

  // The joiner reads the board; membership changes leave the tag alone.
  reply = call("GET", boardPath(board), bob_, &board.key);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("ETag"), boardTag);
  EXPECT_EQ(reply.json().at("slots").at(0).at("ct"), ct2);

  // The receiver may delete the invite as well as the inviter, and it vanishes from both lists.
  // Bob's membership outlives it, or his leaving below would get a 404.
  reply = call("DELETE", "/v2/invites/" + invite.id, bob_);
  EXPECT_EQ(reply.status / 100, 2);
  EXPECT_EQ(invitesOf(bob_), Json({{"sent", Json::array()}, {"received", Json::array()}}));
  EXPECT_EQ(invitesOf(alice_).at("sent"), Json::array());

  // Leaving: bob first, then alice, the last member, which deletes the board and frees its key.
  EXPECT_EQ(call("DELETE", boardPath(board, "/membership"), bob_).status / 100, 2);
  EXPECT_EQ(call("GET", boardPath(board), bob_, &board.key).status, 404);
  EXPECT_EQ(call("GET", boardPath(board), alice_, &board.key).status, 200);
  EXPECT_EQ(call("DELETE", boardPath(board, "/membership"), alice_).status / 100, 2);
  // A 404 instead of {"approved": false} shows that the board is gone, not merely waiting again.
  EXPECT_EQ(call("GET", boardPath(board, "/approved"), alice_, &board.key).status, 404);
  EXPECT_EQ(call("DELETE", boardPath(board, "/membership"), alice_).status, 404);
  // While a board exists, its key is refused for another one with 409, so carol's success shows
  // that the key was released.
  EXPECT_FALSE(client_.createBoard(carol_, board.key).empty());
}

// Bob's invite is redeemed but not accepted when alice leaves, so it is still pending and must
// vanish from his list. Carol's membership came through an accepted invite and stays.
TEST_F(ServerApi, LeavingTakesTheLeaversInvitesAlong) {
  const Board board = approvedBoard(alice_);
  const Invite invite = createInvite(board, alice_);
  EXPECT_EQ(redeem(invite, bob_, EcKey::p521().spkiText()).status / 100, 2);
  // Carol joins through another invite so the board outlives alice.
  const Invite second = createInvite(board, alice_);
  EXPECT_EQ(redeem(second, carol_, EcKey::p521().spkiText()).status / 100, 2);
  EXPECT_EQ(call("POST", "/v2/invites/" + second.id + "/accept", alice_, &board.key,
                 body({{"sealed", randomB64(316)}}))
                .status / 100,
            2);
  EXPECT_EQ(call("DELETE", boardPath(board, "/membership"), alice_).status / 100, 2);
  EXPECT_EQ(invitesOf(bob_).at("received"), Json::array());
  EXPECT_EQ(call("GET", boardPath(board), carol_, &board.key).status, 200);
}

TEST_F(ServerApi, DeviceLevelFailuresAre401) {
  const std::string path = "/v2/invites/me";
  // Signs a GET of path with an empty body and no board key, so each case differs from a good
  // request only in the device or the nonce.
  const auto headersFor = [&](const TestDevice& device, const std::string& nonce) {
    return SignedClient::signatureHeaders({"GET", path, {}, &device, nullptr, nonce, {}});
  };
  // The headers are taken by value, so good stays whole for its use after the table.
  const auto without = [](httplib::Headers headers, const char* name) {
    headers.erase(name);
    return headers;
  };
  const std::string nonce = makeNonce();
  const auto good = headersFor(alice_, nonce);
  httplib::Headers doubled = headersFor(alice_, makeNonce());
  // Headers can hold a name more than once, so this adds a second nonce beside the signed one
  // instead of replacing it.
  doubled.emplace("Vosperine-Nonce", makeNonce());
  const TestDevice impostor{bob_.key, alice_.id};  // alice's id, bob's key
  TestDevice unknown{alice_.key, "0a0b0c0d-0000-4000-8000-00000000000f"};
  TestDevice malformedId{alice_.key, "not-a-uuid"};
  // The random part for nonces put together by hand as milliseconds, a dot and this text. Its
  // substr(1) is one character too short.
  const std::string random = "AAAAAAAAAAAAAAAAAAAAAA";

  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  // A nonce 301 seconds off is refused and one 290 seconds off is accepted, in both directions, so
  // the limit lies in between. All nonces here are made when the table is built, not when a case
  // is sent.
  const Case cases[] = {
      {"no headers", {}},
      {"no nonce", without(good, "Vosperine-Nonce")},
      {"no signature", without(good, "Vosperine-Signature")},
      {"no device", without(good, "Vosperine-Device")},
      {"two nonces", doubled},
      {"signed by another device's key", headersFor(impostor, makeNonce())},
      {"unknown device", headersFor(unknown, makeNonce())},
      {"malformed device id", headersFor(malformedId, makeNonce())},
      {"stale nonce", headersFor(alice_, makeNonce(currentMillis() - 301'000))},
      {"nonce from the future", headersFor(alice_, makeNonce(currentMillis() + 301'000))},
      {"nonce with leading zero",
       headersFor(alice_, std::string("0").append(std::to_string(currentMillis())) + "." + random)},
      {"nonce with short random part", headersFor(alice_, std::to_string(currentMillis()) + "." + random.substr(1))},
      {"nonce without random part", headersFor(alice_, std::to_string(currentMillis()))},
      {"signature not base64url", [&] {
         // The real signature has to be removed first, or the request would carry two of them and
         // fail for another reason.
         auto h = without(headersFor(alice_, makeNonce()), "Vosperine-Signature");
         h.emplace("Vosperine-Signature", "***");
         return h;
       }()},
  };
  for (const auto& c : cases) {
    const auto reply = raw("GET", path, {}, c.headers);
    EXPECT_EQ(reply.status, 401) << c.what << ": " << reply.body;
  }

  // A refused request does not use up its nonce; the accepted one does.
  EXPECT_EQ(raw("GET", path, {}, good).status, 200);
  // The same headers get 200 and then 401. Two of the cases above sent this nonce too, without a
  // signature or without a device id, and did not use it up.
  EXPECT_EQ(raw("GET", path, {}, good).status, 401);
  // Within the window either way is fine.
  EXPECT_EQ(call("GET", path, alice_, nullptr, {}, {}, makeNonce(currentMillis() - 290'000)).status, 200);
  EXPECT_EQ(call("GET", path, alice_, nullptr, {}, {}, makeNonce(currentMillis() + 290'000)).status, 200);
  // The signature covers method, path and body.
  auto wrongPath = SignedClient::signatureHeaders({"GET", "/v2/invites/you", {}, &alice_, nullptr, {}, {}});
  // The signature is genuine but made for another path, so the server must check it against the
  // path it was asked for.
  EXPECT_EQ(raw("GET", path, {}, wrongPath).status, 401);
  const Board board = approvedBoard(alice_);
  const std::string slotPath = boardPath(board, "/slots/" + randomB64(32));
  const std::string signedBody = body({{"ct", randomB64(40)}});
  auto headers = SignedClient::signatureHeaders({"PUT", slotPath, signedBody, &alice_, &board.key, {}, {}});
  // The two bodies are of equal length and differ only in their random bytes. The same headers
  // then succeed with the signed body, so the failed attempt left their nonce unused.
  EXPECT_EQ(raw("PUT", slotPath, body({{"ct", randomB64(40)}}), headers).status, 401);
  EXPECT_EQ(raw("PUT", slotPath, signedBody, headers).status, 204);
}

TEST_F(ServerApi, BoardLevelFailuresAre404) {
  const Board board = approvedBoard(alice_);
  // A second real board, so that other.key is a key the server knows, just not the right one for
  // the first board.
  const Board other = approvedBoard(bob_);
  const std::string slot = "/slots/" + randomB64(32);
  const std::string ct = body({{"ct", randomB64(40)}});
  struct Case {
    const char* what;
    std::string method, path;
    const TestDevice* device;
    const EcKey* key;
    std::string body;
  };
  // The device signature is good in each case; what fails is the board, its signature, the
  // membership or the path. Bodies are well formed, so a 400 can't hide the reason. A slot name of
  // the wrong length counts as a bad path, hence 404, while a bad length inside a body gets 400.
  const Case cases[] = {
      {"fetch signed with another board's key", "GET", boardPath(board), &alice_, &other.key, {}},
      {"fetch without board signature", "GET", boardPath(board), &alice_, nullptr, {}},
      {"fetch by a non-member", "GET", boardPath(board), &carol_, &board.key, {}},
      {"approval query by a non-member", "GET", boardPath(board, "/approved"), &carol_, &board.key, {}},
      {"write by a non-member", "PUT", boardPath(board, slot), &carol_, &board.key, ct},
      {"write with another board's key", "PUT", boardPath(board, slot), &alice_, &other.key, ct},
      {"settings with another board's key", "PUT", boardPath(board, "/settings"), &alice_, &other.key,
       body({{"settings", randomB64(40)}})},
      {"invite with another board's key", "POST", boardPath(board, "/invites"), &alice_, &other.key,
       body({{"commit", randomB64(32)}})},
      {"unknown board", "GET", "/v2/boards/0a0b0c0d-0000-4000-8000-00000000000f", &alice_, &board.key, {}},
      {"malformed board id", "GET", "/v2/boards/0a0b0c0d", &alice_, &board.key, {}},
      {"slot of 31 bytes", "PUT", boardPath(board, "/slots/" + randomB64(31)), &alice_, &board.key, ct},
      {"leaving a board one is not on", "DELETE", boardPath(board, "/membership"), &carol_, nullptr, {}},
      {"unknown endpoint", "GET", "/v2/boards/" + board.id + "/members", &alice_, &board.key, {}},
      {"creation signed by another board key", "POST", "/v2/boards", &alice_, &other.key,
       body({{"alg", "p521"}, {"board_pk", EcKey::p521().spkiText()}, {"settings", randomB64(40)}})},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.method, c.path, *c.device, c.key, c.body);
    EXPECT_EQ(reply.status, 404) << c.what << ": " << reply.body;
  }
  // The board was not touched.
  const auto reply = call("GET", boardPath(board), alice_, &board.key);
  // The refused writes used a valid slot and ct, so an empty list shows that none of them was
  // stored.
  EXPECT_EQ(reply.json().at("slots"), Json::array());
}

// The invite moves from open to redeemed to accepted, and each refusal is tried in the state it
// belongs to. Refusals must leave the state alone, since the success after them uses the same
// invite.
TEST_F(ServerApi, InviteRefusals) {
  const Board board = approvedBoard(alice_);
  const Board other = approvedBoard(carol_);
  const Invite invite = createInvite(board, alice_);
  const std::string x = EcKey::p521().spkiText();
  const std::string invitePath = "/v2/invites/" + invite.id;
  const std::string sealed = body({{"sealed", randomB64(316)}});

  // Accepting before anyone redeemed.
  EXPECT_EQ(call("POST", invitePath + "/accept", alice_, &board.key, sealed).status, 404);
  // A wrong redeem key, and the inviter redeeming her own invite.
  EXPECT_EQ(redeem({invite.id, randomBytes(32)}, bob_, x).status, 404);
  EXPECT_EQ(redeem(invite, alice_, x).status, 404);
  EXPECT_EQ(redeem(invite, bob_, x).status / 100, 2);
  // Redeemed by bob: nobody else may redeem it, bob may again (a new key-agreement key replaces the old one).
  EXPECT_EQ(redeem(invite, carol_, x).status, 404);
  const std::string x2 = EcKey::p521().spkiText();
  EXPECT_EQ(redeem(invite, bob_, x2).status / 100, 2);
  // One entry with the new x shows that redeeming again overwrote the old key.
  EXPECT_EQ(invitesOf(alice_).at("sent").at(0).at("receiver").at("x"), x2);

  // Only the inviter accepts, with her board's signature and exactly 316 bytes.
  EXPECT_EQ(call("POST", invitePath + "/accept", bob_, &board.key, sealed).status, 404);
  EXPECT_EQ(call("POST", invitePath + "/accept", alice_, &other.key, sealed).status, 404);
  EXPECT_EQ(call("POST", invitePath + "/accept", alice_, nullptr, sealed).status, 404);
  // Here the signer is the right one and only the length is wrong, so the answer is 400 and not
  // 404. The invite stays open for the good accept below.
  EXPECT_EQ(call("POST", invitePath + "/accept", alice_, &board.key, body({{"sealed", randomB64(315)}})).status, 400);
  EXPECT_EQ(call("POST", invitePath + "/accept", alice_, &board.key, body({{"sealed", randomB64(317)}})).status, 400);
  // Neither inviter nor receiver.
  EXPECT_EQ(call("DELETE", invitePath, carol_).status, 404);

  EXPECT_EQ(call("POST", invitePath + "/accept", alice_, &board.key, sealed).status / 100, 2);
  // Used: no second accept, no redeem.
  EXPECT_EQ(call("POST", invitePath + "/accept", alice_, &board.key, sealed).status, 404);
  // Bob could redeem again while the invite was pending; after the accept even he gets 404.
  EXPECT_EQ(redeem(invite, bob_, x).status, 404);
  // Unknown invite.
  EXPECT_EQ(redeem({"0a0b0c0d-0000-4000-8000-00000000000f", invite.redeem}, carol_, x).status, 404);
}

TEST_F(ServerApi, ExpiredInvitesAreGone) {
  const Board board = approvedBoard(alice_);
  const Invite unredeemed = createInvite(board, alice_);
  const Invite redeemed = createInvite(board, alice_);
  // This must come before the expiry is moved, because an expired invite can't be redeemed. It
  // leaves one invite in each of the two pending states.
  ASSERT_EQ(redeem(redeemed, bob_, EcKey::p521().spkiText()).status / 100, 2);
  // One second before now, in whole Unix seconds, so the invites have run out without any waiting.
  const auto past = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() -
                    1;
  setInviteExpiry(unredeemed.id, past);
  setInviteExpiry(redeemed.id, past);

  EXPECT_EQ(redeem(unredeemed, carol_, EcKey::p521().spkiText()).status, 404);
  EXPECT_EQ(call("POST", "/v2/invites/" + redeemed.id + "/accept", alice_, &board.key,
                 body({{"sealed", randomB64(316)}}))
                .status,
            404);
  // Expired invites are also left out of the lists, for the inviter and for the receiver.
  EXPECT_EQ(invitesOf(alice_).at("sent"), Json::array());
  EXPECT_EQ(invitesOf(bob_).at("received"), Json::array());
}

TEST_F(ServerApi, MalformedBodiesAre400) {
  const Board board = approvedBoard(alice_);
  const std::string slot = boardPath(board, "/slots/" + randomB64(32));
  struct Case {
    const char* what;
    std::string method, path, body;
    // Redeem requests carry no board signature, so their cases set this to false; the others rely
    // on the default.
    bool boardSigned = true;
  };
  // Some cases show that the body is checked first. The redeem cases name an unknown invite, which
  // with a good body would get 404, and two creation cases name a board key that did not sign; all
  // of them still get 400.
  const Case cases[] = {
      {"empty body", "PUT", slot, ""},
      {"not JSON", "PUT", slot, "ct="},
      {"an array", "PUT", slot, "[]"},
      {"a string", "PUT", slot, "\"x\""},
      {"a number value", "PUT", slot, R"({"ct":123})"},
      {"a nested object", "PUT", slot, R"({"ct":{"a":"b"}})"},
      {"a null value", "PUT", slot, R"({"ct":null})"},
      {"no ct", "PUT", slot, body({{"settings", randomB64(40)}})},
      {"ct not base64url", "PUT", slot, body({{"ct", "a b"}})},
      {"ct of 28 bytes", "PUT", slot, body({{"ct", randomB64(28)}})},
      {"settings of 28 bytes", "PUT", boardPath(board, "/settings"), body({{"settings", randomB64(28)}})},
      {"commit of 31 bytes", "POST", boardPath(board, "/invites"), body({{"commit", randomB64(31)}})},
      {"board of another algorithm", "POST", "/v2/boards",
       body({{"alg", "p256"}, {"board_pk", board.key.spkiText()}, {"settings", randomB64(40)}})},
      {"board key of P-256", "POST", "/v2/boards",
       body({{"alg", "p521"}, {"board_pk", EcKey::p256().spkiText()}, {"settings", randomB64(40)}})},
      {"board settings too short", "POST", "/v2/boards",
       body({{"alg", "p521"}, {"board_pk", EcKey::p521().spkiText()}, {"settings", randomB64(20)}})},
      {"redeem with a P-256 x", "POST", "/v2/invites/0a0b0c0d-0000-4000-8000-00000000000f/redeem",
       body({{"redeem", randomB64(32)}, {"x", EcKey::p256().spkiText()}}), false},
      {"redeem of 33 bytes", "POST", "/v2/invites/0a0b0c0d-0000-4000-8000-00000000000f/redeem",
       body({{"redeem", randomB64(33)}, {"x", EcKey::p521().spkiText()}}), false},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.method, c.path, alice_, c.boardSigned ? &board.key : nullptr, c.body);
    EXPECT_EQ(reply.status, 400) << c.what << ": " << reply.body;
    // An unexpected success may have an empty body, and parsing that would throw and cut off the
    // remaining cases.
    if (reply.status == 400) {
      EXPECT_TRUE(reply.json().at("error").is_string()) << c.what;
    }
  }
  // Padded base64url is fine.
  putSlot(board, alice_, randomB64(32), b64(randomBytes(31)) + "=");
}

TEST_F(ServerApi, AnotherBoardWithTheSameKeyIsRefused) {
  const Board board = approvedBoard(alice_);
  // Bob signs correctly with both keys, so the refusal is about the key being in use, whoever
  // asks.
  const auto reply = call("POST", "/v2/boards", bob_, &board.key,
                          body({{"alg", "p521"}, {"board_pk", board.key.spkiText()}, {"settings", randomB64(40)}}));
  EXPECT_EQ(reply.status, 409) << reply.body;
}

TEST_F(ServerApi, BodiesOverTheLimitAre413) {
  const Board board = approvedBoard(alice_);
  const std::string path = boardPath(board, "/slots/" + randomB64(32));
  // 49 * 1024 = 50176 bytes become 66902 base64url characters, and {"ct":""} adds 9, which makes
  // 66911, above 65536. With 47 * 1024 bytes the sum is 64171 + 9 = 64180, which fits.
  const std::string large = body({{"ct", randomB64(49 * 1024)}});  // about 65.3 KiB of JSON
  EXPECT_GT(large.size(), 64u * 1024);
  EXPECT_EQ(call("PUT", path, alice_, &board.key, large).status, 413);
  const std::string fits = body({{"ct", randomB64(47 * 1024)}});
  EXPECT_EQ(call("PUT", path, alice_, &board.key, fits).status, 204);
}

TEST_F(ServerApi, OperatorCommands) {
  Board waiting;
  waiting.id = client_.createBoard(alice_, waiting.key);
  const Board approved = approvedBoard(bob_);
  EXPECT_EQ(server_.pending(), std::vector<std::string>{waiting.id});

  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
  };
  // Exit status 0 means done, 1 that a well-formed request could not be carried out, and 2 that
  // the command line itself was wrong. Approving twice is harmless.
  const Case cases[] = {
      {{"approve", approved.id}, 0},  // already approved
      {{"approve", "0a0b0c0d-0000-4000-8000-00000000000f"}, 1},
      {{"approve", "nonsense"}, 2},
      {{"approve"}, 2},
      {{"reject", approved.id}, 1},  // in use: kept
      {{"frobnicate"}, 2},
  };
  for (const auto& c : cases) {
    const auto result = server_.command(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.at(0) << ": " << result.err;
    if (c.exitCode != 0) {
      EXPECT_FALSE(result.err.empty());
    }
  }
  // The refused reject must have left the approved board readable.
  EXPECT_EQ(call("GET", boardPath(approved), bob_, &approved.key).status, 200);

  // Upper case ids work; rejecting deletes the waiting board.
  std::string upper = waiting.id;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.reject(upper);
  EXPECT_TRUE(server_.pending().empty());
  EXPECT_EQ(call("GET", boardPath(waiting, "/approved"), alice_, &waiting.key).status, 404);

  // Declared outside the block so that the result outlives the second server, whose folder serves
  // only to name a database file that isn't there.
  CommandResult noDatabase;
  {
    ServerProcess other;
    noDatabase = other.command({"--db", other.folder() + "/nothing.db", "pending"});
  }
  EXPECT_EQ(noDatabase.exitCode, 1);
}

TEST_F(ServerApi, StopsCleanlyOnSigterm) {
  EXPECT_EQ(invitesOf(alice_).at("sent"), Json::array());
  client_.disconnect();
  EXPECT_EQ(server_.stop(), 0) << server_.log();
  // The log is read after the stop, so the line of the request above must be in it by now.
  const std::string log = server_.log();
  EXPECT_NE(log.find("GET /v2/invites/me 200"), std::string::npos) << log;
  // Nothing secret in the log: no signature or key material.
  EXPECT_EQ(log.find(alice_.key.spkiText()), std::string::npos);
  EXPECT_EQ(log.find("Vosperine-Signature"), std::string::npos);
}

class AutoApprove : public ServerApi {
 protected:
  // New boards skip the wait for approval, and a board holds at most two slots.
  AutoApprove() : ServerApi({"--auto-approve", "--max-slots", "2"}) {}
};

TEST_F(AutoApprove, BoardsAreReadyAtOnceAndSlotsAreCapped) {
  Board board;
  board.id = client_.createBoard(alice_, board.key);
  EXPECT_TRUE(server_.pending().empty());
  const std::string first = randomB64(32);
  putSlot(board, alice_, first, randomB64(40));
  putSlot(board, alice_, randomB64(32), randomB64(40));
  // The third distinct slot is one over the cap. It gets 413, the same status as a body that is
  // too large.
  putSlot(board, alice_, randomB64(32), randomB64(40), 413);
  putSlot(board, alice_, first, randomB64(50));  // rewriting an existing slot is fine
  EXPECT_EQ(call("GET", boardPath(board), alice_, &board.key).json().at("slots").size(), 2u);
  // The log has a line for each answered request: the four slot writes, the refused one with its status.
  const auto writes = server_.requests("PUT", boardPath(board, "/slots/"));
  // ASSERT guards the indexing below. Requests are sent one after another, so index 2 is the
  // refused write and index 3 the rewrite.
  ASSERT_EQ(writes.size(), 4u) << server_.log();
  EXPECT_NE(writes[2].find(" 413 "), std::string::npos) << writes[2];
  EXPECT_NE(writes[3].find(" 204 "), std::string::npos) << writes[3];
  EXPECT_TRUE(server_.requests("PUT", boardPath(board, "/settings")).empty());
}

// With the database on a full disk, every request that only reads is answered (its nonce held in memory meanwhile, so
// that a replay is still refused), and every write is refused with 507 for want of room. A device registered before
// gets its id back; a new one cannot register. Once there is room, writes go through again, and the nonces used
// meanwhile stay used.
TEST_F(AutoApprove, OnAFullDiskReadsAreAnsweredAndWritesAreRefusedForWantOfRoom) {
  Board board;
  board.id = client_.createBoard(alice_, board.key);
  putSlot(board, alice_, randomB64(32), randomB64(40));
  const std::string etag = call("GET", boardPath(board), alice_, &board.key).header("ETag");
  const std::string slot = randomB64(32), ct = randomB64(40);
  const std::string slotBody = body({{"ct", ct}});
  // Both nonces are used while the disk is full and again after it has room, so they are made
  // outside the block.
  const std::string readNonce = makeNonce(), writeNonce = makeNonce();
  {
    // The disk counts as full for as long as this object lives, that is, to the closing brace.
    FullDiskOf full(server_.pid());
    const Reply fetched = call("GET", boardPath(board), alice_, &board.key);
    EXPECT_EQ(fetched.status, 200) << fetched.body;
    EXPECT_EQ(fetched.json().at("slots").size(), 1u);
    EXPECT_EQ(call("GET", boardPath(board), alice_, &board.key, {}, {{"If-None-Match", etag}}).status, 304);
    EXPECT_EQ(call("GET", boardPath(board, "/approved"), alice_, &board.key).status, 200);
    EXPECT_EQ(call("GET", "/v2/invites/me", bob_, nullptr, {}, {}, readNonce).status, 200);
    EXPECT_EQ(call("GET", "/v2/invites/me", bob_, nullptr, {}, {}, readNonce).status, 401);

    const Reply refused = call("PUT", boardPath(board, "/slots/" + slot), alice_, &board.key, slotBody, {}, writeNonce);
    EXPECT_EQ(refused.status, 507);
    EXPECT_EQ(refused.json().at("error"), "the server has no room to store this");
    // The refused write stored nothing but used up its nonce: sent again, the request gets 401
    // instead of another 507.
    EXPECT_EQ(call("PUT", boardPath(board, "/slots/" + slot), alice_, &board.key, slotBody, {}, writeNonce).status,
              401);
    const std::string settings = body({{"settings", randomB64(40)}});
    EXPECT_EQ(call("PUT", boardPath(board, "/settings"), alice_, &board.key, settings).status, 507);
    const std::string invite = body({{"commit", b64(sha256(randomBytes(32)))}});
    EXPECT_EQ(call("POST", boardPath(board, "/invites"), alice_, &board.key, invite).status, 507);

    TestDevice again{alice_.key, {}};
    // Registering a known key needs no new row, so it works without room.
    EXPECT_EQ(client_.registerDevice(again), alice_.id);
    TestDevice fresh;
    const Reply registration = call("POST", "/v2/devices", fresh, nullptr,
                                    body({{"alg", "p256"}, {"pk", fresh.key.spkiText()}}));
    EXPECT_EQ(registration.status, 507) << registration.body;
  }
  // The same slot and content go through with a new nonce. Together with the slot from the start
  // this reaches the cap of two.
  putSlot(board, alice_, slot, ct);
  EXPECT_EQ(call("GET", boardPath(board), alice_, &board.key).json().at("slots").size(), 2u);
  EXPECT_EQ(call("GET", "/v2/invites/me", bob_, nullptr, {}, {}, readNonce).status, 401);
  // The disk has room now, so the 401 can only come from the nonce being remembered.
  EXPECT_EQ(call("PUT", boardPath(board, "/slots/" + slot), alice_, &board.key, slotBody, {}, writeNonce).status, 401);
  TestDevice fresh;
  EXPECT_FALSE(client_.registerDevice(fresh).empty());
}

class DeviceRateLimit : public ServerApi {
 protected:
  // Five requests may come at once, and the rate is low enough that hardly any are added during
  // the test.
  DeviceRateLimit() : ServerApi({"--device-burst", "5", "--device-rate", "0.01"}) {}
};

TEST_F(DeviceRateLimit, ABusyDeviceGets429) {
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    const auto reply = call("GET", "/v2/invites/me", alice_);
    if (reply.status == 429) {
      ++refused;
      EXPECT_FALSE(reply.header("Retry-After").empty());
    }
  }
  // Eight requests against a burst of five leave three over. Asking for only two lets one more
  // through without failing the test.
  EXPECT_GE(refused, 2);
  EXPECT_EQ(call("GET", "/v2/invites/me", bob_).status, 200);  // another device is not affected
}

// Not built on ServerApi, whose SetUp sends three registrations, as many as the whole burst
// allowed here.
class AddressRateLimit : public ::testing::Test {
 protected:
  ServerProcess server_{{"--address-burst", "3", "--address-rate", "0.01"}};
};

TEST_F(AddressRateLimit, ABusyAddressGets429) {
  SignedClient client(server_.baseURL());
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(client.sendRaw("GET", "/v2/invites/me", {}, {}).status);
  // The requests carry no signature, so the first three get 401 and still count. The last two get
  // 429, so the address limit is applied before signatures are looked at.
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 429, 429}));
}

}  // namespace

// A fetch of a board with content whose board signature fails gets the refusal and nothing of the board, whether it
// asks for the whole board or names an outdated tag.
TEST_F(ServerApi, AFullFetchThatFailsItsBoardSignatureGetsNoContent) {
  const Board board = approvedBoard(alice_);
  const Board other = approvedBoard(bob_);
  const std::string firstTag = call("GET", boardPath(board), alice_, &board.key).header("ETag");
  // This write gives the board content that could leak into a refusal, and makes firstTag
  // outdated.
  putSlot(board, alice_, randomB64(32), randomB64(40));
  struct Case {
    const char* what;
    const EcKey* key;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"another board's key", &other.key, {}},
      {"no board signature", nullptr, {}},
      {"another board's key, outdated tag", &other.key, {{"If-None-Match", firstTag}}},
  };
  for (const auto& c : cases) {
    const auto reply = call("GET", boardPath(board), alice_, c.key, {}, c.headers);
    EXPECT_EQ(reply.status, 404) << c.what;
    // The body must be exactly this object, so no slot or setting can come along with the refusal.
    // The tag is checked as well, because it would tell the asker when the board changes.
    EXPECT_EQ(reply.json(), Json({{"error", "not found"}})) << c.what;
    EXPECT_EQ(reply.header("ETag"), "") << c.what;
  }
  // Signed with its own key, the same fetch gets the board.
  const auto reply = call("GET", boardPath(board), alice_, &board.key);
  EXPECT_EQ(reply.status, 200);
  // Shows that there was content to withhold, so the refusals above were not just an empty board.
  EXPECT_EQ(reply.json().at("slots").size(), 1u);
}
