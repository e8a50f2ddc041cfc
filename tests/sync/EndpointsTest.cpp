/*
 * Exercises the BoardAPI calls against a real server process, against scripted replies, and, for
 * decoding, with no server at all. The long first test carries one board from creation through
 * approval, writing, inviting and key hand-over to its last member leaving, so its steps depend on
 * their order. The scripted tests queue a reply before the call that reads it, then check the
 * value or error text that comes out and sometimes the request that went in. Calls take a local
 * store plus a board record that names its server by id, so the server's configuration is saved in
 * the store first.
 */
#include <gtest/gtest.h>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/CryptoPrimitives.h"
#include "core/InviteSecret.h"
#include "core/RandomBytes.h"
#include "core/SharedStore.h"
#include "sync/BoardAPI.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;
using vosperine::test::ScriptedHttpServer;
using vosperine::test::ServerProcess;
using vosperine::test::TemporaryFolder;

namespace {

// One "device": its own container, knowing the test server as a custom server.
struct Device {
  // The store opens inside the folder, so folder must stay declared before store: members are
  // built in declaration order and destroyed in reverse, which also closes the store before its
  // folder goes.
  explicit Device(const ServerConfig& server) : store(folder.path(), "test.group") { store.saveServers({server}); }
  TemporaryFolder folder;
  SharedStore store;
};


// Puts together a device's local record of a board without any request. Only the server's id is
// kept, so the store used with it must already hold that server. The board id is taken unchecked,
// which lets a test pass in one that is no uuid.
BoardConfig boardRecord(const ServerConfig& server, const BoardKeys& keys, const std::string& boardID) {
  BoardConfig board;
  board.setKeys(keys);
  board.boardID = boardID;
  board.server = server.id;
  return board;
}

// Turns a call's outcome into text, so that one EXPECT_EQ covers both the throw and its message. A
// call that returns normally gives "(no error)", which then shows up as a mismatch. The call's own
// result is dropped, and only exceptions derived from std::exception are caught.
template <class F>
std::string errorText(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Counts how often the text occurs in the whole log since the server started, so a caller compares
// two counts rather than expecting a fixed one. Searching on from at + 1 keeps the loop from
// finding the same place again.
std::size_t registrations(const ServerProcess& server) {
  const std::string log = server.log();
  std::size_t count = 0;
  for (auto at = log.find("POST /v2/devices"); at != std::string::npos; at = log.find("POST /v2/devices", at + 1))
    ++count;
  return count;
}

// The one text expected for an unapproved board, a device that is no member, a wrong board key and
// a failed redeem alike: the caller is not told which of them it was.
const std::string notAvailable =
    "This board isn't available \u2014 it may not be approved yet, or this device is not on it.";

}  // namespace

TEST(Endpoints, ABoardAndAnInvitationThroughTheRealServer) {
  ServerProcess server;
  const ServerConfig config{Uuid::random(), "test", server.baseURL()};
  // Three devices with separate stores but the same server id. Ann creates the board, Bo is
  // invited to it, and Cy stays outside throughout.
  Device ann(config), bo(config), cy(config);

  // Create: waiting for approval.
  const BoardKeys keys = test::freshBoardKeys();
  const SettingsRecord settings{"s", "Team", {"\U0001F44D"}, 1};
  const std::string boardID = BoardAPI::createBoard(ann.store, config, keys, settings);
  // The returned id already has the form boardUUID yields, so it can be used and compared as it
  // is.
  EXPECT_EQ(boardUUID(boardID), boardID);
  const BoardConfig board = boardRecord(config, keys, boardID);
  EXPECT_FALSE(BoardAPI::fetchApproved(ann.store, board));
  // Before approval the two calls differ: fetchApproved answers false, while fetchBoard throws.
  EXPECT_EQ(errorText([&] { BoardAPI::fetchBoard(ann.store, board, std::nullopt, 8); }), notAvailable);
  server.approve(boardID);
  EXPECT_TRUE(BoardAPI::fetchApproved(ann.store, board));

  // Fetch, write a slot, 304, new settings change the tag.
  auto fetched = BoardAPI::fetchBoard(ann.store, board, std::nullopt, 8);
  // Stops the test here if a part is absent, because the lines below dereference the settings and
  // pass the tag on.
  ASSERT_TRUE(fetched && fetched->etag && fetched->settings);
  EXPECT_EQ(openSettingsRecord(*fetched->settings, keys), settings);
  EXPECT_TRUE(fetched->slots.empty());
  const Bytes slot = keys.slotID("Ann", BoardKeys::SlotKind::note);
  // The stages are JSON, padding, then sealing under keys.message with data made from the board id
  // and the slot. The result is kept because the fetch below must return exactly these bytes.
  const Bytes sealedNote = sealBox(padRecord(bytesOf(json::dump(NoteRecord{"n", "Ann", "hi", 2, "id"}.toJson()))),
                                   keys.message, slotAAD(boardID, slot));
  BoardAPI::putSlot(ann.store, board, slot, sealedNote);
  // Sends the tag from before the write. Had the write left the tag unchanged, this would come
  // back empty as "not modified" and the new slot would go unseen.
  auto withNote = BoardAPI::fetchBoard(ann.store, board, fetched->etag, 8);
  ASSERT_TRUE(withNote);
  EXPECT_NE(withNote->etag, fetched->etag);
  ASSERT_EQ(withNote->slots.size(), 1u);
  EXPECT_EQ(withNote->slots[0].slot, slot);
  EXPECT_EQ(withNote->slots[0].ciphertext, sealedNote);
  EXPECT_FALSE(BoardAPI::fetchBoard(ann.store, board, withNote->etag, 8));  // not modified
  // Unlike putSlot, which is handed ciphertext, this takes the plain record; what is fetched
  // afterwards has to be opened with the board's keys again.
  BoardAPI::putSettings(ann.store, board, SettingsRecord{"s", "Team two", {}, 3});
  auto renamed = BoardAPI::fetchBoard(ann.store, board, withNote->etag, 8);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(openSettingsRecord(*renamed->settings, keys)->name, "Team two");

  // Invite: the commitment, the redeem with Bo's key-agreement key, both lists, accept, Bo opens the keys.
  const InviteSecret secret = InviteSecret::derive(randomBytes(64));
  // Only the hash of the redeem value is given when the invite is made. The value itself is first
  // presented by Bo when he redeems.
  const auto invite = BoardAPI::createInvite(ann.store, board, sha256(secret.redeem));
  // One day is 86400 seconds; the margin of 120 allows for the time the request takes and for
  // rounding.
  EXPECT_NEAR(invite.expires.secondsSince(Date::now()), 86400, 120);
  // Bo sends only the public half. The private half stays in this variable, since openBoardKeys
  // needs it further down.
  const EcPrivateKey agreement = EcPrivateKey::generate(Curve::p521);
  BoardAPI::redeemInvite(bo.store, config, invite.invite, secret.redeem, agreement.publicKeyDER());
  // What Ann's list should report about Bo: his uuid and public key are compared below with the
  // values the server relayed.
  const auto boDevice = BoardAPI::deviceCredentials(bo.store, config, 8);

  const auto annLists = BoardAPI::fetchMyInvites(ann.store, config);
  ASSERT_EQ(annLists.sent.size(), 1u);
  const auto& sent = annLists.sent[0];
  EXPECT_EQ(sent.invite, invite.invite);
  EXPECT_EQ(sent.board, boardID);
  EXPECT_EQ(sent.state, "pending");
  ASSERT_TRUE(sent.receiver);
  EXPECT_EQ(sent.receiver->device, *boDevice.identity.uuid);
  EXPECT_EQ(sent.receiver->dpk, boDevice.publicKey);  // relayed byte for byte: the four words depend on it
  EXPECT_EQ(sent.receiver->x, agreement.publicKeyDER());
  // Ann computes the phrase from the relayed keys, Bo from his own. Equal phrases are how the two
  // can tell that neither key was exchanged on the way.
  EXPECT_EQ(secret.phrase(sent.receiver->dpk, sent.receiver->x),
            secret.phrase(boDevice.publicKey, agreement.publicKeyDER()));
  auto boLists = BoardAPI::fetchMyInvites(bo.store, config);
  ASSERT_EQ(boLists.received.size(), 1u);
  EXPECT_EQ(boLists.received[0].state, "pending");
  // Redeeming alone brings Bo no board keys; the sealed hand-over appears only after Ann accepts.
  EXPECT_FALSE(boLists.received[0].sealed);

  // Cy cannot redeem what Bo redeemed, nor with a wrong value.
  EXPECT_EQ(errorText([&] {
              BoardAPI::redeemInvite(cy.store, config, invite.invite, secret.redeem, agreement.publicKeyDER());
            }),
            notAvailable);
  // A second invite with the same commitment that nobody has redeemed, so the random 32 bytes are
  // the only reason left for the refusal.
  const auto other = BoardAPI::createInvite(ann.store, board, sha256(secret.redeem));
  EXPECT_EQ(errorText([&] {
              BoardAPI::redeemInvite(cy.store, config, other.invite, randomBytes(32), agreement.publicKeyDER());
            }),
            notAvailable);

  // The keys are sealed for Bo's key x together with the invite id and his device id. Opening them
  // takes the same two ids, which Bo supplies from his own side, not from Ann's list.
  const Bytes handOver = secret.sealBoardKeys(keys, sent.receiver->x, sent.invite, sent.receiver->device);
  BoardAPI::acceptInvite(ann.store, board, sent.invite, handOver);
  boLists = BoardAPI::fetchMyInvites(bo.store, config);
  ASSERT_EQ(boLists.received.size(), 1u);
  EXPECT_EQ(boLists.received[0].state, "accepted");
  ASSERT_TRUE(boLists.received[0].sealed);
  const BoardKeys boKeys = secret.openBoardKeys(*boLists.received[0].sealed, agreement, invite.invite,
                                                *boDevice.identity.uuid);
  // Built from the keys Bo opened rather than from Ann's, so the fetch that follows shows the
  // hand-over gave him working keys.
  const BoardConfig boBoard = boardRecord(config, boKeys, boardID);
  auto boFetch = BoardAPI::fetchBoard(bo.store, boBoard, std::nullopt, 8);
  ASSERT_TRUE(boFetch);
  EXPECT_EQ(boFetch->slots.size(), 1u);

  // Removes the finished invite from Bo's list but not his membership: he still fetches the board
  // after Ann has left.
  BoardAPI::deleteInvite(bo.store, config, invite.invite);
  EXPECT_TRUE(BoardAPI::fetchMyInvites(bo.store, config).received.empty());

  // Not a member, or another board's key: refused as a board, without registering again.
  const std::size_t before = registrations(server);
  // The two refusals cover opposite halves: Cy has the right board keys but is no member, while
  // Ann is a member but uses the wrong keys.
  EXPECT_EQ(errorText([&] { BoardAPI::fetchBoard(cy.store, board, std::nullopt, 8); }), notAvailable);
  const BoardConfig wrongKey = boardRecord(config, test::freshBoardKeys(), boardID);
  EXPECT_EQ(errorText([&] { BoardAPI::fetchBoard(ann.store, wrongKey, std::nullopt, 8); }), notAvailable);
  EXPECT_EQ(registrations(server), before);

  // Leaving: the board lives on with Bo, and is gone when the last member leaves.
  BoardAPI::leaveBoard(ann.store, board);
  EXPECT_EQ(errorText([&] { BoardAPI::fetchBoard(ann.store, board, std::nullopt, 8); }), notAvailable);
  // No tag is passed, so a value is expected here; an empty result would mean "not modified".
  EXPECT_TRUE(BoardAPI::fetchBoard(bo.store, boBoard, std::nullopt, 8));
  BoardAPI::leaveBoard(bo.store, boBoard);
  EXPECT_EQ(errorText([&] { BoardAPI::fetchBoard(bo.store, boBoard, std::nullopt, 8); }), notAvailable);
}

// An incomplete board record has to be caught locally, before anything goes out. No reply is
// queued for the loop's calls.
TEST(Endpoints, BoardsThatAreNotSetUpSendNothing) {
  ScriptedHttpServer server;
  const ServerConfig config{Uuid::random(), "", server.baseURL()};
  TemporaryFolder folder;
  SharedStore store(folder.path(), "test.group");
  store.saveServers({config});
  // Each record lacks one half: this one has a valid board id but no keys, the other has keys but
  // an id that is no uuid.
  BoardConfig noKeys;
  noKeys.boardID = "4f2a9c01-0000-4000-8000-00000000000a";
  noKeys.server = config.id;
  BoardConfig noBoardID = boardRecord(config, test::freshBoardKeys(), "no uuid");
  const std::string text = "This board is not set up on this device";
  for (const BoardConfig* board : {&noKeys, &noBoardID}) {
    EXPECT_EQ(errorText([&] { BoardAPI::putSlot(store, *board, Bytes(32, 1), Bytes(40, 2)); }), text);
    EXPECT_EQ(errorText([&] { BoardAPI::fetchBoard(store, *board, std::nullopt, 8); }), text);
    EXPECT_EQ(errorText([&] { BoardAPI::fetchApproved(store, *board); }), text);
    EXPECT_EQ(errorText([&] { BoardAPI::putSettings(store, *board, SettingsRecord{}); }), text);
    EXPECT_EQ(errorText([&] { BoardAPI::createInvite(store, *board, Bytes(32, 0)); }), text);
    EXPECT_EQ(errorText([&] { BoardAPI::acceptInvite(store, *board, "i", Bytes(316, 0)); }), text);
  }
  // Without a usable id, leaving returns quietly where the calls above throw.
  BoardAPI::leaveBoard(store, noBoardID);  // nothing to leave
  EXPECT_TRUE(server.requests().empty());  // not even a registration

  // Without keys but with a board id, leaving sends the device signature alone.
  test::registerDeviceAt(store, config.baseURL());
  server.enqueue({.status = 204});
  BoardAPI::leaveBoard(store, noKeys);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "DELETE");
  EXPECT_EQ(server.requests()[0].path, "/v2/boards/4f2a9c01-0000-4000-8000-00000000000a/membership");
  // The board signature needs the board's keys, which this record lacks, so the header is left out
  // rather than sent empty.
  EXPECT_FALSE(server.requests()[0].header("Vosperine-Board-Signature"));
}

// Answers read from a scripted server, with a device already registered there.
class ScriptedAnswers : public ::testing::Test {
 protected:
  // The initialisers rely on the declaration order of the members: config asks server for its
  // address and store needs the folder's path. The body can use keys because its default
  // initialiser has run by then.
  ScriptedAnswers() : config{Uuid::random(), "", server.baseURL()}, store(folder.path(), "test.group") {
    store.saveServers({config});
    test::registerDeviceAt(store, config.baseURL());
    board = boardRecord(config, keys, "4f2a9c01-0000-4000-8000-00000000000a");
  }
  // Queues a single reply, so each call under test needs its own answer() beforehand.
  void answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    server.enqueue({.status = status, .headers = std::move(headers), .body = std::move(body)});
  }

  ScriptedHttpServer server;
  ServerConfig config;
  TemporaryFolder folder;
  SharedStore store;
  BoardKeys keys = test::freshBoardKeys();
  BoardConfig board;
};

TEST_F(ScriptedAnswers, FetchBoard) {
  const std::string a = base64urlEncode(Bytes(32, 7)), b = base64urlEncode(Bytes(40, 8)), s = base64urlEncode(Bytes(30, 9));
  // Five entries, two of which survive. 32 bytes encode to 43 characters, so the text in a is
  // accepted both bare and with "=" added. "abc" decodes to too few bytes, the third entry has no
  // slot, and the last starts with "a ", whose space is outside the alphabet.
  answer(200, R"({"slots":[{"slot":")" + a + R"(","ct":")" + b + R"("},{"slot":"abc","ct":")" + b + R"("},{"ct":")" + b +
                  R"("},{"slot":")" + a + R"(=","ct":")" + b + R"("},{"slot":"a )" + a.substr(2) + R"(","ct":")" + b +
                  R"("}],"settings":")" + s + R"("})",
         {{"ETag", "\"v7\""}});
  // The quotes belong to the tag: it is sent and returned with them, exactly as in the HTTP
  // header.
  auto sealed = BoardAPI::fetchBoard(store, board, std::string("\"v6\""), 8);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->slots.size(), 2u);  // the plain and the padded slot text; the others are skipped
  EXPECT_EQ(sealed->settings, Bytes(30, 9));
  EXPECT_EQ(sealed->etag, "\"v7\"");
  EXPECT_EQ(server.requests().back().header("If-None-Match"), "\"v6\"");

  // An element that is no object discards the whole list, including the good entry before it,
  // whereas a malformed object above costs only itself. The board still counts as read.
  answer(200, R"({"slots":[{"slot":")" + a + R"(","ct":")" + b + R"("}, 5]})");
  sealed = BoardAPI::fetchBoard(store, board, std::nullopt, 8);
  EXPECT_TRUE(sealed && sealed->slots.empty() && !sealed->settings && !sealed->etag);
  EXPECT_FALSE(server.requests().back().header("If-None-Match"));

  answer(304, "");
  EXPECT_FALSE(BoardAPI::fetchBoard(store, board, std::string("x"), 8));
  // A 200 without a JSON object throws instead of returning an empty result, which would be taken
  // for "not modified".
  for (const char* body : {"[]", ""}) {
    answer(200, body);
    EXPECT_EQ(errorText([&] { BoardAPI::fetchBoard(store, board, std::nullopt, 8); }), "Unexpected reply: not a board");
  }
}

TEST_F(ScriptedAnswers, FetchApproved) {
  // Only true and the number 1 count as approved. Other values, a missing key and even an empty
  // body give false without an error, unlike fetchBoard, which throws on an empty body.
  const std::pair<const char*, bool> cases[] = {{R"({"approved":true})", true}, {R"({"approved":1})", true},
                                                {R"({"approved":false})", false}, {R"({"approved":"yes"})", false},
                                                {R"({"approved":2})", false}, {"{}", false}, {"", false}};
  for (auto [body, approved] : cases) {
    answer(200, body);
    EXPECT_EQ(BoardAPI::fetchApproved(store, board), approved) << body;
  }
}

TEST_F(ScriptedAnswers, CreateBoardAndInvite) {
  // The id is picked out of the surrounding text and lowercased.
  answer(201, R"({"board": "board B1C2D3E4-0000-4000-8000-0000000000AB"})");
  EXPECT_EQ(BoardAPI::createBoard(store, config, keys, SettingsRecord{}), "b1c2d3e4-0000-4000-8000-0000000000ab");
  const Json sent = json::parse(server.requests().back().body);
  EXPECT_EQ(base64urlDecode(sent["board_pk"].get<std::string>())->size(), 158u);
  // A valid uuid under another key does not count: only "board" is read.
  answer(201, R"({"id": "b1c2d3e4-0000-4000-8000-0000000000ab"})");
  EXPECT_EQ(errorText([&] { BoardAPI::createBoard(store, config, keys, SettingsRecord{}); }),
            "Unexpected reply: no board id in the answer");

  // Not an object, no key, a value that is no string, and a string without a uuid all end in the
  // same error.
  for (const char* body : {"[]", "{}", R"({"invite":5})", R"({"invite":"none"})"}) {
    answer(201, body);
    EXPECT_EQ(errorText([&] { BoardAPI::createInvite(store, board, Bytes(32, 0)); }),
              "Unexpected reply: no invite id in the answer");
  }
  // The expires text is pasted into the reply as raw JSON, so it carries its own quotes; the entry
  // without them is a JSON number.
  struct Expiry {
    std::string expires;
    std::optional<double> unixSeconds;  // nothing: one day from now
  };
  // 12:00 at +02:00 is 10:00 UTC, so the first two rows differ only by the quarter second. A
  // number or a date without a time is not read as an expiry, and the invite then falls back to
  // one day from now instead of failing.
  const Expiry expiries[] = {{R"("2026-12-18T10:00:00.250Z")", 1797588000.25},
                             {R"("2026-12-18T12:00:00+02:00")", 1797588000},
                             {"1797588000", std::nullopt},
                             {R"("2026-12-18")", std::nullopt}};
  for (const auto& e : expiries) {
    answer(201, R"({"invite":"x 0F6D3C2A-1B2C-4D3E-8F40-5A6B7C8D9E0F","expires":)" + e.expires + "}");
    const auto created = BoardAPI::createInvite(store, board, Bytes(32, 0));
    EXPECT_EQ(created.invite, "0f6d3c2a-1b2c-4d3e-8f40-5a6b7c8d9e0f");
    if (e.unixSeconds) {
      EXPECT_DOUBLE_EQ(created.expires.unixSeconds(), *e.unixSeconds) << e.expires;
    } else {
      EXPECT_NEAR(created.expires.secondsSince(Date::now()), 86400, 5) << e.expires;
    }
  }
}

TEST_F(ScriptedAnswers, InviteLists) {
  const std::string dpk = base64urlEncode(Bytes(91, 1)), x = base64urlEncode(Bytes(158, 2));
  // Of four sent entries three remain. The first is complete; the second has no uuid in its device
  // text and the third a key of 90 bytes instead of 91, so both stay but lose their receiver. The
  // fourth has no state and is dropped. The received entry stays without its undecodable sealed
  // part.
  answer(200, R"({"sent":[
      {"invite":"Inv-A","board":"Board-B","state":"pending",
       "receiver":{"device":"dev 3F2A9C01-1B2C-4D3E-8F40-5A6B7C8D9E0F","device_pk":")" + dpk + R"(","x":")" + x + R"("}},
      {"invite":"i2","board":"b","state":"pending","receiver":{"device":"d","device_pk":")" + dpk + R"(","x":")" + x + R"("}},
      {"invite":"i3","board":"b","state":"pending","receiver":{"device":"3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f",
       "device_pk":")" + base64urlEncode(Bytes(90, 1)) + R"(","x":")" + x + R"("}},
      {"invite":"i4","board":"b"}],
    "received":[{"invite":"R","board":"B","state":"accepted","sealed":"not base64!"}]})");
  const auto lists = BoardAPI::fetchMyInvites(store, config);
  ASSERT_EQ(lists.sent.size(), 3u);
  // Invite and board ids are lowercased but need not be uuids here, while the receiver's device id
  // is cut out as one.
  EXPECT_EQ(lists.sent[0].invite, "inv-a");
  EXPECT_EQ(lists.sent[0].board, "board-b");
  ASSERT_TRUE(lists.sent[0].receiver);
  EXPECT_EQ(lists.sent[0].receiver->device, "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f");
  EXPECT_FALSE(lists.sent[1].receiver);
  EXPECT_FALSE(lists.sent[2].receiver);
  ASSERT_EQ(lists.received.size(), 1u);
  EXPECT_EQ(lists.received[0].invite, "r");
  EXPECT_FALSE(lists.received[0].sealed);

  // As with slots, one element that is no object empties its list. The absent "received" simply
  // reads as empty.
  answer(200, R"({"sent":[{"invite":"i","board":"b","state":"pending"},"text"]})");
  const auto partial = BoardAPI::fetchMyInvites(store, config);
  EXPECT_TRUE(partial.sent.empty() && partial.received.empty());
  answer(200, "[]");
  EXPECT_EQ(errorText([&] { BoardAPI::fetchMyInvites(store, config); }), "Unexpected reply: not a list of invites");
}

// The server's plain form is read without a JSON document; every other form of the same board reads the same, and
// whatever the plain reading does not take goes through the general one.
TEST(DecodeSealedBoard, EveryFormOfABoardReadsTheSame) {
  const Bytes slotA(32, 7), slotB(32, 3), sealedA(40, 8), sealedB(300, 5), settings(30, 9);
  const std::string a = base64urlEncode(slotA), b = base64urlEncode(slotB), x = base64urlEncode(sealedA),
                    y = base64urlEncode(sealedB), s = base64urlEncode(settings);
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  // "\u0041" is an escaped "A", which only the general reading takes.
  auto escaped = [](const std::string& text) { return "\"\\u00" + lowercaseHex(bytesOf(text.substr(0, 1))) + text.substr(1) + "\""; };
  // The second entry puts "ct" before "slot", so these cases also show that key order within a
  // slot does not matter.
  const std::string twoSlots = R"([{"slot":)" + quoted(a) + R"(,"ct":)" + quoted(x) + R"(},{"ct":)" + quoted(y) +
                               R"(,"slot":)" + quoted(b) + "}]";
  struct Case {
    std::string body;
    std::vector<std::pair<Bytes, Bytes>> slots;
    // Empty both when the key is absent and when its value is null or does not decode.
    std::optional<Bytes> settings;
  };
  const std::vector<std::pair<Bytes, Bytes>> both{{slotA, sealedA}, {slotB, sealedB}};
  const Case cases[] = {
      {R"({"settings":)" + quoted(s) + R"(,"slots":)" + twoSlots + "}", both, settings},
      {" {\n\t\"slots\" : " + twoSlots + " ,\r\n \"settings\":" + quoted(s) + " } \n", both, settings},
      {R"({"slots":)" + twoSlots + "}", both, std::nullopt},
      {R"({"settings":)" + quoted(s) + "}", {}, settings},
      {"{}", {}, std::nullopt},
      {R"({"slots":[]})", {}, std::nullopt},
      {R"({"slots":[{}, {"slot":)" + quoted(a) + R"(}, {"ct":)" + quoted(x) + "}]}", {}, std::nullopt},
      // Slot texts that do not decode to 32 bytes, and ciphertexts that do not decode, leave their slot out.
      {R"({"slots":[{"slot":"abc","ct":)" + quoted(x) + R"(},{"slot":)" + quoted(a) + R"(,"ct":"a b"},{"slot":)" +
           quoted(b) + R"(,"ct":)" + quoted(y) + "}]}",
       {{slotB, sealedB}}, std::nullopt},
      {R"({"settings":"not base64!"})", {}, std::nullopt},
      // Forms only the general reading takes.
      {R"({"slots":[{"slot":)" + escaped(a) + R"(,"ct":)" + quoted(x) + R"(},{"ct":)" + quoted(y) + R"(,"slot":)" +
           quoted(b) + R"(}],"settings":)" + escaped(s) + "}",
       both, settings},
      {R"({"board":"4f2a9c01","slots":)" + twoSlots + R"(,"more":[1,{"a":null}],"settings":)" + quoted(s) + "}", both,
       settings},
      {R"({"slots":[{"slot":)" + quoted(a) + R"(,"ct":)" + quoted(x) + R"(,"note":"caf\u00e9"}]})", {{slotA, sealedA}},
       std::nullopt},
      {R"({"settings":"AAAA","settings":)" + quoted(s) + "}", {}, settings},  // the last of repeated keys counts
      {R"({"slots":[{"slot":"AAAA","slot":)" + quoted(a) + R"(,"ct":)" + quoted(x) + "}]}", {{slotA, sealedA}},
       std::nullopt},
      {R"({"slots":5,"settings":)" + quoted(s) + "}", {}, settings},
      {R"({"slots":[{"slot":)" + quoted(a) + R"(,"ct":)" + quoted(x) + "}, 5]}", {}, std::nullopt},
      {R"({"slots":[{"slot":)" + quoted(a) + R"(,"ct":5}],"settings":null})", {}, std::nullopt},
      {"\xEF\xBB\xBF{\"settings\":" + quoted(s) + "}", {}, settings},
  };
  for (const auto& c : cases) {
    const BoardAPI::SealedBoard sealed = BoardAPI::decodeSealedBoard(bytesOf(c.body));
    // Copied into plain pairs so that a single comparison covers the number of slots, their order
    // and both byte strings.
    std::vector<std::pair<Bytes, Bytes>> slots;
    for (const auto& slot : sealed.slots) slots.emplace_back(slot.slot, slot.ciphertext);
    EXPECT_EQ(slots, c.slots) << c.body;
    EXPECT_EQ(sealed.settings, c.settings) << c.body;
    // The tag comes from a response header, not from the body, so decoding alone leaves it empty.
    EXPECT_FALSE(sealed.etag) << c.body;
  }

  // Bodies that must throw rather than yield a partial board: empty, not an object, cut short,
  // followed by more text, with a trailing comma, a raw control character inside a string, a stray
  // byte after a value, and a hundred unclosed brackets.
  for (const std::string& body : std::vector<std::string>{"", "[]", "5", "{", R"({"slots":[]} x)", R"({"slots":[],})", "{\"settings\":\"\x01\"}",
                                 R"({"settings":"a")" + std::string("\xC3") + R"("})", std::string(100, '[')}) {
    EXPECT_EQ(errorText([&] { BoardAPI::decodeSealedBoard(bytesOf(body)); }), "Unexpected reply: not a board") << body;
  }
}
