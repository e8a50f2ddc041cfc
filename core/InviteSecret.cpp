/*
 * Derives the invitation's values from the link secret and uses them to hand the board keys over
 * under encryption. The inviter makes a one-time P-521 key, agrees a shared secret with the
 * joiner's key and mixes in phraseKey; the joiner repeats this from the public key at the front of
 * the message. Both sides must pass the same invite id and device id, or opening fails.
 */
#include "core/InviteSecret.h"

#include "core/CryptoError.h"
#include "core/ProtocolConstants.h"
#include "core/RandomBytes.h"

namespace vosperine {

InviteSecret InviteSecret::derive(ByteView linkSecret) {
  if (linkSecret.size() != 64) throw CryptoError::badInvite();
  Bytes prk = hkdfExtract(Digest::sha512, bytesOf(protocol::inviteSalt), linkSecret);
  // The two labels keep the outputs independent, so redeem can be shown to the server without
  // giving away phraseKey.
  InviteSecret secret{Bytes(linkSecret.begin(), linkSecret.end()),
                      hkdfExpand(Digest::sha512, prk, bytesOf(protocol::redeemInfoLabel), 32),
                      hkdfExpand(Digest::sha512, prk, bytesOf(protocol::phraseKeyInfoLabel), 64)};
  wipe(prk);
  return secret;
}

// The inputs are joined without a separator, so their order counts: swapped arguments give another
// phrase.
std::string InviteSecret::phrase(ByteView firstData, ByteView secondData) const {
  Bytes message = bytesOf(protocol::phraseMACLabel);
  append(message, firstData);
  append(message, secondData);
  return phraseWords(hmac(Digest::sha512, phraseKey, message));
}

Bytes inviteAAD(std::string_view inviteID, std::string_view joinerDeviceID) {
  Bytes aad = bytesOf(protocol::handOverAADLabel);
  append(aad, inviteID);
  aad.push_back(':');
  append(aad, joinerDeviceID);
  return aad;
}

// With phraseKey as the salt, the key agreement alone does not give the key; the info ties it to
// this pair of public keys, ephemeral first on both sides.
Bytes InviteSecret::sealingKey(ByteView sharedSecret, ByteView ephemeralKeyDER, ByteView recipientKeyDER) const {
  Bytes info = bytesOf(protocol::handOverInfoLabel);
  append(info, ephemeralKeyDER);
  append(info, recipientKeyDER);
  Bytes prk = hkdfExtract(Digest::sha512, phraseKey, sharedSecret);
  Bytes key = hkdfExpand(Digest::sha512, prk, info, 32);
  wipe(prk);
  return key;
}

Bytes InviteSecret::sealBoardKeys(const BoardKeys& keys, ByteView joinerAgreementKeyDER, std::string_view inviteID,
                                  std::string_view joinerDeviceID) const {
  const auto joinerKey = EcPublicKey::fromDER(Curve::p521, joinerAgreementKeyDER);
  if (!joinerKey) throw CryptoError::badKey();
  const EcPrivateKey ephemeral = EcPrivateKey::generate(Curve::p521);
  const Bytes ephemeralDER = ephemeral.publicKeyDER();
  Bytes shared = ephemeral.sharedSecret(*joinerKey);
  Bytes key = sealingKey(shared, ephemeralDER, joinerAgreementKeyDER);
  wipe(shared);

  const Bytes nonce = randomBytes(chachaNonceSize);
  Bytes plaintext = keys.symk;
  append(plaintext, keys.signing.rawScalar());
  const Bytes sealed = chachaPolySeal(key, nonce, inviteAAD(inviteID, joinerDeviceID), plaintext);
  wipe(plaintext);
  wipe(key);

  Bytes out = ephemeralDER;
  append(out, nonce);
  append(out, sealed);
  // 158 bytes of key, 12 of nonce, 130 of plaintext and 16 of tag make 316.
  if (out.size() != sealedHandOverSize) throw PlatformCryptoError::operationFailed();
  return out;
}

BoardKeys InviteSecret::openBoardKeys(ByteView sealed, const EcPrivateKey& joinerAgreementKey,
                                      std::string_view inviteID, std::string_view joinerDeviceID) const {
  if (sealed.size() != sealedHandOverSize) throw CryptoError::badInvite();
  const ByteView ephemeralDER = sealed.first(158);
  const ByteView nonce = sealed.subspan(158, chachaNonceSize);
  const ByteView ciphertextAndTag = sealed.subspan(158 + chachaNonceSize);
  const auto ephemeral = EcPublicKey::fromDER(Curve::p521, ephemeralDER);
  if (!ephemeral) throw CryptoError::badInvite();
  Bytes shared = joinerAgreementKey.sharedSecret(*ephemeral);
  Bytes key = sealingKey(shared, ephemeralDER, joinerAgreementKey.publicKeyDER());
  wipe(shared);
  Bytes plaintext = chachaPolyOpen(key, nonce, inviteAAD(inviteID, joinerDeviceID), ciphertextAndTag);
  wipe(key);
  // 64 bytes of symk and the 66-byte P-521 scalar.
  if (plaintext.size() != 130) {
    wipe(plaintext);
    throw CryptoError::badInvite();
  }
  const ByteView opened(plaintext);
  BoardKeys keys = BoardKeys::derive(opened.first(64), opened.subspan(64));
  wipe(plaintext);
  return keys;
}

}  // namespace vosperine
