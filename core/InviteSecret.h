#pragma once
#include <string>
#include <string_view>

#include "core/BoardKeys.h"
#include "platform/Bytes.h"
#include "core/CryptoPrimitives.h"

namespace vosperine {

// The values both sides of an invitation derive from the link's 64-byte secret. Never stored.
struct InviteSecret {
  Bytes link;       // the link secret, 64 bytes
  Bytes redeem;     // 32 bytes the joiner shows the server; the inviter registered its SHA-256
  Bytes phraseKey;  // 64 bytes: key of the phrase and salt of the sealing key

  static constexpr std::size_t sealedHandOverSize = 316;

  // CryptoError::badInvite unless the link secret is 64 bytes.
  static InviteSecret derive(ByteView linkSecret);

  // The four words over the joiner's device key (P-256 SPKI) and key-agreement key (P-521 SPKI).
  std::string phrase(ByteView firstData, ByteView secondData) const;

  // Inviter: seals symk and the signing key's scalar for the joiner's key-agreement key (316 bytes).
  Bytes sealBoardKeys(const BoardKeys& keys, ByteView joinerAgreementKeyDER, std::string_view inviteID,
                      std::string_view joinerDeviceID) const;

  // Joiner: opens a hand-over sealed for its key-agreement key.
  BoardKeys openBoardKeys(ByteView sealed, const EcPrivateKey& joinerAgreementKey, std::string_view inviteID,
                          std::string_view joinerDeviceID) const;

  Bytes sealingKey(ByteView sharedSecret, ByteView ephemeralKeyDER, ByteView recipientKeyDER) const;
};

// Authenticated data of a sealed hand-over.
Bytes inviteAAD(std::string_view inviteID, std::string_view joinerDeviceID);

}  // namespace vosperine
