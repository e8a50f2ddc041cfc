// The server's pure checks: nonce form and freshness, key parsing, routes, dates, rate buckets.
#include <gtest/gtest.h>

#include <limits>

#include "core/Base64Url.h"
#include "core/RequestSigning.h"
#include "platform/InternetTime.h"
#include "server/HttpTime.h"
#include "server/RateLimiter.h"
#include "server/RequestAuth.h"
#include "server/Routes.h"
#include "server/Signatures.h"
#include "support/TestSigner.h"

using namespace vosperine;
using namespace vosperine::server;

namespace {
// Ends in "-" and "_", the two characters base64url has in place of "+" and "/", so the accepted
// cases below also prove that alphabet. The "_" leaves nonzero spare bits after 16 bytes, so a
// nonce check that insisted on canonical base64 would refuse these cases.
const std::string random22 = "AAAAAAAAAAAAAAAAAAAA-_";
}

TEST(Nonce, AcceptsOnlyTheExactForm) {
  // An empty `millis` means the nonce is refused, which keeps a refusal apart from the valid time
  // 0.
  struct Case {
    std::string nonce;
    std::optional<std::int64_t> millis;
  };
  // Both ends of the 64-bit range are accepted, and one past the maximum must be refused, not
  // wrapped round to a negative time. The cases ending in "=" and "+" first drop a character, so
  // their length stays right and only the wrong character can cause the refusal.
  const Case cases[] = {
      {"0." + random22, 0},
      {"1700000000123." + random22, 1700000000123},
      {"-5." + random22, -5},
      {"9223372036854775807." + random22, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808." + random22, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808." + random22, std::nullopt},  // does not fit
      {"99999999999999999999999." + random22, std::nullopt},
      {"01." + random22, std::nullopt},
      {"-0." + random22, 0},
      {"+1." + random22, std::nullopt},
      {"-." + random22, std::nullopt},
      {"." + random22, std::nullopt},
      {"1 ." + random22, std::nullopt},
      {"1." + random22.substr(1), std::nullopt},
      {"1." + random22 + "A", std::nullopt},
      {"1." + random22.substr(1) + "=", std::nullopt},
      {"1." + random22.substr(1) + "+", std::nullopt},
      {"1.2." + random22, std::nullopt},
      {"1" + random22, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nonceMillis(c.nonce), c.millis) << c.nonce;
}

// The window includes both its edges: 300,000 ms before or after `now` is fresh, one millisecond
// further is not.
TEST(Nonce, FreshnessIsSymmetricAndOverflowSafe) {
  constexpr std::int64_t now = 1'700'000'000'000, window = 300'000;
  EXPECT_TRUE(isFresh(now - window, now, window));
  EXPECT_TRUE(isFresh(now + window, now, window));
  EXPECT_FALSE(isFresh(now - window - 1, now, window));
  EXPECT_FALSE(isFresh(now + window + 1, now, window));
  // A plain signed subtraction would overflow here: `now` minus the smallest value is beyond the
  // 64-bit maximum, as is the largest value minus `-now` in the next check. Both must simply come
  // out as not fresh.
  EXPECT_FALSE(isFresh(std::numeric_limits<std::int64_t>::min(), now, window));
  EXPECT_FALSE(isFresh(std::numeric_limits<std::int64_t>::max(), -now, window));
}

// The lines are joined by newlines with none after the last. An empty body still gets its digest
// line, here the SHA-256 of no bytes, so the number of lines doesn't depend on the body. Client
// and server must build this text byte for byte alike or no signature verifies.
TEST(CanonicalString, SixLinesWithTheBodyDigest) {
  EXPECT_EQ(canonicalRequest("GET", "/v2/invites/me", "-", "1.x", {}),
            "vosperine-req/2\nGET\n/v2/invites/me\n-\n1.x\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PublicKeyCheck, TakesOnlyCompleteCanonicalKeysOfTheRightCurve) {
  const auto p256 = test::EcKey::p256().spki();
  const auto p521 = test::EcKey::p521().spki();
  // The byte offsets used further down hold only for this 91-byte layout: a 2-byte outer header,
  // 21 bytes of algorithm identifier, a 3-byte bit string header, the 0x04 point marker, then x
  // and y with 32 bytes each.
  ASSERT_EQ(p256.size(), 91u);
  ASSERT_EQ(p521.size(), 158u);
  EXPECT_TRUE(EcPublicKey::fromDER(Curve::p256, p256));
  EXPECT_TRUE(EcPublicKey::fromDER(Curve::p521, p521));
  EXPECT_FALSE(EcPublicKey::fromDER(Curve::p521, p256));
  EXPECT_FALSE(EcPublicKey::fromDER(Curve::p256, p521));

  Bytes trailing = p256;
  trailing.push_back(0);
  Bytes truncated(p256.begin(), p256.end() - 1);
  Bytes offCurve = p256;
  offCurve[offCurve.size() - 1] ^= 1;  // y no longer matches x
  Bytes badTag = p256;
  badTag[0] = 0x31;
  // A point in compressed form, padded with zeros to the expected size, is still refused.
  Bytes compressed = {0x30, 57};
  compressed.insert(compressed.end(), p256.begin() + 2, p256.begin() + 23);  // the algorithm identifier
  // The lengths have to agree for the point form to be the reason for refusal: 34 is the
  // unused-bits byte plus 33 bytes of point, and the outer 57 is 21 + 2 + 34. The marker is 0x02
  // or 0x03 after the lowest bit of y, the last bit of the uncompressed key.
  const std::uint8_t bitString[] = {0x03, 34, 0x00, static_cast<std::uint8_t>(0x02 | (p256.back() & 1))};
  compressed.insert(compressed.end(), std::begin(bitString), std::end(bitString));
  compressed.insert(compressed.end(), p256.begin() + 27, p256.begin() + 59);  // x
  compressed.resize(91, 0);
  // `Bytes(91, 0)` has the right size and no structure at all, so size alone must not let a key
  // through.
  for (const Bytes& bad : {trailing, truncated, offCurve, badTag, compressed, Bytes(91, 0)})
    EXPECT_FALSE(EcPublicKey::fromDER(Curve::p256, bad));
}

TEST(PublicKeyCheck, VerifiesDerSignaturesWithTheCurvesHash) {
  const auto device = test::EcKey::p256();
  const auto board = test::EcKey::p521();
  const Bytes message = bytesOf("the canonical string");
  const auto deviceKey = EcPublicKey::fromDER(Curve::p256, device.spki());
  const auto boardKey = EcPublicKey::fromDER(Curve::p521, board.spki());
  ASSERT_TRUE(deviceKey && boardKey);
  EXPECT_TRUE(deviceKey->verify(message, device.sign(message)));
  EXPECT_TRUE(boardKey->verify(message, board.sign(message)));
  EXPECT_FALSE(deviceKey->verify(bytesOf("another string"), device.sign(message)));
  // A fresh key on the same curve signs the same message, so only the key differs.
  EXPECT_FALSE(boardKey->verify(message, test::EcKey::p521().sign(message)));
  // An empty signature and 70 bytes that are no valid DER signature must give false, not an
  // exception.
  EXPECT_FALSE(deviceKey->verify(message, {}));
  EXPECT_FALSE(deviceKey->verify(message, Bytes(70, 0x30)));
}

// The default bound has to hold a P-256 and a P-521 key for each of 20,000 pairs. The rest uses a
// small cache to check the accounting exactly.
TEST(KeyCache, KeepsEveryKeyInUseUpToItsMemoryBound) {
  // A cache bounded at 4,096 keys made a server with 10,000 devices and their boards read keys on most requests.
  EXPECT_GE(KeyCache().capacityBytes(),
            20000 * (KeyCache::bytesPerKey(Curve::p256) + KeyCache::bytesPerKey(Curve::p521)));

  constexpr std::size_t count = 200;
  KeyCache cache(count * KeyCache::bytesPerKey(Curve::p256));
  std::vector<Bytes> keys;
  // Makes 201 keys for a cache with room for 200; the last is kept back to force a single
  // eviction.
  for (std::size_t i = 0; i <= count; ++i) keys.push_back(test::EcKey::p256().spki());
  for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(cache.key(keys[i], Curve::p256));
  EXPECT_EQ(cache.size(), count);
  EXPECT_EQ(cache.bytes(), count * KeyCache::bytesPerKey(Curve::p256));
  for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(cache.holds(keys[i], Curve::p256)) << i;
  // One more than fits: only the first one read goes.
  ASSERT_TRUE(cache.key(keys[count], Curve::p256));
  EXPECT_EQ(cache.size(), count);
  EXPECT_FALSE(cache.holds(keys[0], Curve::p256));
  EXPECT_TRUE(cache.holds(keys[1], Curve::p256));
  EXPECT_TRUE(cache.holds(keys[count], Curve::p256));
  // The same bytes read as the other curve are not a key, and are not kept.
  EXPECT_FALSE(cache.key(keys[1], Curve::p521));
  EXPECT_FALSE(cache.holds(keys[1], Curve::p521));
}

TEST(KeyCache, AtItsBoundDropsTheKeyUsedLongestAgo) {
  KeyCache cache(3 * KeyCache::bytesPerKey(Curve::p256));
  const Bytes a = test::EcKey::p256().spki(), b = test::EcKey::p256().spki(), c = test::EcKey::p256().spki(),
              d = test::EcKey::p256().spki();
  for (const Bytes* key : {&a, &b, &c}) ASSERT_TRUE(cache.key(*key, Curve::p256));
  ASSERT_TRUE(cache.key(a, Curve::p256));  // a used again: b is now the oldest
  ASSERT_TRUE(cache.key(d, Curve::p256));
  EXPECT_TRUE(cache.holds(a, Curve::p256));
  EXPECT_FALSE(cache.holds(b, Curve::p256));
  EXPECT_TRUE(cache.holds(c, Curve::p256));
  EXPECT_TRUE(cache.holds(d, Curve::p256));
  EXPECT_EQ(cache.size(), 3u);
  // A larger key pushes out as many of the oldest as it needs room for.
  EXPECT_TRUE(cache.key(test::EcKey::p521().spki(), Curve::p521));
  // The bound is in bytes, not keys. Ending with two keys means two P-256 keys went to admit one
  // P-521 key: it takes more room than one of them, but no more than two.
  EXPECT_LE(cache.bytes(), 3 * KeyCache::bytesPerKey(Curve::p256));
  EXPECT_EQ(cache.size(), 2u);
}

// A known path with the wrong method and an unknown path both give no route, so the table can
// expect `nullopt` for either.
TEST(Routes, MatchOnlyWellFormedTargets) {
  const std::string board = "0a0b0c0d-0000-4000-8000-00000000000f";
  // 32 bytes encode to 43 characters without padding. The slot cases below go one under, one over,
  // and stay at 43 with a character outside the alphabet.
  const std::string slot = base64urlEncode(Bytes(32, 7));
  struct Case {
    std::string method, target;
    std::optional<Endpoint> endpoint;
  };
  const Case cases[] = {
      {"POST", "/v2/devices", Endpoint::registerDevice},
      {"POST", "/v2/boards", Endpoint::createBoard},
      {"GET", "/v2/boards/" + board, Endpoint::fetchBoard},
      {"GET", "/v2/boards/" + board + "/approved", Endpoint::boardApproved},
      {"PUT", "/v2/boards/" + board + "/slots/" + slot, Endpoint::putSlot},
      {"PUT", "/v2/boards/" + board + "/settings", Endpoint::putSettings},
      {"DELETE", "/v2/boards/" + board + "/membership", Endpoint::leaveBoard},
      {"POST", "/v2/boards/" + board + "/invites", Endpoint::createInvite},
      {"POST", "/v2/invites/" + board + "/redeem", Endpoint::redeemInvite},
      {"GET", "/v2/invites/me", Endpoint::listInvites},
      {"POST", "/v2/invites/" + board + "/accept", Endpoint::acceptInvite},
      {"DELETE", "/v2/invites/" + board, Endpoint::deleteInvite},
      {"GET", "/v2/boards/" + board + "/", std::nullopt},
      {"GET", "/v2//boards/" + board, std::nullopt},
      {"GET", "/v2/boards/" + board + "?x=1", std::nullopt},
      {"GET", "/v2/boards/" + board.substr(1), std::nullopt},
      {"GET", "/v2/boards/%30a0b0c0d-0000-4000-8000-00000000000f", std::nullopt},
      {"PUT", "/v2/boards/" + board + "/slots/" + slot.substr(1), std::nullopt},
      {"PUT", "/v2/boards/" + board + "/slots/" + slot + "A", std::nullopt},
      {"PUT", "/v2/boards/" + board + "/slots/" + slot.substr(1) + "=", std::nullopt},
      {"PUT", "/v2/boards/" + board + "/slots/" + slot.substr(1) + "+", std::nullopt},
      {"GET", "/v2/invites/" + board, std::nullopt},
      {"DELETE", "/v2/invites/me", std::nullopt},
      {"GET", "/v1/invites/me", std::nullopt},
      {"GET", "/v2/devices", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto route = matchRoute(c.method, c.target);
    EXPECT_EQ(route ? std::optional(route->endpoint) : std::nullopt, c.endpoint) << c.method << " " << c.target;
  }
  // Upper-case hex digits are accepted but the route carries the id in lower case, so two
  // spellings can't pass for two boards.
  const auto upper = matchRoute("GET", "/v2/boards/0A0B0C0D-0000-4000-8000-00000000000F");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->board, board);
}

TEST(HttpTime, FixedEnglishForms) {
  // Both functions get the same second and must give it in UTC, whatever the machine's time zone.
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(internetDate(784111777), "1994-11-06T08:49:37Z");
}

TEST(RateLimiter, BurstThenRate) {
  // Two requests a second with a burst of three. The three at `start` use up the burst; 500 ms
  // later 0.5 × 2 = 1 has come back, so one request passes and the next is refused. Passing the
  // time in spares the test any sleeping.
  RateLimiter limiter(2, 3);
  const auto start = RateLimiter::Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", start));
  EXPECT_FALSE(limiter.allow("a", start));
  EXPECT_TRUE(limiter.allow("b", start));
  EXPECT_TRUE(limiter.allow("a", start + std::chrono::milliseconds(500)));
  EXPECT_FALSE(limiter.allow("a", start + std::chrono::milliseconds(500)));
  // A rate of 0 switches the limit off, even with a burst of 1.
  RateLimiter off(0, 1);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(off.allow("a"));
}

TEST(RateLimiter, ForgetsIdleKeysWhenFull) {
  // The third argument bounds the number of keys remembered, here two.
  RateLimiter limiter(1, 1, 2);
  const auto start = RateLimiter::Clock::now();
  EXPECT_TRUE(limiter.allow("a", start));
  EXPECT_TRUE(limiter.allow("b", start));
  // A new key is refused rather than put in place of a busy one, since a forgotten key would start
  // again with a full burst. After two seconds at one a second the others have refilled, so
  // forgetting them loses nothing and "c" gets in.
  EXPECT_FALSE(limiter.allow("c", start));  // both others are still busy
  EXPECT_TRUE(limiter.allow("c", start + std::chrono::seconds(2)));
}

TEST(RateLimiter, LookingAheadCountsNothing) {
  RateLimiter limiter(1, 2);
  const auto start = RateLimiter::Clock::now();
  // Five looks exceed the burst of two, so if looking ahead used anything up, the later ones would
  // fail.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.wouldAllow("a", start));
  EXPECT_TRUE(limiter.allow("a", start));
  EXPECT_TRUE(limiter.wouldAllow("a", start));
  EXPECT_TRUE(limiter.allow("a", start));
  EXPECT_FALSE(limiter.wouldAllow("a", start));
  EXPECT_TRUE(limiter.wouldAllow("a", start + std::chrono::seconds(1)));
  EXPECT_TRUE(RateLimiter(0, 1).wouldAllow("a"));
}
