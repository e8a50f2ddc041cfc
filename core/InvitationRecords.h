#pragma once
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "core/Json.h"
#include "core/Uuid.h"

namespace vosperine {

// An invite this device made that has not ended; stored in the list "invites".
struct OpenInvite {
  std::string invite;  // the server's invite id
  Uuid board;          // the local id of the board it invites to
  std::string link;    // the 64-byte link secret in base64url (not the link itself)
  Date expires;        // when the server lets the invite lapse

  static OpenInvite fromJson(const Json& json);
  Json toJson() const;
  friend bool operator==(const OpenInvite&, const OpenInvite&) = default;
};

// A join this device started by redeeming a link; stored in the list "joins".
struct PendingJoin {
  std::string invite;  // the invite id from the link
  std::string board;   // the server's board id from the link
  Uuid server;         // the server the join runs on
  std::string link;    // the link secret in base64url
  // This device's P-521 key-agreement private key for the join (raw 66-byte scalar, base64url). Secret: the shared
  // store keeps it in the secret store, not in the JSON; empty when it is in neither.
  std::string x;
  std::string phrase;  // the invite's four words joined with "-"
  Date started;
  std::optional<std::string> problem;
  std::optional<std::string> author;

  // "x" may be missing (the shared store fills it in); every other key but "problem" and "author" is required.
  static PendingJoin fromJson(const Json& json);
  // Carries "x" when it is not empty; the shared store takes it out before the list is written.
  Json toJson() const;
  friend bool operator==(const PendingJoin&, const PendingJoin&) = default;
};

// A device that redeemed one of this device's open invites and waits to be let in. Kept in memory only.
struct InviteAsk {
  std::string invite;
  Uuid board;                  // the local board id, from the open invite
  std::string phrase;          // the four words this device computes for that device
  std::string receiverDevice;  // the joining device's id on the server
  Bytes x;                     // the joining device's P-521 key-agreement public key (SPKI DER)

  friend bool operator==(const InviteAsk&, const InviteAsk&) = default;
};

}  // namespace vosperine
