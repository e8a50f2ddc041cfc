/*
 * Converts open invites and started joins to and from JSON. Reading stops with an exception at the
 * first required key that is missing, null or mistyped, so a caller gets a whole record or none.
 */
#include "core/InvitationRecords.h"

namespace vosperine {

OpenInvite OpenInvite::fromJson(const Json& json) {
  json::requireObject(json, "an open invite");
  return OpenInvite{json::requireString(json, "invite"), json::requireUuid(json, "board"),
                    json::requireString(json, "link"), json::requireDate(json, "expires")};
}

Json OpenInvite::toJson() const {
  return Json{{"invite", invite}, {"board", json::uuidValue(board)}, {"link", link}, {"expires", json::dateValue(expires)}};
}

PendingJoin PendingJoin::fromJson(const Json& json) {
  json::requireObject(json, "a pending join");
  PendingJoin join;
  join.invite = json::requireString(json, "invite");
  join.board = json::requireString(json, "board");
  join.server = json::requireUuid(json, "server");
  join.link = json::requireString(json, "link");
  // Missing and null both become the empty string, which toJson leaves out again; a join without
  // its key text thus keeps the same form through reading and writing.
  join.x = json::optionalString(json, "x").value_or("");
  join.phrase = json::requireString(json, "phrase");
  join.started = json::requireDate(json, "started");
  join.problem = json::optionalString(json, "problem");
  join.author = json::optionalString(json, "author");
  return join;
}

Json PendingJoin::toJson() const {
  Json out{{"invite", invite}, {"board", board},   {"server", json::uuidValue(server)},
           {"link", link},     {"phrase", phrase}, {"started", json::dateValue(started)}};
  // An empty "x" is left out, not written as "".
  if (!x.empty()) out["x"] = x;
  json::putOptional(out, "problem", problem);
  json::putOptional(out, "author", author);
  return out;
}

}  // namespace vosperine
