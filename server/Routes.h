#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vosperine::server {

enum class Endpoint {
  registerDevice,  // POST /v2/devices
  createBoard,     // POST /v2/boards
  boardApproved,   // GET /v2/boards/{b}/approved
  fetchBoard,      // GET /v2/boards/{b}
  putSlot,         // PUT /v2/boards/{b}/slots/{slot}
  putSettings,     // PUT /v2/boards/{b}/settings
  leaveBoard,      // DELETE /v2/boards/{b}/membership
  createInvite,    // POST /v2/boards/{b}/invites
  redeemInvite,    // POST /v2/invites/{i}/redeem
  listInvites,     // GET /v2/invites/me
  acceptInvite,    // POST /v2/invites/{i}/accept
  deleteInvite,    // DELETE /v2/invites/{i}
};

// One request's endpoint and its path parameters, already checked: ids are lowercase UUID texts, the slot is the
// 32 bytes its 43 base64url characters name.
struct Route {
  Endpoint endpoint;
  std::string board;
  std::string invite;
  Bytes slot;
};

// The route of a method and a request target exactly as received (not percent-decoded). Nothing for anything else:
// another method, a query, a trailing or doubled "/", a parameter of the wrong shape.
std::optional<Route> matchRoute(std::string_view method, std::string_view target);

// Whether the endpoint also needs the board's signature (every call on a board but leaving it, and accepting).
bool needsBoardSignature(Endpoint endpoint);
// Whether the endpoint reads a JSON body.
bool hasBody(Endpoint endpoint);

}  // namespace vosperine::server
