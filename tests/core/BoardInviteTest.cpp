/*
 * Checks invitations to a board as links, and the JSON forms of the records kept about them. An
 * invite is written after the "#" as items joined by "&": b for the board, i for the invite, l for
 * the secret and, if there is one, s for the server. parseURL judges the form of the link and
 * parseText first trims pasted text, while parseFragment takes the items alone. The helpers
 * invite() and items() describe the same invitation, so the result of one can be checked against
 * the other.
 */
#include <gtest/gtest.h>

#include "core/Base64Url.h"
#include "core/BoardInvite.h"
#include "core/InvitationRecords.h"
#include "vosperine/BuildConfig.h"

using namespace vosperine;

namespace {

const std::string board = "123e4567-e89b-12d3-a456-426614174000";
const std::string inviteID = "0a0b0c0d-0000-4000-8000-00000000000f";

// A fixed pattern, so that separate calls give equal bytes; the cast wraps at 256, making the
// first bytes 251, 2 and 9. Only the default size of 64 makes a valid invite.
Bytes secret(std::size_t size = 64) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 251);
  return bytes;
}

BoardInvite invite(std::optional<ServerConfig> server = std::nullopt) {
  return BoardInvite{board, inviteID, secret(), std::move(server)};
}

// `extra` is appended as it stands, so the caller supplies its "&" and any escapes.
std::string items(const std::string& extra = "") {
  return "b=" + board + "&i=" + inviteID + "&l=" + base64urlEncode(secret()) + extra;
}

}  // namespace

TEST(BoardInvite, RoundTripWithoutServer) {
  const auto url = invite().url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "vosperine://join#" + items());
  EXPECT_EQ(BoardInvite::parseURL(*url), invite());
}

TEST(BoardInvite, RoundTripThroughACustomServerWithPortAndNonAsciiHost) {
  // The blanks around the address and its closing slash are there on purpose: neither reaches the
  // link.
  const ServerConfig server{Uuid::random(), "Books", " https://b\u00fccher.example:8443/ "};
  const auto url = invite(server).url();
  ASSERT_TRUE(url);
  // The address is escaped as the item's value, and the escapes once more for the fragment.
  EXPECT_EQ(*url, "vosperine://join#" + items("&s=https%253A%252F%252Fb%C3%BCcher%252Eexample%253A8443"));
  EXPECT_EQ(invite(server).fragment(), items("&s=https%3A%2F%2Fb\u00fccher%2Eexample%3A8443"));

  const auto parsed = BoardInvite::parseURL(*url);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->server);
  EXPECT_EQ(parsed->server->url, "https://b\u00fccher.example:8443");
  // Only the address travels in the link. The name "Books" is lost and the parsed server gets an
  // id of its own.
  EXPECT_EQ(parsed->server->name, "");
  EXPECT_NE(parsed->server->id, server.id);
  EXPECT_NE(*parsed, invite(server));  // the parsed server is a new record
  EXPECT_EQ(parsed->link, secret());
}

TEST(BoardInvite, IncompleteInvitesHaveNoLink) {
  // Each of the two has a single fault, a secret one byte short or a board that is no UUID, and
  // either is enough to withhold the link.
  BoardInvite shortSecret = invite();
  shortSecret.link = secret(63);
  BoardInvite noBoard = invite();
  noBoard.board = "board";
  for (const auto& i : {shortSecret, noBoard}) {
    EXPECT_FALSE(i.isComplete());
    EXPECT_FALSE(i.url());
  }
}

TEST(BoardInvite, FragmentVariations) {
  const std::string b = "b=" + board, i = "i=" + inviteID, l = "l=" + base64urlEncode(secret());
  std::string standardBase64 = base64urlEncode(secret());
  // Rewrites the secret in the standard base64 alphabet, which the parser takes as well. The "=="
  // added in the case below is its proper padding: 64 bytes are 21 groups of three and one byte
  // over.
  for (char& c : standardBase64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  struct Case {
    std::string fragment;
    bool parses;
  };
  // Items may come in any order, with names in either case and unknown ones between them. An id
  // may be in capitals and angle brackets and still comes out in lower case, as the comparison
  // with `board` below requires. The secret must decode to exactly 64 bytes, so both 63 and 65 are
  // refused.
  const Case cases[] = {
      {l + "&" + i + "&" + b, true},
      {"B=" + board + "&I=" + inviteID + "&L=" + base64urlEncode(secret()), true},
      {b + "&x=1&" + i + "&" + l + "&&", true},
      {"b=nothing&" + b + "&" + i + "&" + l, true},  // the later item wins
      {"==" + b + "&" + i + "&" + l, true},          // leading "=" signs are skipped
      {"b=<" + std::string("123E4567-E89B-12D3-A456-426614174000") + ">&" + i + "&" + l, true},
      {b + "&" + i + "&l=" + standardBase64 + "==", true},
      {b + "&" + i + "&" + l + "&s=", true},      // empty: no server
      {b + "&" + i + "&" + l + "&s", true},       // a name alone is ignored
      {b + "&" + i + "&l=" + base64urlEncode(secret(63)), false},
      {b + "&" + i + "&l=" + base64urlEncode(secret(65)), false},
      {b + "&" + i + "&l=not base64!", false},
      {b + "&" + board + "&" + i, false},
      {b + "&" + l, false},
      {i + "&" + l, false},
      {b + "&i=no-uuid&" + l, false},
  };
  for (const auto& c : cases) {
    const auto parsed = BoardInvite::parseFragment(c.fragment);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.fragment;
    if (parsed && c.parses) {
      EXPECT_EQ(parsed->board, board);
      EXPECT_EQ(parsed->invite, inviteID);
      EXPECT_FALSE(parsed->server);
    }
  }
}

TEST(BoardInvite, ServerItems) {
  struct Case {
    const char* value;  // as it stands in the once-decoded fragment
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"boards.example:8443", "https://boards.example:8443"},
      {"https%3A%2F%2Fboards.example%2F%2F", "https://boards.example"},
      {"%20%09https://boards.example%09", "https://boards.example"},
      {"http%3A%2F%2F192.168.1.9%3A8080", "http://192.168.1.9:8080"},
      {"http://boards.example", std::nullopt},
      {"https://boards.example/path", std::nullopt},
      {"https://me@boards.example", std::nullopt},
      {"https://boards.example?q=1", std::nullopt},
      {"%20%20%20", std::nullopt},
      {"https://boards.example%0A", "https://boards.example\n"},  // the line break stays (the base address drops it)
      {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443"},
      {"http%3A%2F%2F%5Bfd00%3A%3A1%5D%3A8080", "http://[fd00::1]:8080"},
      {"https://[xyz]", std::nullopt},
      {"https://[]", std::nullopt},
      {"https://[200IIII1:db8::1]:443", std::nullopt},
      {"http://[10.0.0.1]", std::nullopt},  // no IPv6 address, so no local host either
      {"[10.0.0.1]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = BoardInvite::parseFragment(items(std::string("&s=") + c.value));
    EXPECT_EQ(parsed.has_value(), c.url.has_value()) << c.value;
    if (parsed && c.url) {
      ASSERT_TRUE(parsed->server);
      EXPECT_EQ(parsed->server->url, *c.url);
    }
  }
}

TEST(BoardInvite, LinkForms) {
  const std::string web = buildconfig::webHost;
  struct Case {
    std::string link;
    bool parses;
  };
  // For the app's own scheme, what stands between "//" and "#" does not matter, but the scheme
  // must be in lower case. A web link needs https, the configured host and a path under /b or
  // /board. Items after "?" are not read, and a broken escape such as "%zz" refuses the link even
  // though the items before it are complete.
  const Case cases[] = {
      {"vosperine://join#" + items(), true},
      {"vosperine://setup#" + items(), true},
      {"vosperine://b/anything?x=1#" + items(), true},
      {"https://" + web + "/b#" + items(), true},
      {"https://" + web + "/board/x#" + items(), true},
      {"https://" + web + "/join#" + items(), false},
      {"https://elsewhere.example/b#" + items(), false},
      {"http://" + web + "/b#" + items(), false},
      {"VOSPERINE://join#" + items(), false},
      {"vosperine://join", false},
      {"vosperine://join?" + items(), false},
      {"vosperine://join#" + items() + "%zz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BoardInvite::parseURL(c.link).has_value(), c.parses) << c.link;

  // Only blanks around the link are forgiven; one inside it makes the text no invite.
  EXPECT_EQ(BoardInvite::parseText(" \n\tvosperine://join#" + items() + " \r\n"), invite());
  EXPECT_FALSE(BoardInvite::parseText("vosperine://join #" + items()));
}

TEST(BoardInvite, OldLinks) {
  // An old link has a k item and no l item, and uses the app's scheme in lower case; a web link
  // never counts as one.
  EXPECT_TRUE(BoardInvite::isOldLink("  vosperine://join#b=x&k=abc\n"));
  EXPECT_FALSE(BoardInvite::isOldLink("vosperine://join#b=x&k=abc&l=def"));
  EXPECT_FALSE(BoardInvite::isOldLink("Vosperine://join#k=abc"));
  EXPECT_FALSE(BoardInvite::isOldLink("https://" + std::string(buildconfig::webHost) + "/b#k=abc"));
}

TEST(InvitationRecords, JsonForms) {
  const OpenInvite open{inviteID, *Uuid::parse(board), base64urlEncode(secret()), Date::fromReferenceSeconds(7.5)};
  EXPECT_EQ(OpenInvite::fromJson(open.toJson()), open);
  // The board is held as a Uuid here and is written in capitals, whereas links carry it in lower
  // case.
  EXPECT_EQ(open.toJson()["board"], "123E4567-E89B-12D3-A456-426614174000");
  // Takes the members out one at a time, so each is shown to be required by itself.
  for (const char* key : {"invite", "board", "link", "expires"}) {
    Json j = open.toJson();
    j.erase(key);
    EXPECT_THROW(OpenInvite::fromJson(j), JsonDecodeError) << key;
  }

  PendingJoin join{inviteID, board, ServerConfig::defaultServerID, base64urlEncode(secret()), "eA", "a-b-c-d",
                   Date::fromReferenceSeconds(1), std::nullopt, "Ann"};
  EXPECT_EQ(PendingJoin::fromJson(join.toJson()), join);
  const Json j = join.toJson();
  // An unset optional is left out of the JSON, not written as null.
  EXPECT_FALSE(j.contains("problem"));
  EXPECT_EQ(j["author"], "Ann");
  for (const char* key : {"invite", "board", "server", "link", "phrase", "started"}) {
    Json missing = j;
    missing.erase(key);
    EXPECT_THROW(PendingJoin::fromJson(missing), JsonDecodeError) << key;
  }
  // Unlike the six members above, a missing x is accepted and reads as empty text.
  Json withoutKey = j;
  withoutKey.erase("x");
  EXPECT_EQ(PendingJoin::fromJson(withoutKey).x, "");
}
