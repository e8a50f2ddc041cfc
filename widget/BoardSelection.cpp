/*
 * Carries a chip choice to and from JSON and compares two of them, leaving the checks of the
 * fields to the json helpers and the comparison of authors to textEquals.
 */
#include "widget/BoardSelection.h"

#include "core/Text.h"

namespace vosperine::widget {

// One shared instance, built on the first call.
const BoardSelection& BoardSelection::empty() {
  static const BoardSelection selection;
  return selection;
}

BoardSelection BoardSelection::fromJson(const Json& json) {
  json::requireObject(json, "selection");
  BoardSelection selection;
  selection.author = json::requireString(json, "author");
  selection.at = json::optionalDate(json, "at");
  return selection;
}

Json BoardSelection::toJson() const {
  Json out = Json::object();
  out["author"] = author;
  json::putOptional(out, "at", at, json::dateValue);
  return out;
}

bool operator==(const BoardSelection& a, const BoardSelection& b) {
  return textEquals(a.author, b.author) && a.at == b.at;
}

}  // namespace vosperine::widget
