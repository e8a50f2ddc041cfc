/*
 * Sends the invite requests of a board server and turns their answers into typed values. Each call
 * builds a path, and a JSON body where it has one, and hands both to signedCall. Creating and
 * accepting an invite first resolve the board through boardContext and pass its keys along;
 * redeeming, listing and deleting need just a server and pass no keys. Binary values travel as
 * base64url text inside the JSON. No state is kept between calls.
 */
#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/SharedStore.h"
#include "core/Text.h"
#include "sync/BoardAPI.h"

namespace vosperine::BoardAPI {
namespace {

std::optional<std::string> text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Bytes> decodedText(const Json& object, const char* key) {
  const auto value = text(object, key);
  if (!value) return std::nullopt;
  return base64urlDecode(*value);
}

// The counterpart of decodedText. Member names must differ, since a repeated name would overwrite
// the earlier value.
Bytes body(std::initializer_list<std::pair<const char*, ByteView>> members) {
  Json object = Json::object();
  for (const auto& [name, value] : members) object[name] = base64urlEncode(value);
  return bytesOf(json::dump(object));
}

// Every element must be an object, or the whole list counts as empty.
template <class T, class Parse>
std::vector<T> readList(const Json& object, const char* key, Parse parse) {
  std::vector<T> out;
  const auto it = object.find(key);
  // A missing key or a value that is not an array reads as an empty list, not as an error.
  if (it == object.end() || !it->is_array()) return out;
  if (!std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_object(); })) return out;
  // An object that the parser rejects is dropped alone: of three objects, one without "state", two
  // remain.
  for (const auto& element : *it)
    if (auto parsed = parse(element)) out.push_back(std::move(*parsed));
  return out;
}

}  // namespace

CreatedInvite createInvite(const SharedStore& store, const BoardConfig& board, ByteView commit) {
  // Held in a local because signedCall gets a pointer to its keys.
  const BoardContext context = boardContext(store, board);
  const Reply reply = signedCall(store, context.server, "POST", "/v2/boards/" + context.boardID + "/invites",
                                 body({{"commit", commit}}), &context.keys, {}, defaultTimeout);
  const auto object = reply.jsonObject();
  std::optional<std::string> invite;
  if (object)
    if (auto value = text(*object, "invite")) invite = boardUUID(*value);
  // Covers an answer that is no JSON object, one without a text "invite", and an id that boardUUID
  // rejects. The dereference of object below relies on this throw.
  if (!invite) throw BackendError::malformed("no invite id in the answer");
  std::optional<Date> expires;
  if (auto value = text(*object, "expires")) expires = parseInternetDate(*value);
  // A missing or unreadable expiry becomes 86400 seconds, 24 hours, from now.
  return CreatedInvite{*invite, expires.value_or(Date::now().addingSeconds(86400))};
}

void redeemInvite(const SharedStore& store, const ServerConfig& server, std::string_view invite, ByteView redeem,
                  ByteView x) {
  signedCall(store, server, "POST", "/v2/invites/" + std::string(invite) + "/redeem", body({{"redeem", redeem}, {"x", x}}),
             nullptr, {}, defaultTimeout);
}

std::optional<SentInvite> parseSentInvite(const Json& entry) {
  auto invite = text(entry, "invite"), board = text(entry, "board"), state = text(entry, "state");
  if (!invite || !board || !state) return std::nullopt;
  SentInvite sent{lowercased(*invite), lowercased(*board), *state, std::nullopt};
  // The receiver is set as a whole or not at all: the device id must parse, and the two decoded
  // values must be exactly 91 and 158 bytes. Otherwise the invite is still returned, without a
  // receiver.
  if (auto it = entry.find("receiver"); it != entry.end() && it->is_object()) {
    const auto device = text(*it, "device");
    const auto deviceID = device ? boardUUID(*device) : std::nullopt;
    if (deviceID) {
      auto dpk = decodedText(*it, "device_pk");
      if (dpk && dpk->size() == 91) {
        auto x = decodedText(*it, "x");
        if (x && x->size() == 158) sent.receiver = SentInvite::Receiver{*deviceID, std::move(*dpk), std::move(*x)};
      }
    }
  }
  return sent;
}

std::optional<ReceivedInvite> parseReceivedInvite(const Json& entry) {
  auto invite = text(entry, "invite"), board = text(entry, "board"), state = text(entry, "state");
  if (!invite || !board || !state) return std::nullopt;
  // "sealed" is optional: without it the entry stays in the list with that field empty.
  return ReceivedInvite{lowercased(*invite), lowercased(*board), *state, decodedText(entry, "sealed")};
}

MyInvites fetchMyInvites(const SharedStore& store, const ServerConfig& server) {
  const Reply reply = signedCall(store, server, "GET", "/v2/invites/me", std::nullopt, nullptr, {}, defaultTimeout);
  const auto object = reply.jsonObject();
  // Only an answer that is no object fails; an object lacking "sent" or "received" gives an empty
  // list for it.
  if (!object) throw BackendError::malformed("not a list of invites");
  return MyInvites{readList<SentInvite>(*object, "sent", parseSentInvite),
                   readList<ReceivedInvite>(*object, "received", parseReceivedInvite)};
}

void acceptInvite(const SharedStore& store, const BoardConfig& board, std::string_view invite, ByteView sealed) {
  const BoardContext context = boardContext(store, board);
  signedCall(store, context.server, "POST", "/v2/invites/" + std::string(invite) + "/accept", body({{"sealed", sealed}}),
             &context.keys, {}, defaultTimeout);
}

void deleteInvite(const SharedStore& store, const ServerConfig& server, std::string_view invite) {
  // The id enters the path as given; ids from fetchMyInvites were already lowercased by the
  // parsers.
  signedCall(store, server, "DELETE", "/v2/invites/" + std::string(invite), std::nullopt, nullptr, {}, defaultTimeout);
}

}  // namespace vosperine::BoardAPI
