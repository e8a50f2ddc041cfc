/*
 * Makes the signed board requests and decodes their answers, sealing settings before they go out.
 * Calls given a BoardConfig, apart from leaveBoard, first resolve it through boardContext into a
 * server, keys and a board id; the overloads taking a BoardContext skip that step. Request bodies
 * are handed to signedCall as functions, because it makes the body again when it repeats a call
 * after an unauthorized answer. Board replies go to a strict fast reader first, and to the general
 * JSON reading when that one declines.
 */
#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/PlainJson.h"
#include "core/SharedStore.h"
#include "sync/BoardAPI.h"

namespace vosperine::BoardAPI {
namespace {

// The padding goes on before sealing, so it lies inside the sealed box. Opening the box takes the
// same settingsAAD() value.
Bytes sealSettings(const SettingsRecord& settings, const BoardKeys& keys) {
  return sealBox(padRecord(bytesOf(json::dump(settings.toJson()))), keys.message, settingsAAD());
}

// A missing key, a value that is no string and text that does not decode all give nullopt, so a
// caller cannot tell them apart.
std::optional<Bytes> decodedText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return base64urlDecode(it->get_ref<const std::string&>());
}

// Reads a board reply in the plain form the server writes, without building a JSON document: one object whose keys
// are "slots" (a list of objects whose keys are "slot" and "ct") and "settings", each at most once, every value a
// string of printable ASCII without escapes, white space anywhere JSON allows it. For such text the result is the
// one the general reading below gives; anything else (other keys or values, escapes, repeated keys, malformed text)
// is left to that reading.
class PlainBoardReader : json::PlainCursor {
 public:
  explicit PlainBoardReader(std::string_view text) : PlainCursor(text) {}

  // Here nullopt says only that the text is not in the plain form, not that it is bad:
  // decodeSealedBoard then reads it again from the start. An empty object gives a board without
  // slots or settings.
  std::optional<SealedBoard> read() {
    SealedBoard sealed;
    bool haveSlots = false, haveSettings = false;
    skipSpace();
    if (!take('{')) return std::nullopt;
    skipSpace();
    if (!take('}')) {
      do {
        skipSpace();
        const auto key = plainString();
        if (!key || !separator()) return std::nullopt;
        // The two flags send a repeated key to the last branch, which gives the text up to the
        // general reading.
        if (*key == "slots" && !haveSlots) {
          haveSlots = true;
          if (!readSlots(sealed.slots)) return std::nullopt;
        } else if (*key == "settings" && !haveSettings) {
          haveSettings = true;
          const auto value = plainString();
          if (!value) return std::nullopt;
          // Settings that do not decode stay nullopt without ending the read, the same result
          // decodedText gives.
          sealed.settings = base64urlDecode(*value);
        } else {
          return std::nullopt;
        }
        skipSpace();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skipSpace();
    if (!atEnd()) return std::nullopt;
    return sealed;
  }

 private:
  bool readSlots(std::vector<SealedBoard::Slot>& slots) {
    if (!take('[')) return false;
    skipSpace();
    if (take(']')) return true;
    do {
      skipSpace();
      if (!take('{')) return false;
      std::optional<std::string_view> slot, ciphertext;
      skipSpace();
      if (!take('}')) {
        do {
          skipSpace();
          const auto key = plainString();
          if (!key || !separator()) return false;
          // Any key but "slot" is bound to ciphertext for the moment; the next check turns away
          // unknown keys and fields already set before anything is written.
          auto& field = *key == "slot" ? slot : ciphertext;
          if ((*key != "slot" && *key != "ct") || field) return false;
          field = plainString();
          if (!field) return false;
          skipSpace();
        } while (take(','));
        if (!take('}')) return false;
      }
      // An entry that lacks a field, does not decode or has an id of another length is dropped
      // alone: of three entries with ids of 32, 31 and 32 bytes, two remain.
      if (slot && ciphertext) {
        auto slotID = base64urlDecode(*slot);
        if (slotID && slotID->size() == 32) {
          if (auto sealed = base64urlDecode(*ciphertext)) slots.push_back({std::move(*slotID), std::move(*sealed)});
        }
      }
      skipSpace();
    } while (take(','));
    return take(']');
  }
};

}  // namespace

// Throws notConfigured before any request is made if the keys are missing or the id is not one
// boardUUID accepts. Callers put the resulting id straight into request paths.
BoardContext boardContext(const SharedStore& store, const BoardConfig& board) {
  auto keys = board.boardKeys();
  if (!keys) throw BackendError::notConfigured();
  auto boardID = boardUUID(board.boardID.value_or(""));
  if (!boardID) throw BackendError::notConfigured();
  return BoardContext{ServerConfig::resolveServer(board.server, store), std::move(*keys), std::move(*boardID)};
}

// Returns the same record each time the body is made. A record that must take a newly learnt clock
// needs the SettingsMaker overload.
std::string createBoard(const SharedStore& store, const ServerConfig& server, const BoardKeys& keys,
                        const SettingsRecord& settings) {
  return createBoard(store, server, keys, [&settings] { return settings; });
}

std::string createBoard(const SharedStore& store, const ServerConfig& server, const BoardKeys& keys,
                        const SettingsMaker& settings) {
  const std::string boardKey = base64urlEncode(keys.signing.publicKeyDER());
  // Runs once per attempt by signedCall, so settings() is called and sealed afresh for a repeat.
  // The board key does not change and is encoded once, outside.
  const auto body = [&] {
    const Json object{
        {"alg", "p521"}, {"board_pk", boardKey}, {"settings", base64urlEncode(sealSettings(settings(), keys))}};
    return bytesOf(json::dump(object));
  };
  const Reply reply = signedCall(store, server, "POST", "/v2/boards", body, &keys, {}, defaultTimeout);
  if (const auto object = reply.jsonObject()) {
    if (auto it = object->find("board"); it != object->end() && it->is_string())
      if (auto id = boardUUID(it->get<std::string>())) return *id;
  }
  throw BackendError::malformed("no board id in the answer");
}

// An answer without a usable "approved" value counts as not approved, whereas a refused request
// throws, so false does not cover failures.
bool fetchApproved(const SharedStore& store, const BoardConfig& board) {
  const BoardContext context = boardContext(store, board);
  const Reply reply = signedCall(store, context.server, "GET", "/v2/boards/" + context.boardID + "/approved",
                                 std::nullopt, &context.keys, {}, defaultTimeout);
  const auto object = reply.jsonObject();
  if (!object) return false;
  const auto it = object->find("approved");
  if (it == object->end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // A number 1 or 0 stands for true or false, as some JSON encoders write booleans.
  if (it->is_number_integer() || it->is_number_unsigned()) {
    const auto n = it->get<std::int64_t>();
    // Only 1 means approved: 0, 2 and -1 all give false.
    return n == 1;
  }
  if (it->is_number_float()) return it->get<double>() == 1.0;
  return false;
}

std::optional<SealedBoard> fetchBoard(const SharedStore& store, const BoardConfig& board,
                                      const std::optional<std::string>& etag, double timeout) {
  return fetchBoard(store, boardContext(store, board), etag, timeout);
}

// A nullopt result means status 304: the board the caller holds under this etag is unchanged.
// sendSigned lets 304 through as a success for this. Without an etag the request is unconditional.
std::optional<SealedBoard> fetchBoard(const SharedStore& store, const BoardContext& context,
                                      const std::optional<std::string>& etag, double timeout) {
  ExtraHeaders headers;
  if (etag) headers.emplace_back("If-None-Match", *etag);
  const Reply reply =
      signedCall(store, context.server, "GET", "/v2/boards/" + context.boardID, std::nullopt, &context.keys, headers, timeout);
  if (reply.status == 304) return std::nullopt;
  SealedBoard sealed = decodeSealedBoard(reply.data);
  // The decoder sees only the body, so what came in the headers is added here; the etag is what a
  // later call passes back.
  sealed.etag = reply.etag;
  sealed.date = reply.date;
  return sealed;
}

SealedBoard decodeSealedBoard(ByteView body) {
  if (auto sealed = PlainBoardReader(textView(body)).read()) return std::move(*sealed);
  Reply reply;
  // The body is copied into a Reply just to reuse jsonObject; text in the plain form has returned
  // above without this copy.
  reply.data.assign(body.begin(), body.end());
  const auto object = reply.jsonObject();
  if (!object) throw BackendError::malformed("not a board");

  SealedBoard sealed;
  if (auto slots = object->find("slots"); slots != object->end() && slots->is_array()) {
    // One element that is no object, as in [{...}, 7], discards the whole list, while an object
    // with bad fields loses only its own slot. The settings are read either way.
    const bool allObjects = std::all_of(slots->begin(), slots->end(), [](const Json& e) { return e.is_object(); });
    if (allObjects) {
      for (const auto& element : *slots) {
        auto slot = decodedText(element, "slot");
        auto ciphertext = decodedText(element, "ct");
        if (slot && ciphertext && slot->size() == 32)
          sealed.slots.push_back({std::move(*slot), std::move(*ciphertext)});
      }
    }
  }
  sealed.settings = decodedText(*object, "settings");
  return sealed;
}

void putSlot(const SharedStore& store, const BoardConfig& board, ByteView slotID, ByteView sealed) {
  putSlot(store, boardContext(store, board), slotID, sealed);
}

void putSlot(const SharedStore& store, const BoardContext& context, ByteView slotID, ByteView sealed) {
  // The view is copied into new bytes each time a body is made, so the caller's bytes must stay in
  // place until the call returns.
  putSlot(store, context, slotID, [sealed] { return Bytes(sealed.begin(), sealed.end()); });
}

// The sealed function may run twice, the second time after signedCall has learnt the clock and
// renewed the registration, so it must be able to make its bytes again.
void putSlot(const SharedStore& store, const BoardContext& context, ByteView slotID, const BodyMaker& sealed) {
  const auto body = [&] { return bytesOf(json::dump(Json{{"ct", base64urlEncode(sealed())}})); };
  // The base64url alphabet has no slash or plus sign, so the slot id fits into the path as one
  // segment without escaping.
  signedCall(store, context.server, "PUT", "/v2/boards/" + context.boardID + "/slots/" + base64urlEncode(slotID), body,
             &context.keys, {}, defaultTimeout);
}

void putSettings(const SharedStore& store, const BoardConfig& board, const SettingsRecord& settings) {
  putSettings(store, boardContext(store, board), settings);
}

void putSettings(const SharedStore& store, const BoardContext& context, const SettingsRecord& settings) {
  putSettings(store, context, [&settings] { return settings; });
}

// The settings function is called inside the body, as in createBoard, so a repeat seals a new
// record under the board's message key.
void putSettings(const SharedStore& store, const BoardContext& context, const SettingsMaker& settings) {
  const auto body = [&] {
    return bytesOf(json::dump(Json{{"settings", base64urlEncode(sealSettings(settings(), context.keys))}}));
  };
  signedCall(store, context.server, "PUT", "/v2/boards/" + context.boardID + "/settings", body, &context.keys, {},
             defaultTimeout);
}

// Does not use boardContext, which would throw for a board whose keys are missing; leaving needs
// just the id. Without a valid id no request can be formed, and the call returns quietly.
void leaveBoard(const SharedStore& store, const BoardConfig& board) {
  const auto boardID = boardUUID(board.boardID.value_or(""));
  if (!boardID) return;
  // Null board keys leave out the board signature, so the device's own signature alone vouches for
  // this request.
  signedCall(store, ServerConfig::resolveServer(board.server, store), "DELETE", "/v2/boards/" + *boardID + "/membership",
             std::nullopt, nullptr, {}, defaultTimeout);
}

}  // namespace vosperine::BoardAPI
