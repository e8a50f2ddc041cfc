/*
 * Tests how the keys of a board are handed to a joining device, and the identity with which a
 * device signs. Both sides derive the same secret from the 64 bytes of an invite link; one seals
 * the keys to the joiner's public key, the other opens them with the matching private key. The
 * invite and device identifiers must be the same at both steps. A CryptoError carries a code for
 * input of the wrong form, and a PlatformCryptoError means that the cryptography itself refused.
 */
#include <gtest/gtest.h>

#include "support/TestBoards.h"

#include "core/Base64Url.h"
#include "core/CryptoError.h"
#include "core/DeviceIdentity.h"
#include "core/InviteSecret.h"
#include "core/RandomBytes.h"

using namespace vosperine;

namespace {

BoardKeys freshKeys() { return test::freshBoardKeys(); }

// Runs f and returns the code of the CryptoError it throws. Exceptions of other types are not
// caught here, so they end the test as a failure.
template <class F>
CryptoError::Code cryptoErrorOf(F f) {
  try {
    f();
  } catch (const CryptoError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no CryptoError";
  // Reached only after the failure is recorded; the function still needs a value to return, and no
  // test here expects this one.
  return CryptoError::Code::randomFailed;
}

// The two identifiers differ only in their first group.
constexpr const char* inviteID = "0f6d3c2a-1b2c-4d3e-8f40-5a6b7c8d9e0f";
constexpr const char* deviceID = "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f";

}  // namespace

TEST(InviteSecret, Derivation) {
  // One byte less and one more than the 64 that are required.
  EXPECT_EQ(cryptoErrorOf([] { InviteSecret::derive(Bytes(63, 1)); }), CryptoError::Code::badInvite);
  EXPECT_EQ(cryptoErrorOf([] { InviteSecret::derive(Bytes(65, 1)); }), CryptoError::Code::badInvite);
  const Bytes link = randomBytes(64);
  // The two sides of an invite derive on their own, so equal links must give equal secrets, with
  // nothing random added.
  const InviteSecret a = InviteSecret::derive(link), b = InviteSecret::derive(link);
  EXPECT_EQ(a.redeem, b.redeem);
  EXPECT_EQ(a.phraseKey, b.phraseKey);
  EXPECT_EQ(a.redeem.size(), 32u);
  EXPECT_EQ(a.phraseKey.size(), 64u);
  EXPECT_NE(InviteSecret::derive(randomBytes(64)).redeem, a.redeem);
}

TEST(InviteSecret, PhraseCoversBothKeysInOrder) {
  const InviteSecret secret = InviteSecret::derive(randomBytes(64));
  const Bytes device = EcPrivateKey::generate(Curve::p256).publicKeyDER();
  const Bytes agreement = EcPrivateKey::generate(Curve::p521).publicKeyDER();
  const std::string words = secret.phrase(device, agreement);
  EXPECT_EQ(words, InviteSecret::derive(secret.link).phrase(device, agreement));
  // The same two keys the other way round must give other words.
  EXPECT_NE(words, secret.phrase(agreement, device));
  Bytes changed = agreement;
  // Flips one bit inside the encoded key: the words have to depend on the bytes of the key, not
  // just on its start or length.
  changed[100] ^= 1;
  EXPECT_NE(words, secret.phrase(device, changed));
}

TEST(InviteSecret, HandOverRoundTripsOverManyKeys) {
  // Random keys vary in their leading zero bytes, and a scalar cut short would show only in some
  // of the rounds.
  for (int i = 0; i < 24; ++i) {
    const InviteSecret secret = InviteSecret::derive(randomBytes(64));
    const BoardKeys keys = freshKeys();
    const EcPrivateKey joiner = EcPrivateKey::generate(Curve::p521);
    const Bytes sealed = secret.sealBoardKeys(keys, joiner.publicKeyDER(), inviteID, deviceID);
    // The size is fixed: 158 bytes of public key and 12 further bytes leave 146, which is 64 for
    // symk, 66 for a P-521 scalar and 16 for the tag.
    ASSERT_EQ(sealed.size(), 316u);
    const BoardKeys opened = secret.openBoardKeys(sealed, joiner, inviteID, deviceID);
    EXPECT_EQ(opened.symk, keys.symk);
    EXPECT_EQ(opened.signing.rawScalar(), keys.signing.rawScalar());
    // Checks a derived key too, so that the opened keys are complete and ready for use.
    EXPECT_EQ(opened.message, keys.message);
  }
}

TEST(InviteSecret, HandOverRefusals) {
  const InviteSecret secret = InviteSecret::derive(randomBytes(64));
  const BoardKeys keys = freshKeys();
  const EcPrivateKey joiner = EcPrivateKey::generate(Curve::p521);
  const Bytes sealed = secret.sealBoardKeys(keys, joiner.publicKeyDER(), inviteID, deviceID);

  const Bytes again = secret.sealBoardKeys(keys, joiner.publicKeyDER(), inviteID, deviceID);
  // Sealing the same keys for the same device twice must differ in the leading public key and in
  // the 12 bytes after it, so neither is fixed by the input.
  EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + 158), Bytes(again.begin(), again.begin() + 158));
  EXPECT_NE(Bytes(sealed.begin() + 158, sealed.begin() + 170), Bytes(again.begin() + 158, again.begin() + 170));

  // The zeroed one has the right length but no public key in front, and gets the same code as a
  // wrong length.
  Bytes tooShort(sealed.begin(), sealed.end() - 1), tooLong = sealed, zeroedKey = sealed;
  tooLong.push_back(0);
  std::fill(zeroedKey.begin(), zeroedKey.begin() + 158, 0);
  for (const Bytes* bad : {&tooShort, &tooLong, &zeroedKey})
    EXPECT_EQ(cryptoErrorOf([&] { secret.openBoardKeys(*bad, joiner, inviteID, deviceID); }),
              CryptoError::Code::badInvite);

  // A well-formed UUID, so what fails is the match with the identifier used for sealing, not its
  // form.
  const std::string otherID = "00000000-0000-4000-8000-000000000000";
  EXPECT_THROW(secret.openBoardKeys(sealed, joiner, otherID, deviceID), PlatformCryptoError);
  EXPECT_THROW(secret.openBoardKeys(sealed, joiner, inviteID, otherID), PlatformCryptoError);
  EXPECT_THROW(InviteSecret::derive(randomBytes(64)).openBoardKeys(sealed, joiner, inviteID, deviceID),
               PlatformCryptoError);
  EXPECT_THROW(secret.openBoardKeys(sealed, EcPrivateKey::generate(Curve::p521), inviteID, deviceID),
               PlatformCryptoError);
  Bytes altered = sealed;
  // Byte 200 lies behind the first 170, in the encrypted part.
  altered[200] ^= 1;
  EXPECT_THROW(secret.openBoardKeys(altered, joiner, inviteID, deviceID), PlatformCryptoError);

  // First a valid key on the wrong curve, then 158 random bytes of the right length. Sealing
  // reports badKey where opening reports badInvite.
  const Bytes p256Key = EcPrivateKey::generate(Curve::p256).publicKeyDER();
  EXPECT_EQ(cryptoErrorOf([&] { secret.sealBoardKeys(keys, p256Key, inviteID, deviceID); }),
            CryptoError::Code::badKey);
  EXPECT_EQ(cryptoErrorOf([&] { secret.sealBoardKeys(keys, randomBytes(158), inviteID, deviceID); }),
            CryptoError::Code::badKey);
}

TEST(DeviceIdentity, CreateSignAndJson) {
  const DeviceIdentity identity = DeviceIdentity::create("https://example.org");
  EXPECT_FALSE(identity.uuid);
  EXPECT_FALSE(identity.enclave);
  // Before registration there is no uuid, and the JSON leaves the key out.
  EXPECT_FALSE(identity.toJson().contains("uuid"));
  EXPECT_EQ(base64urlDecode(identity.key)->size(), 32u);

  const auto signer = identity.signer();
  ASSERT_EQ(signer.publicKey.size(), 91u);
  const Bytes message = bytesOf("canonical");
  EXPECT_TRUE(EcPublicKey::fromDER(Curve::p256, signer.publicKey)->verify(message, signer.sign(message)));

  EXPECT_EQ(DeviceIdentity::fromJson(identity.toJson()), identity);
  DeviceIdentity registered = identity;
  registered.uuid = "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f";
  EXPECT_EQ(DeviceIdentity::fromJson(registered.toJson()), registered);
  // A software identity may be read without its key, which is then empty. Reading refuses one
  // marked as enclave, and the server is required.
  EXPECT_EQ(DeviceIdentity::fromJson(json::parse(R"({"server":"s","enclave":false})")).key, "");
  EXPECT_THROW(DeviceIdentity::fromJson(json::parse(R"({"server":"s","enclave":true})")), JsonDecodeError);
  EXPECT_THROW(DeviceIdentity::fromJson(json::parse(R"({"enclave":false,"key":"k"})")), JsonDecodeError);
}

TEST(DeviceIdentity, SignerRefusals) {
  DeviceIdentity identity = DeviceIdentity::create("https://example.org");
  // A blank is not base64url, so the text fails before any key is built.
  identity.key = "abc def";
  EXPECT_EQ(cryptoErrorOf([&] { identity.signer(); }), CryptoError::Code::badSecret);
  // This text decodes, but to 31 bytes where a P-256 scalar has 32, so the refusal is of the other
  // type.
  identity.key = base64urlEncode(randomBytes(31));
  EXPECT_THROW(identity.signer(), PlatformCryptoError);
}
