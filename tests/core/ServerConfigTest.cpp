/*
 * Checks how server addresses are split, cleaned, judged and shown, and how the list of servers is
 * put together. The first tests work on text alone: splitUri takes an address apart, and
 * ServerConfig decides from an address whether it is valid, secure or local. The later ones use a
 * store in a temporary folder, where custom servers are saved and then merged with the built-in
 * ones or looked up by id. The last counts the boards that use a server.
 */
#include <gtest/gtest.h>

#include "core/ServerConfig.h"
#include "core/SharedStore.h"
#include "core/Uri.h"
#include "support/TemporaryFolder.h"

using namespace vosperine;

namespace {

// A config whose address is the only part that matters: the id is random and the name empty, so no
// test built on it may depend on either.
ServerConfig server(std::string url) { return ServerConfig{Uuid::random(), "", std::move(url)}; }

}  // namespace

TEST(Uri, SplitsComponentsAndRefusesWhatIsNoUri) {
  // The parts come back as written: the scheme keeps its capitals and the IPv6 host its brackets.
  // The port is the exception, being read as a number, so 08443 gives 8443.
  const auto full = splitUri("HTTPS://me@[fd00::1]:08443/p/q?x=1#frag");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scheme, "HTTPS");
  EXPECT_EQ(full->userInfo, "me");
  EXPECT_EQ(full->host, "[fd00::1]");
  EXPECT_EQ(full->port, 8443);
  EXPECT_EQ(full->path, "/p/q");
  EXPECT_EQ(full->query, "x=1");
  EXPECT_EQ(full->fragment, "frag");

  // A colon with no digits after it counts as no port, not as an error or as port 0.
  const auto bare = splitUri("https://host:");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "host");
  EXPECT_FALSE(bare->port);
  EXPECT_FALSE(bare->userInfo || bare->query || bare->fragment);

  const auto empty = splitUri("https://host?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");

  // Each text breaks one rule. 65536, for instance, is the first number above the 16-bit port
  // range, and the last address ends in the middle of a UTF-8 sequence.
  for (const char* bad : {"https://a b", "https://host:65536", "https://host:8x", "1http://host", "https://ho[st",
                          "https://host/%zz", "https://host#a#b", "https://host/\x7f", "https://h\xc3"}) {
    EXPECT_FALSE(splitUri(bad)) << bad;
  }
}

TEST(ServerConfig, BaseURLTrimsWhiteSpaceAndTrailingSlashes) {
  // White space has to go before the slashes: here "///" is followed by a newline and a tab, and
  // the slashes are at the end only once those are gone.
  EXPECT_EQ(server(" \n https://boards.example///\n\t").baseURL(), "https://boards.example");
  // Only the slashes at the end are dropped. The path "/v2" stays in the base address, and it is
  // what makes the server invalid.
  const ServerConfig withPath = server("https://boards.example/v2//");
  EXPECT_EQ(withPath.baseURL(), "https://boards.example/v2");
  EXPECT_FALSE(withPath.isValid());
}

TEST(ServerConfig, ValidAddresses) {
  struct Case {
    const char* url;
    bool valid;
  };
  const Case cases[] = {
      {"https://boards.example", true},
      {"https://boards.example/", true},
      {"https://boards.example:8443", true},
      {"https://b\u00fccher.example:8443", true},
      {"http://192.168.1.20:8080", true},
      {"http://[fd00::1]:8080", true},
      {"http://localhost:8080", true},
      {"HTTPS://boards.example", false},  // the scheme is compared exactly
      {"ftp://boards.example", false},
      {"https://", false},
      {"https://:8443", false},
      {"https://boards.example/v2", false},
      {"http://192.169.1.20", false},
      {"http://boards.example", false},
      {"boards.example", false},
      {"https://bad host", false},
      {"https://boards.example:99999", false},
      // Requests append their paths to the base address: none of these may reach it.
      {"https://user@boards.example", false},
      {"https://@boards.example", false},
      {"https://user:pw@boards.example", false},
      {"https://boards.example?x=1", false},
      {"https://boards.example?", false},
      {"https://boards.example#top", false},
      // Brackets hold an IPv6 address (a zone may follow it), nothing else.
      {"https://[2001:db8::1]:443", true},
      {"https://[::ffff:192.0.2.1]", true},
      {"http://[fe80::1%25eth0]:8080", true},
      {"https://[1:2:3:4:5:6:7:8]", true},
      {"https://[xyz]", false},
      {"https://[]", false},
      {"https://[200IIII1:db8::1]:443", false},
      {"http://[10.0.0.1]", false},
      {"http://[fd00::1::2]", false},
      {"https://[1:2:3:4:5:6:7:8:9]", false},
      {"https://[12345::1]", false},
      {"https://[::ffff:192.0.2.256]", false},
      {"https://[v1.fe80::a]", false},
      {"http://[fe80::1%25]", false},
      {"http://[fe80::1%eth0]", false},
      {"http://[fe80::1%25eth!0]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(server(c.url).isValid(), c.valid) << c.url;
}

TEST(ServerConfig, SecureAndDisplayHost) {
  struct Case {
    const char* url;
    bool secure;
    const char* shown;
  };
  // The host is shown with its port when one is given, and the "no TLS" note is added just for an
  // insecure address that has a host. Text without a host is shown as its trimmed base address: "
  // not an address " loses its outer spaces and nothing else.
  const Case cases[] = {
      {"http://192.168.1.20:8080", false, "192.168.1.20:8080 \u00b7 no TLS"},
      {"https://boards.example/", true, "boards.example"},
      {"https://[fd00::1]:8443", true, "[fd00::1]:8443"},
      {"HTTP://10.0.0.1", true, "10.0.0.1"},
      {" not an address ", true, "not an address"},
      {"localhost:8080", true, "localhost:8080"},  // a scheme "localhost" and no host
      {"http:", false, "http:"},                   // no host: the base address alone, nothing appended
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server(c.url).isSecure(), c.secure) << c.url;
    EXPECT_EQ(server(c.url).displayHost(), c.shown) << c.url;
  }
}

TEST(ServerConfig, LocalHosts) {
  for (const char* host : {"LOCALHOST", "[::1]", "printer.local", "Box.LOCAL", "10.1.2.3", "127.0.0.1", "169.254.10.1",
                           "172.16.0.1", "172.31.255.255", "192.168.0.1", "010.0.0.1", "fd00::1", "[fe80::1]",
                           "fe80::1%en0"})
    EXPECT_TRUE(isLocalHost(host)) << host;
  // Next to the neighbours of each range stand malformed hosts: too few or too many parts, a part
  // above 255, an empty part. These count as not local, and so does an IPv4 address mapped into
  // IPv6.
  for (const char* host : {"172.32.0.1", "172.15.0.1", "169.253.1.1", "11.0.0.1", "10.0.0", "10.0.0.256", "1.2.3.4.5",
                           "localhost.", "fec0::1", "::ffff:10.0.0.1", "10..0.1", "boards.example", "", "fd00x::1"})
    EXPECT_FALSE(isLocalHost(host)) << host;
}

TEST(ServerConfig, JsonFormNeedsAllThreeKeys) {
  const ServerConfig s{Uuid::random(), "Home", "http://10.0.0.2:8080"};
  EXPECT_EQ(ServerConfig::fromJson(s.toJson()), s);
  EXPECT_EQ(s.toJson()["id"], s.id.text());
  for (const char* key : {"id", "name", "url"}) {
    // A new copy for each key, so that exactly one key is missing in each round.
    Json j = s.toJson();
    j.erase(key);
    EXPECT_THROW(ServerConfig::fromJson(j), JsonDecodeError) << key;
  }
}

class ServerListTest : public ::testing::Test {
 protected:
  // Declared before the store because the store is built on its path; members are destroyed in
  // reverse order, so the folder also outlives the store.
  test::TemporaryFolder folder;
  SharedStore store{folder.path(), "test.group"};
};

TEST_F(ServerListTest, BuiltInsComeFirstAndTheSecondGivesWayToACustomServerOfTheSameAddress) {
  EXPECT_EQ(ServerConfig::allServers(store), ServerConfig::builtInServers());

  // The address equals the second server's but for a slash at the end, so the match has to be made
  // on the base address, not on the text as typed. The second server then leaves the list, and the
  // custom ones keep their saved order: default, other, mine.
  const ServerConfig mine{Uuid::random(), "Mine", ServerConfig::secondServer().baseURL() + "/"};
  const ServerConfig other{Uuid::random(), "Other", "https://other.example"};
  ASSERT_TRUE(store.saveServers({other, mine}));
  EXPECT_EQ(ServerConfig::allServers(store),
            (std::vector<ServerConfig>{ServerConfig::defaultServer(), other, mine}));
  // Being left out of the list does not make the second server unknown: its id still resolves, so
  // a board that refers to it keeps working.
  EXPECT_EQ(ServerConfig::resolveServer(ServerConfig::secondServerID, store), ServerConfig::secondServer());
  EXPECT_EQ(ServerConfig::resolveServer(mine.id, store), mine);
}

TEST_F(ServerListTest, StoredRecordsWithBuiltInIds) {
  // The two ids are treated differently. A stored record with the default server's id is ignored
  // in the list and in the lookup, so it cannot take the default's place; one with the alias id is
  // kept as a custom server and wins over the built-in alias.
  const ServerConfig fake{ServerConfig::defaultServerID, "Fake", "https://fake.example"};
  const ServerConfig alias{ServerConfig::defaultServerAliasID, "Alias", "https://alias.example"};
  ASSERT_TRUE(store.saveServers({fake, alias}));
  EXPECT_EQ(ServerConfig::allServers(store),
            (std::vector<ServerConfig>{ServerConfig::defaultServer(), ServerConfig::secondServer(), alias}));
  EXPECT_EQ(ServerConfig::resolveServer(ServerConfig::defaultServerID, store), ServerConfig::defaultServer());
  EXPECT_EQ(ServerConfig::resolveServer(ServerConfig::defaultServerAliasID, store), alias);
}

TEST_F(ServerListTest, ResolvingFallsBackToTheDefaultServer) {
  EXPECT_EQ(ServerConfig::resolveServer(std::nullopt, store), ServerConfig::defaultServer());
  EXPECT_EQ(ServerConfig::resolveServer(Uuid::random(), store), ServerConfig::defaultServer());
  // With nothing stored under the alias id the built-in alias answers. It is a config of its own,
  // but its address is the default server's.
  EXPECT_EQ(ServerConfig::resolveServer(ServerConfig::defaultServerAliasID, store), ServerConfig::defaultServerAlias());
  EXPECT_EQ(ServerConfig::defaultServerAlias().url, ServerConfig::defaultServer().url);

  // A custom list that does not decode leaves the built-ins.
  ASSERT_TRUE(store.sharedDefaults().setData("servers", bytesOf(R"([{"id":"x"}])")));
  EXPECT_EQ(ServerConfig::allServers(store), ServerConfig::builtInServers());
}

TEST(ServerConfig, BoardsOnServerCountsBoardsWithoutServerForTheDefault) {
  const Uuid custom = Uuid::random();
  // Two lists of server ids are counted together. The default gets 2, one from the entry without a
  // server and one from its own id; the custom id stands once in each list and gets 2 as well.
  const ServerUsage usage{{std::nullopt, ServerConfig::defaultServerID, custom}, {custom, ServerConfig::secondServerID}};
  EXPECT_EQ(boardsOnServer(ServerConfig::defaultServerID, usage), 2u);
  EXPECT_EQ(boardsOnServer(custom, usage), 2u);
  EXPECT_EQ(boardsOnServer(ServerConfig::secondServerID, usage), 1u);
  EXPECT_EQ(boardsOnServer(Uuid::random(), usage), 0u);
}
