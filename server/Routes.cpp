/*
 * Finds the endpoint for a request by cutting the path after "/v2/" at its slashes and comparing
 * the number of parts, the fixed words and the method. The parts are views into the target; ids
 * and slots are checked and converted into values of their own before they go into the Route. A
 * failure of any kind gives the same empty result, so a caller cannot tell a wrong method from an
 * unknown path. The two functions at the end sort endpoints by what else the request needs.
 */
#include "server/Routes.h"

#include <vector>

#include "core/Base64Url.h"
#include "core/Uuid.h"

namespace vosperine::server {
namespace {

std::optional<std::string> idParameter(std::string_view text) {
  const auto uuid = Uuid::parse(text);
  if (!uuid) return std::nullopt;
  return uuid->lowercase();
}

std::optional<Bytes> slotParameter(std::string_view text) {
  // 43 characters of 6 bits carry 258 bits, just enough for 32 bytes (256 bits); the decoded size
  // is still checked below.
  if (text.size() != 43) return std::nullopt;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  auto bytes = base64urlDecode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<Route> matchRoute(std::string_view method, std::string_view target) {
  constexpr std::string_view prefix = "/v2/";
  if (!target.starts_with(prefix)) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = target.substr(prefix.size());
  // "boards/x/" becomes "boards", "x" and an empty part, which is refused below. At least one part
  // is stored even when nothing follows the prefix, so parts[0] exists.
  while (true) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (auto part : parts)
    if (part.empty()) return std::nullopt;

  // A query is not cut off: "devices?x=1" stays one part and equals no fixed word.
  const auto n = parts.size();
  if (parts[0] == "devices" && n == 1 && method == "POST") return Route{Endpoint::registerDevice, {}, {}, {}};
  if (parts[0] == "boards") {
    if (n == 1) return method == "POST" ? std::optional(Route{Endpoint::createBoard, {}, {}, {}}) : std::nullopt;
    // The case of one part has returned above, so parts[1] exists here.
    auto board = idParameter(parts[1]);
    if (!board) return std::nullopt;
    if (n == 2 && method == "GET") return Route{Endpoint::fetchBoard, *board, {}, {}};
    if (n == 3 && parts[2] == "approved" && method == "GET") return Route{Endpoint::boardApproved, *board, {}, {}};
    if (n == 3 && parts[2] == "settings" && method == "PUT") return Route{Endpoint::putSettings, *board, {}, {}};
    if (n == 3 && parts[2] == "membership" && method == "DELETE") return Route{Endpoint::leaveBoard, *board, {}, {}};
    if (n == 3 && parts[2] == "invites" && method == "POST") return Route{Endpoint::createInvite, *board, {}, {}};
    if (n == 4 && parts[2] == "slots" && method == "PUT") {
      auto slot = slotParameter(parts[3]);
      if (!slot) return std::nullopt;
      return Route{Endpoint::putSlot, *board, {}, std::move(*slot)};
    }
    return std::nullopt;
  }
  if (parts[0] == "invites") {
    // The word "me" stands where other paths have an invite id, so it is compared before the id is
    // parsed.
    if (n == 2 && parts[1] == "me") return method == "GET" ? std::optional(Route{Endpoint::listInvites, {}, {}, {}}) : std::nullopt;
    if (n < 2) return std::nullopt;
    auto invite = idParameter(parts[1]);
    if (!invite) return std::nullopt;
    if (n == 2 && method == "DELETE") return Route{Endpoint::deleteInvite, {}, *invite, {}};
    if (n == 3 && parts[2] == "redeem" && method == "POST") return Route{Endpoint::redeemInvite, {}, *invite, {}};
    if (n == 3 && parts[2] == "accept" && method == "POST") return Route{Endpoint::acceptInvite, {}, *invite, {}};
  }
  return std::nullopt;
}

bool needsBoardSignature(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::createBoard:
    case Endpoint::boardApproved:
    case Endpoint::fetchBoard:
    case Endpoint::putSlot:
    case Endpoint::putSettings:
    case Endpoint::createInvite:
    case Endpoint::acceptInvite:
      return true;
    // A new endpoint lands here unless it is listed above, so one that needs the signature must be
    // added by hand.
    default:
      return false;
  }
}

bool hasBody(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::registerDevice:
    case Endpoint::createBoard:
    case Endpoint::putSlot:
    case Endpoint::putSettings:
    case Endpoint::createInvite:
    case Endpoint::redeemInvite:
    case Endpoint::acceptInvite:
      return true;
    // What remains are the GET and DELETE endpoints.
    default:
      return false;
  }
}

}  // namespace vosperine::server
