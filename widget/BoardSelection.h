#pragma once
// Which author's note a single-style widget features, chosen through its author chips; one per board.
#include <optional>
#include <string>

#include "core/Json.h"
#include "platform/Date.h"

namespace vosperine::widget {

struct BoardSelection {
  std::string author;     // empty: the Latest chip
  std::optional<Date> at;  // when the choice was made

  // No author and no time.
  static const BoardSelection& empty();

  // {"author": text, "at"?: date}; "author" is required, other keys are ignored. Throws JsonDecodeError.
  static BoardSelection fromJson(const Json& json);
  Json toJson() const;
  // Authors compare by canonical equivalence; absent times are equal to each other only.
  friend bool operator==(const BoardSelection&, const BoardSelection&);
};

}  // namespace vosperine::widget
