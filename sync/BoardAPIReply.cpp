/*
 * Turns a server's answer into what callers work with: the JSON object in its body, if it holds
 * one, and the BackendError that sendSigned throws for a refused request.
 */
#include "core/Text.h"
#include "sync/BoardAPI.h"

namespace vosperine::BoardAPI {

std::optional<Json> Reply::jsonObject() const {
  if (data.empty()) return std::nullopt;
  try {
    Json parsed = json::parse(textOf(data));
    // Valid JSON that is no object, such as [1], ends as nullopt like a failed parse, so callers
    // need one check.
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

BackendError errorForReply(const Reply& reply) {
  std::string message;
  if (const auto object = reply.jsonObject()) {
    if (auto it = object->find("error"); it != object->end() && it->is_string()) message = it->get<std::string>();
  }
  switch (reply.status) {
    // The date goes along because signedCall and registerDevice learn the clock offset from it
    // before trying again.
    case 401: return BackendError::unauthorized(reply.date);
    case 404:
      return BackendError::refused(
          "This board isn't available \u2014 it may not be approved yet, or this device is not on it.");
    case 413: return BackendError::refused("That is too big for the server.");
    case 429: return BackendError::refused("The server is rate-limiting this device. Try again later.");
    case 507: return BackendError::refused("The server has no room to store this right now.");
    default: break;
  }
  // Status 500 with {"error":"full"} gives "The server refused (500): full"; without that text, up
  // to 200 characters of the body stand in.
  std::string reason = message;
  if (reason.empty()) reason = prefixCharacters(validUtf8(textOf(reply.data)), 200);
  if (reason.empty()) reason = "no reason given";
  return BackendError::refused("The server refused (" + std::to_string(reply.status) + "): " + reason);
}

std::string hexString(ByteView digest) { return lowercaseHex(digest); }

}  // namespace vosperine::BoardAPI
