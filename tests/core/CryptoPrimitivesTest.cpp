/*
 * Holds the cryptographic primitives to published known answers and to the properties their
 * callers rely on. Hashing, key derivation and authenticated encryption are compared with fixed
 * vectors, then the reusable key objects with the one-shot functions. The elliptic-curve tests
 * generate random keys, so they check sizes, round trips and relations instead of values. Failure
 * has two forms: opening a box or loading a private scalar throws PlatformCryptoError, while a
 * public key that does not parse comes back empty.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/CryptoError.h"
#include "core/CryptoPrimitives.h"
#include "support/Hex.h"

using namespace vosperine;
using vosperine::test::fromHex;
using vosperine::test::toHex;

TEST(CryptoPrimitives, HmacSha512KnownAnswers) {  // RFC 4231
  struct Case {
    Bytes key;
    Bytes data;
    std::string mac;
  };
  // The last key has 131 bytes, more than the 128-byte block of SHA-512, so HMAC hashes it first;
  // the three shorter keys do not take that path.
  const Case cases[] = {
      {Bytes(20, 0x0b), bytesOf("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
       "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(hmac(Digest::sha512, c.key, c.data)), c.mac);
}

TEST(CryptoPrimitives, HkdfKnownAnswers) {  // RFC 5869, cases 1 and 3 (the HKDF code is the same for every digest)
  const Bytes ikm(22, 0x0b);
  // Extract condenses the input into a key and expand stretches that key, so the second vector
  // also depends on the first step being right.
  const Bytes prk1 = hkdfExtract(Digest::sha256, fromHex("000102030405060708090a0b0c"), ikm);
  EXPECT_EQ(toHex(prk1), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes take two SHA-256 blocks, 32 bytes and then 10 of the next, which covers both the
  // chaining and the cut at the end.
  EXPECT_EQ(toHex(hkdfExpand(Digest::sha256, prk1, fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Salt and info are both empty here, and empty must be accepted for either.
  const Bytes prk3 = hkdfExtract(Digest::sha256, {}, ikm);
  EXPECT_EQ(toHex(prk3), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  EXPECT_EQ(toHex(hkdfExpand(Digest::sha256, prk3, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(CryptoPrimitives, ChaChaPolyKnownAnswer) {  // RFC 8439, 2.8.2
  const Bytes key = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = fromHex("070000004041424344454647");
  const Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = bytesOf(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  // The ciphertext is as long as the plaintext, 114 bytes, and the 16-byte tag follows it on the
  // last line. The nonce is not part of the result, so whoever opens the box must get it in some
  // other way.
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  const Bytes sealed = chachaPolySeal(key, nonce, aad, plaintext);
  EXPECT_EQ(toHex(sealed), expected);
  EXPECT_EQ(chachaPolyOpen(key, nonce, aad, sealed), plaintext);

  // One changed bit in the ciphertext, or other associated data with untouched ciphertext, must
  // make opening throw; no plaintext is handed out.
  Bytes altered = sealed;
  altered[0] ^= 1;
  EXPECT_THROW(chachaPolyOpen(key, nonce, aad, altered), PlatformCryptoError);
  EXPECT_THROW(chachaPolyOpen(key, nonce, bytesOf("other"), sealed), PlatformCryptoError);
}

TEST(CryptoPrimitives, KeysSetUpOnceServeManyMessages) {
  // One keyed hash for several messages gives each message's own HMAC, an empty key included.
  for (const Bytes& key : {Bytes(20, 0x0b), Bytes(131, 0xaa), Bytes{}}) {
    // One object serves the whole inner loop and is compared with the one-shot function, which
    // starts afresh each time. The 131-byte key brings in the hashed-key path.
    HmacKey mac(Digest::sha512, key);
    // The first message comes again at the end, so anything left over from the messages between
    // would show.
    for (const char* message : {"Hi There", "", "what do ya want for nothing?", "Hi There"})
      EXPECT_EQ(mac.mac(bytesOf(message)), hmac(Digest::sha512, key, bytesOf(message))) << message;
  }

  // One opener for several messages: each is authenticated on its own, and a failure leaves the next unharmed.
  const Bytes key(32, 0x42);
  struct Box {
    Bytes nonce, aad, plaintext, sealed;
  };
  std::vector<Box> boxes;
  // The plaintexts have 0, 40, 80 and 120 bytes: the first box is nothing but a tag, and the last
  // two go past one 64-byte cipher block. The nonces differ because the four boxes share a key,
  // and a nonce must not be used twice under one key.
  for (int i = 0; i < 4; ++i) {
    Box box{Bytes(chachaNonceSize, static_cast<std::uint8_t>(i)), bytesOf("aad " + std::to_string(i)),
            bytesOf(std::string(static_cast<std::size_t>(40 * i), 'x')), {}};
    box.sealed = chachaPolySeal(key, box.nonce, box.aad, box.plaintext);
    boxes.push_back(box);
  }
  ChaChaPolyOpener opener(key);
  for (const auto& box : boxes) {
    EXPECT_EQ(opener.open(box.nonce, box.aad, box.sealed), box.plaintext);
    Bytes altered = box.sealed;
    // The last byte belongs to the tag, so here the ciphertext is intact and the tag is wrong.
    altered.back() ^= 1;
    EXPECT_THROW(opener.open(box.nonce, box.aad, altered), PlatformCryptoError);
    EXPECT_THROW(opener.open(box.nonce, bytesOf("other"), box.sealed), PlatformCryptoError);
    // Takes the nonce of the next box: the index comes from the address of box within the vector,
    // so the loop variable has to stay a reference. For box 3, (3 + 1) % 4 gives box 0.
    EXPECT_THROW(opener.open(boxes[(&box - boxes.data() + 1) % boxes.size()].nonce, box.aad, box.sealed),
                 PlatformCryptoError);
  }
  // Going backwards after all those failures shows that the opener depends neither on the order of
  // the messages nor on an earlier refusal.
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
    EXPECT_EQ(opener.open(it->nonce, it->aad, it->sealed), it->plaintext);
  // The key must have 32 bytes, and the constructor checks that, not the first call of open.
  EXPECT_THROW(ChaChaPolyOpener(Bytes(31, 1)), PlatformCryptoError);
}

TEST(CryptoPrimitives, PrivateScalarsAreRejectedOutsideTheGroupOrder) {
  for (Curve curve : {Curve::p256, Curve::p521}) {
    const std::size_t size = scalarSize(curve);
    // Zero and all ones lie outside the range from 1 to the group order less one. The other two
    // have the wrong length; the shorter one would be in range as a number, so length is checked
    // by itself and nothing is padded.
    for (const Bytes& scalar : {Bytes(size, 0), Bytes(size, 0xff), Bytes(size - 1, 1), Bytes(size + 1, 1)}) {
      try {
        // Reaching the next line means that nothing was thrown, and that is the failure.
        EcPrivateKey::fromRawScalar(curve, scalar);
        ADD_FAILURE() << "accepted a scalar of " << scalar.size() << " bytes";
      } catch (const PlatformCryptoError& e) {
        EXPECT_EQ(e.code(), PlatformCryptoError::Code::keyRejected);
      }
    }
    // One is the smallest scalar allowed. It must come back at full width, its leading zero bytes
    // included.
    Bytes one(size, 0);
    one.back() = 1;
    EXPECT_EQ(EcPrivateKey::fromRawScalar(curve, one).rawScalar(), one);
  }
}

TEST(CryptoPrimitives, KeysRoundTripAtFullWidthAndSign) {
  bool sawShortMinimalEncoding = false;
  for (int i = 0; i < 64; ++i) {
    const EcPrivateKey key = EcPrivateKey::generate(Curve::p521);
    const Bytes scalar = key.rawScalar();
    ASSERT_EQ(scalar.size(), 66u);
    // 521 bits in 66 bytes leave a single bit for the first byte, so about half of the scalars
    // start with a zero byte. Those are the ones an encoding without leading zeros would shorten.
    sawShortMinimalEncoding |= scalar[0] == 0;
    const EcPrivateKey rebuilt = EcPrivateKey::fromRawScalar(Curve::p521, scalar);
    EXPECT_EQ(rebuilt.publicKeyDER(), key.publicKeyDER());
    EXPECT_EQ(key.publicKeyDER().size(), 158u);
  }
  // Makes sure the loop met the case it is there for; that 64 random keys all miss it has a chance
  // of about 1 in 2^64.
  EXPECT_TRUE(sawShortMinimalEncoding);

  for (Curve curve : {Curve::p256, Curve::p521}) {
    const EcPrivateKey key = EcPrivateKey::generate(curve);
    const Bytes message = bytesOf("message");
    const Bytes signature = key.sign(message);
    EXPECT_EQ(signature[0], 0x30);  // DER sequence
    EXPECT_TRUE(key.publicKey().verify(message, signature));
    EXPECT_FALSE(key.publicKey().verify(bytesOf("other"), signature));
  }
}

TEST(CryptoPrimitives, AKeySignsAgainAndAgainFromSeveralThreadsWithAFreshNonceEachTime) {
  for (Curve curve : {Curve::p256, Curve::p521}) {
    const EcPrivateKey key = EcPrivateKey::generate(curve);
    const EcPublicKey publicKey = key.publicKey();
    const Bytes message = bytesOf("GET /v2/boards");
    // Copies share the key and its kept signing contexts; the threads contend for them.
    constexpr int threads = 4, rounds = 8;
    // Each thread writes to its own inner list, so no lock is needed. The outer vector gets its
    // full size here and does not grow, which keeps the captured references valid.
    std::vector<std::vector<Bytes>> made(threads);
    std::vector<std::thread> signers;
    for (int t = 0; t < threads; ++t)
      signers.emplace_back([copy = key, &message, &out = made[static_cast<std::size_t>(t)]] {
        for (int i = 0; i < rounds; ++i) out.push_back(copy.sign(message));
      });
    // The lists may be read only after the joins, and a thread still joinable when destroyed would
    // end the program.
    for (auto& signer : signers) signer.join();
    std::set<Bytes> distinct;
    for (const auto& list : made) {
      for (const auto& signature : list) {
        EXPECT_TRUE(publicKey.verify(message, signature));
        // r (the first integer of the DER pair) comes from the nonce: a repeated one would give the key away.
        const std::size_t rLength = signature.at(signature[1] == 0x81 ? 4 : 3);
        const std::size_t rStart = signature[1] == 0x81 ? 5 : 4;
        distinct.insert(Bytes(signature.begin() + static_cast<std::ptrdiff_t>(rStart),
                              signature.begin() + static_cast<std::ptrdiff_t>(rStart + rLength)));
      }
    }
    // 4 threads with 8 rounds each must give 32 different values for each curve.
    EXPECT_EQ(distinct.size(), std::size_t(threads * rounds));
  }
}

TEST(CryptoPrimitives, PublicKeysParseStrictly) {
  const Bytes p256 = EcPrivateKey::generate(Curve::p256).publicKeyDER();
  const Bytes p521 = EcPrivateKey::generate(Curve::p521).publicKeyDER();
  EXPECT_EQ(p256.size(), 91u);
  EXPECT_TRUE(EcPublicKey::fromDER(Curve::p256, p256));
  EXPECT_TRUE(EcPublicKey::fromDER(Curve::p521, p521));
  EXPECT_FALSE(EcPublicKey::fromDER(Curve::p521, p256));  // wrong curve
  EXPECT_FALSE(EcPublicKey::fromDER(Curve::p256, p521));
  // The key in front of the extra byte is valid, so the parser has to insist on using up its whole
  // input.
  Bytes trailing = p256;
  trailing.push_back(0);
  EXPECT_FALSE(EcPublicKey::fromDER(Curve::p256, trailing));
  // The right length for P-521 but no DER structure, so a check of the size alone would let it
  // pass.
  EXPECT_FALSE(EcPublicKey::fromDER(Curve::p521, Bytes(158, 0x42)));
  Bytes offCurve = p256;
  // The last byte ends the y coordinate. At most two values of y fit a given x, so flipping the
  // lowest bit takes the point off the curve.
  offCurve.back() ^= 1;
  EXPECT_FALSE(EcPublicKey::fromDER(Curve::p256, offCurve));
}

TEST(CryptoPrimitives, CompactRepresentableKeysHaveTheSmallerY) {
  // An ordinary key has the smaller y about half of the time, so a single key would prove little;
  // 16 in a row happen by chance once in 65536.
  for (int i = 0; i < 16; ++i) {
    const Bytes der = EcPrivateKey::generateCompactRepresentable().publicKeyDER();
    // y is the last 32 bytes; p − y > y means y < p/2, i.e. the top bit of y is clear unless y is near p/2.
    const Bytes y(der.end() - 32, der.end());
    // This is (p − 1)/2 for P-256. Both arrays are big-endian and 32 bytes long, so comparing them
    // byte by byte compares the numbers.
    static const Bytes halfP = fromHex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff");
    EXPECT_TRUE(std::lexicographical_compare(y.begin(), y.end(), halfP.begin(), halfP.end()) || y == halfP);
  }
}

TEST(CryptoPrimitives, KeyAgreementIsSymmetricAndFullWidth) {
  const EcPrivateKey a = EcPrivateKey::generate(Curve::p521);
  const EcPrivateKey b = EcPrivateKey::generate(Curve::p521);
  const Bytes ab = a.sharedSecret(b.publicKey());
  // The secret keeps the full width of the field, 66 bytes; both sides must get the same number of
  // bytes whatever its value.
  EXPECT_EQ(ab.size(), 66u);
  EXPECT_EQ(ab, b.sharedSecret(a.publicKey()));
}
