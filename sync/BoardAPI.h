#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/BoardKeys.h"
#include "core/BoardRecords.h"
#include "core/DeviceIdentity.h"
#include "core/Json.h"
#include "core/SealedRecords.h"
#include "core/ServerConfig.h"
#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/InternetTime.h"
#include "sync/BackendError.h"

namespace vosperine {

class SharedStore;

// This device's identity on a server, with its public key and signing operation.
struct DeviceCredentials {
  DeviceIdentity identity;                 // uuid filled in
  Bytes publicKey;                         // P-256 SPKI DER
  std::function<Bytes(ByteView)> sign;     // ECDSA P-256 / SHA-256, DER
};

// The time stamp of requests and sealed records: the local clock plus the server's learnt offset, in milliseconds
// since 1970, rounded half away from zero.
std::int64_t correctedMillis(const SharedStore& store, const ServerConfig& server);

// The board server's client: every exchange with a server goes through this namespace.
namespace BoardAPI {

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr double defaultTimeout = 8;
struct Reply {
  long status = 0;
  Bytes data;
  std::optional<std::string> etag;
  std::optional<Date> date;

  // The body as a JSON object, or nothing (empty, not JSON, or another JSON value).
  std::optional<Json> jsonObject() const;
};

// The identity of this device on the server, made and registered on first use. A registered identity is only read;
// looking up one that is not, and making and registering it, holds the process-wide device lock and the container's
// registration lock throughout.
DeviceCredentials deviceCredentials(const SharedStore& store, const ServerConfig& server, double timeout);

// Registers the identity's key; returns the server's device id (a lowercase UUID).
std::string registerDevice(const SharedStore& store, const DeviceIdentity& identity, const ServerConfig& server,
                           double timeout);

// One signed exchange. Passes statuses 200-299 and 304. Sent again only when its first copy went out on a kept
// connection that closed without answering and the copy curl sent again is refused (401): the refusal may be of a
// nonce the first copy used, so a request that may be repeated (any but a post under a device id) goes once more with
// a new nonce; a post fails with io instead.
Reply sendSigned(const SharedStore& store, const ServerConfig& server, std::string_view method, std::string_view path,
                 const std::optional<Bytes>& body, double timeout, const std::optional<std::string>& deviceID,
                 const std::function<Bytes(ByteView)>& sign, const BoardKeys* boardKeys,
                 const ExtraHeaders& extraHeaders);

// The credentials, the exchange and the rule for a refused device (learn the clock, register again, send once more).
Reply signedCall(const SharedStore& store, const ServerConfig& server, std::string_view method, std::string_view path,
                 const std::optional<Bytes>& body, const BoardKeys* boardKeys, const ExtraHeaders& extraHeaders,
                 double timeout);
// A body made for each send, once the device's credentials are at hand: a record sealed in it takes the time of that
// send, so after a refusal that taught this device the server's clock (at the registration or at the request) the
// record goes out stamped with the corrected time, not with the clock that was refused.
using BodyMaker = std::function<Bytes()>;
Reply signedCall(const SharedStore& store, const ServerConfig& server, std::string_view method, std::string_view path,
                 const BodyMaker& body, const BoardKeys* boardKeys, const ExtraHeaders& extraHeaders, double timeout);

// The error for an answer whose status did not pass.
BackendError errorForReply(const Reply& reply);

// An HTTP date in the RFC 1123 form ("Sun, 06 Nov 1994 08:49:37 GMT"), or nothing for any other form.
using vosperine::parseHTTPDate;

// Lowercase hexadecimal, two digits per byte.
std::string hexString(ByteView digest);

// Board endpoints.

// What every call on an existing board needs: its server, keys and board id (lowercase UUID). notConfigured when the
// keys do not derive or the board id holds no UUID.
struct BoardContext {
  ServerConfig server;
  BoardKeys keys;
  std::string boardID;
};
BoardContext boardContext(const SharedStore& store, const BoardConfig& board);

// A board as the server returns it: sealed settings and the sealed slots in the answer's order.
struct SealedBoard {
  struct Slot {
    Bytes slot;  // 32 bytes
    Bytes ciphertext;
  };
  std::optional<Bytes> settings;
  std::vector<Slot> slots;
  std::optional<std::string> etag;
  std::optional<Date> date;  // the server's time of the answer (its Date header), when it gave one
};

// The sealed board of a reply's body (its entity tag is left empty); BackendError::malformed when the body is no
// JSON object.
SealedBoard decodeSealedBoard(ByteView body);

// Returns the server's board id.
std::string createBoard(const SharedStore& store, const ServerConfig& server, const BoardKeys& keys,
                        const SettingsRecord& settings);
// The same with the board's first settings made (and stamped) for each send.
using SettingsMaker = std::function<SettingsRecord()>;
std::string createBoard(const SharedStore& store, const ServerConfig& server, const BoardKeys& keys,
                        const SettingsMaker& settings);
bool fetchApproved(const SharedStore& store, const BoardConfig& board);
// Nothing when the server answers that the board is unchanged since the entity tag.
std::optional<SealedBoard> fetchBoard(const SharedStore& store, const BoardConfig& board,
                                      const std::optional<std::string>& etag, double timeout);
void putSlot(const SharedStore& store, const BoardConfig& board, ByteView slotID, ByteView sealed);
void putSettings(const SharedStore& store, const BoardConfig& board, const SettingsRecord& settings);
// The same three calls for a board whose context is already at hand, so that a slot operation derives the board's
// keys once.
std::optional<SealedBoard> fetchBoard(const SharedStore& store, const BoardContext& context,
                                      const std::optional<std::string>& etag, double timeout);
void putSlot(const SharedStore& store, const BoardContext& context, ByteView slotID, ByteView sealed);
void putSettings(const SharedStore& store, const BoardContext& context, const SettingsRecord& settings);
// Writes whose record is made (stamped and sealed) for each send.
void putSlot(const SharedStore& store, const BoardContext& context, ByteView slotID, const BodyMaker& sealed);
void putSettings(const SharedStore& store, const BoardContext& context, const SettingsMaker& settings);
// Does nothing for a board without a server board id.
void leaveBoard(const SharedStore& store, const BoardConfig& board);

// Invite endpoints.

struct CreatedInvite {
  std::string invite;  // lowercase UUID
  Date expires;
};

struct SentInvite {
  struct Receiver {
    std::string device;  // the joining device's id
    Bytes dpk;           // its P-256 signing key, SPKI DER (91 bytes)
    Bytes x;             // its P-521 key-agreement key, SPKI DER (158 bytes)
  };
  std::string invite;
  std::string board;
  std::string state;
  std::optional<Receiver> receiver;
};

struct ReceivedInvite {
  std::string invite;
  std::string board;
  std::string state;
  std::optional<Bytes> sealed;
};

struct MyInvites {
  std::vector<SentInvite> sent;
  std::vector<ReceivedInvite> received;
};

CreatedInvite createInvite(const SharedStore& store, const BoardConfig& board, ByteView commit);
void redeemInvite(const SharedStore& store, const ServerConfig& server, std::string_view invite, ByteView redeem,
                  ByteView x);
MyInvites fetchMyInvites(const SharedStore& store, const ServerConfig& server);
std::optional<SentInvite> parseSentInvite(const Json& entry);
std::optional<ReceivedInvite> parseReceivedInvite(const Json& entry);
void acceptInvite(const SharedStore& store, const BoardConfig& board, std::string_view invite, ByteView sealed);
void deleteInvite(const SharedStore& store, const ServerConfig& server, std::string_view invite);

// An RFC 3339 date-time, with or without fractional seconds; nothing for any other form.
using vosperine::parseInternetDate;

}  // namespace BoardAPI
}  // namespace vosperine
