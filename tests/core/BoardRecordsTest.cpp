/*
 * Tests the stored records of a board: the configuration with its display name, readiness, key
 * texts, muting and JSON form, the snapshot of its notes, and the default name of the user. The
 * tests share no mutable state; each builds its own records, changes a field or two and asks the
 * record what follows from that. Keys live in the configuration as two texts and come back as
 * usable keys on request, so several tests edit the texts directly and check what boardKeys()
 * makes of them. The last test reads the account and host of the machine it runs on and so
 * computes its expectation instead of naming one.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "support/TestBoards.h"

#include "core/Base64Url.h"
#include "core/BoardRecords.h"
#include "core/RandomBytes.h"
#include "core/Text.h"

using namespace vosperine;

namespace {

BoardKeys freshKeys() { return test::freshBoardKeys(); }

// A board that lacks nothing but name, author and approval; callers fill in what their case needs.
// The boardID is a lowercase UUID, as the readiness rules look for a UUID in that text.
BoardConfig boardWithKeys() {
  BoardConfig board;
  board.setKeys(freshKeys());
  board.boardID = "4f2a9c01-0000-4000-8000-00000000000a";
  return board;
}

}  // namespace

// The trimmed name wins; failing that, the first eight characters of the UUID found in boardID, in
// lowercase; failing that, the bare word. In the third row the blanks trim to nothing and "ID
// 4F2A9C01-..." yields "Board 4f2a9c01". The no-break space counts among the trimmed spaces.
TEST(BoardConfig, DisplayName) {
  struct Case {
    std::string name;
    std::optional<std::string> boardID;
    std::string shown;
  };
  const Case cases[] = {
      {"  Team  ", std::nullopt, "Team"},
      {"\tTeam\u00a0", std::nullopt, "Team"},
      {"   ", "ID 4F2A9C01-0000-4000-8000-00000000000A", "Board 4f2a9c01"},
      {"", std::nullopt, "Board"},
      {"", "no uuid here", "Board"},
      {"\n", std::nullopt, "\n"},  // only spaces and tabs are trimmed
  };
  for (const auto& c : cases) {
    BoardConfig board;
    board.name = c.name;
    board.boardID = c.boardID;
    EXPECT_EQ(board.displayName(), c.shown) << c.name;
  }
}

// Ready takes both keys, a UUID and an approval of true. Waiting takes the same keys and UUID with
// the approval absent or false, so a board without them is neither. Posting asks in addition for
// an author that is not blank, which is why the fourth row is ready but cannot post.
TEST(BoardConfig, ReadinessTable) {
  struct Case {
    bool keys;
    bool boardID;
    std::optional<bool> approved;
    std::string author;
    bool ready, waiting, canPost;
  };
  const Case cases[] = {
      {true, true, std::nullopt, "Ann", false, true, false},
      {true, true, false, "Ann", false, true, false},
      {true, true, true, "Ann", true, false, true},
      {true, true, true, "  ", true, false, false},
      {true, false, true, "Ann", false, false, false},
      {false, true, true, "Ann", false, false, false},
  };
  const BoardConfig keyed = boardWithKeys();
  for (const auto& c : cases) {
    // Each row starts from a fresh copy, so a key removed for one row is back for the next.
    BoardConfig board = keyed;
    // One missing key text is enough for the board to count as having no keys.
    if (!c.keys) board.symk.reset();
    // The text is present but holds no UUID: having some boardID does not suffice.
    if (!c.boardID) board.boardID = "not a uuid";
    board.approved = c.approved;
    board.author = c.author;
    EXPECT_EQ(board.isReady(), c.ready);
    EXPECT_EQ(board.isWaiting(), c.waiting);
    EXPECT_EQ(board.canPost(), c.canPost);
  }
}

TEST(BoardConfig, KeyTexts) {
  const BoardKeys keys = freshKeys();
  BoardConfig board;
  board.setKeys(keys);
  // These are the padding sign and the two symbols that the URL alphabet replaces, so their
  // absence shows unpadded base64url.
  for (const auto& text : {*board.symk, *board.boardKey})
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  const auto back = board.boardKeys();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->symk, keys.symk);
  EXPECT_EQ(back->signing.rawScalar(), keys.signing.rawScalar());

  // Standard Base64 with padding decodes too; white space inside does not.
  std::string standard = *board.symk;
  // The two swaps turn the URL alphabet into the standard one. The "==" added below fits just a
  // text whose length leaves two over a multiple of four, as 64 bytes do with their 86 characters.
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  BoardConfig other = board;
  other.symk = standard + "==";
  EXPECT_TRUE(other.boardKeys());
  other.symk = board.symk->substr(0, 10) + "\n" + board.symk->substr(10);
  EXPECT_FALSE(other.boardKeys());
  // 63 random bytes encode to a perfectly good text, so the refusal is about the length of the
  // key.
  other.symk = base64urlEncode(randomBytes(63));
  EXPECT_FALSE(other.boardKeys());
  // Starts again from good texts, otherwise the bad symk would hide whether boardKey is checked.
  other = board;
  other.boardKey = base64urlEncode(randomBytes(65));
  EXPECT_FALSE(other.boardKeys());
}

// Keys are derived once per key material: a board whose texts change (new keys under the same local id, one text
// replaced, a text that no longer decodes) gets the keys of its texts of the moment, never those derived before.
TEST(BoardConfig, KeysFollowTheKeyTextsOfTheMoment) {
  const BoardKeys first = freshKeys(), second = freshKeys();
  BoardConfig board;
  board.setKeys(first);
  // A copy taken before the second keys arrive; at the end it must still give the first ones.
  const BoardConfig withFirstKeys = board;
  // Derives the expected keys anew from symk and scalar. Comparing message and slotKey matters
  // because stale derived keys could sit beside a correct symk and signer.
  const auto sameKeys = [](const std::optional<BoardKeys>& keys, const Bytes& symk, const BoardKeys& signer) {
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->symk, symk);
    EXPECT_EQ(keys->signing.rawScalar(), signer.signing.rawScalar());
    const BoardKeys expected = BoardKeys::derive(symk, signer.signing.rawScalar());
    EXPECT_EQ(keys->message, expected.message);
    EXPECT_EQ(keys->slotKey, expected.slotKey);
  };
  // Asked twice, so that an answer kept from the first call is checked as well as the first one.
  for (int i = 0; i < 2; ++i) sameKeys(board.boardKeys(), first.symk, first);

  board.setKeys(second);
  for (int i = 0; i < 2; ++i) sameKeys(board.boardKeys(), second.symk, second);

  BoardConfig mixed = board;
  // The symk of the second keys with the signer of the first: keys looked up by one of the two
  // texts alone would come out wrong here.
  mixed.boardKey = withFirstKeys.boardKey;
  sameKeys(mixed.boardKeys(), second.symk, first);

  mixed.symk = "not base64url!";
  EXPECT_FALSE(mixed.boardKeys());
  mixed.symk.reset();
  EXPECT_FALSE(mixed.boardKeys());
  sameKeys(withFirstKeys.boardKeys(), first.symk, first);
}

// The muted list stays sorted and free of duplicates, does not take the board's own author, and
// becomes absent again, not empty, when its last name goes.
TEST(BoardConfig, Muting) {
  BoardConfig board;
  board.author = "Ann";
  board.setMuted("Ann", true);
  EXPECT_FALSE(board.muted);
  board.setMuted("bea", true);
  board.setMuted("Adam", true);
  board.setMuted("bea", true);
  EXPECT_EQ(board.muted, (std::vector<std::string>{"Adam", "bea"}));
  board.setMuted("A\u0301da", true);
  board.setMuted("\u00c1da", true);  // canonically equivalent: not a second entry
  // The names are "Adam", "bea" and the accented one. Compared unnormalised, "A" plus U+0301 would
  // sort before "bea"; as U+00C1 it comes last.
  EXPECT_EQ(board.muted->size(), 3u);
  EXPECT_TRUE(textEquals(board.muted->back(), "\u00c1da"));  // sorts after ASCII once normalised
  board.setMuted("\u00c1da", false);
  board.setMuted("bea", false);
  board.setMuted("Adam", false);
  EXPECT_FALSE(board.muted);
  EXPECT_FALSE(board.toJson().contains("muted"));

  // The second author is written with a combining accent and is muted further down in the composed
  // form, so the filter has to compare by equivalence, not by bytes.
  const std::vector<BoardNote> notes = {{"Ann", "a", Date(), {}, {}, {}}, {"e\u0301", "b", Date(), {}, {}, {}},
                                        {"Bo", "c", Date(), {}, {}, {}}};
  EXPECT_EQ(board.unmutedNotes(notes), notes);
  board.setMuted("\u00e9", true);
  const auto shown = board.unmutedNotes(notes);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].author, "Ann");
  EXPECT_EQ(shown[1].author, "Bo");
}

TEST(BoardConfig, JsonForm) {
  BoardConfig board = boardWithKeys();
  board.name = "Team";
  board.author = "Ann";
  board.server = Uuid::random();
  board.added = Date::fromReferenceSeconds(12.5);
  board.emoji = std::vector<std::string>{"\U0001F44D"};
  const Json j = board.toJson();
  // The identifier is written in its text() form and the date as a bare number of seconds since
  // the reference date.
  EXPECT_EQ(j["id"], board.id.text());
  EXPECT_EQ(j["added"], 12.5);
  EXPECT_EQ(BoardConfig::fromJson(j), board);

  Json lower = j;
  lower["id"] = board.id.lowercase();
  EXPECT_EQ(BoardConfig::fromJson(lower).id, board.id);
  Json noAuthor = j;
  noAuthor.erase("author");
  EXPECT_THROW(BoardConfig::fromJson(noAuthor), JsonDecodeError);
  // The least that can be read: id, name and author. A null counts as absent and an unknown key is
  // ignored.
  const auto minimal = BoardConfig::fromJson(json::parse(R"({"id":"4F2A9C01-0000-4000-8000-00000000000A",
      "name":"n","author":"a","muted":null,"extra":1})"));
  EXPECT_FALSE(minimal.muted || minimal.approved || minimal.added);
  Json wrongType = j;
  // An optional key may be missing, but a present one must have the right type; it is not quietly
  // dropped.
  wrongType["approved"] = "yes";
  EXPECT_THROW(BoardConfig::fromJson(wrongType), JsonDecodeError);
}

// Notes, live and problem must be present even when empty or false; board and syncedAt may be
// missing, as the JSON with just those three keys shows.
TEST(BoardSnapshot, JsonForm) {
  BoardSnapshot snapshot;
  EXPECT_EQ(BoardSnapshot::fromJson(snapshot.toJson()), snapshot);
  snapshot.board = Uuid::random();
  snapshot.syncedAt = Date::fromReferenceSeconds(3);
  snapshot.notes.push_back({"Ann", "hi", Date::fromReferenceSeconds(1), "slot", "id",
                            std::vector<BoardReaction>{{"\U0001F44D", {"Bo"}}}});
  EXPECT_EQ(BoardSnapshot::fromJson(snapshot.toJson()), snapshot);

  EXPECT_NO_THROW(BoardSnapshot::fromJson(json::parse(R"({"notes":[],"live":true,"problem":""})")));
  EXPECT_THROW(BoardSnapshot::fromJson(json::parse(R"({"notes":[],"problem":""})")), JsonDecodeError);
  EXPECT_THROW(BoardSnapshot::fromJson(json::parse(R"({"notes":[],"live":true})")), JsonDecodeError);
}

TEST(DefaultUserName, IsTheFullNameElseTheHostName) {
  const std::string name = defaultUserName();
  EXPECT_EQ(name.find('\0'), std::string::npos);
  // The account's comment field holds more than the name after a comma (room, phone): only the name is taken.
  EXPECT_EQ(name.find(','), std::string::npos);
  std::string fullName;
  // Both the account entry and its comment field may be null; the name then stays empty and the
  // host name is expected.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_gecos) fullName = entry->pw_gecos;
  // Without a comma, find gives npos and substr keeps the whole text.
  fullName = fullName.substr(0, fullName.find(','));
  char host[256] = {};
  // The zeroed array is passed one byte short, so a terminator remains even if the host name is
  // cut off.
  gethostname(host, sizeof host - 1);
  // Trimming just decides whether there is a name at all; a name that is not blank is expected
  // untrimmed.
  EXPECT_EQ(name, trimmedWhitespaceAndNewlines(fullName).empty() ? std::string(host) : fullName);
}
