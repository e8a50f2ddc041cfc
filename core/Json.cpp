#include "core/Json.h"

#include <algorithm>

#include <cmath>
#include <limits>

namespace vosperine::json {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
  throw JsonDecodeError("the value of " + quoted(key) + " is not " + expected);
}

// The value under key, or null when the key is missing or holds null.
const Json* present(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& required(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) throw JsonDecodeError("the key " + quoted(key) + " is missing");
  if (it->is_null()) throw JsonDecodeError("the key " + quoted(key) + " is null");
  return *it;
}

std::string stringValue(const Json& value, std::string_view key) {
  if (!value.is_string()) wrongType(key, "text");
  return value.get<std::string>();
}

bool boolValue(const Json& value, std::string_view key) {
  if (!value.is_boolean()) wrongType(key, "true or false");
  return value.get<bool>();
}

double numberValue(const Json& value, std::string_view key) {
  if (!value.is_number()) wrongType(key, "a number");
  return value.get<double>();
}

Uuid uuidFrom(const Json& value, std::string_view key) {
  const auto uuid = Uuid::parse(stringValue(value, key));
  if (!uuid) wrongType(key, "a UUID");
  return *uuid;
}

std::vector<std::string> stringArrayValue(const Json& value, std::string_view key) {
  if (!value.is_array()) wrongType(key, "a list");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) wrongType(key, "a list of texts");
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

const Json& requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) throw JsonDecodeError(std::string(what) + " is not a JSON object");
  return value;
}

std::string requireString(const Json& object, std::string_view key) { return stringValue(required(object, key), key); }

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  if (const Json* value = present(object, key)) return stringValue(*value, key);
  return std::nullopt;
}

std::int64_t requireInt64(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    wrongType(key, "a 64-bit whole number");
  }
  if (value.is_number_float()) {
    // A whole number written with a fraction or exponent ("5.0", "1e3") is still that number.
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
      return static_cast<std::int64_t>(d);
  }
  wrongType(key, "a 64-bit whole number");
}

double requireNumber(const Json& object, std::string_view key) { return numberValue(required(object, key), key); }

bool requireBool(const Json& object, std::string_view key) { return boolValue(required(object, key), key); }

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  if (const Json* value = present(object, key)) return boolValue(*value, key);
  return std::nullopt;
}

Date requireDate(const Json& object, std::string_view key) {
  return Date::fromReferenceSeconds(numberValue(required(object, key), key));
}

std::optional<Date> optionalDate(const Json& object, std::string_view key) {
  if (const Json* value = present(object, key)) return Date::fromReferenceSeconds(numberValue(*value, key));
  return std::nullopt;
}

Uuid requireUuid(const Json& object, std::string_view key) { return uuidFrom(required(object, key), key); }

std::optional<Uuid> optionalUuid(const Json& object, std::string_view key) {
  if (const Json* value = present(object, key)) return uuidFrom(*value, key);
  return std::nullopt;
}

std::vector<std::string> requireStringArray(const Json& object, std::string_view key) {
  return stringArrayValue(required(object, key), key);
}

std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key) {
  if (const Json* value = present(object, key)) return stringArrayValue(*value, key);
  return std::nullopt;
}

const Json& requireArray(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_array()) wrongType(key, "a list");
  return value;
}

const Json* optionalArray(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value && !value->is_array()) wrongType(key, "a list");
  return value;
}

const Json& requireObjectField(const Json& object, std::string_view key) {
  const Json& value = required(object, key);
  if (!value.is_object()) wrongType(key, "an object");
  return value;
}

const Json* optionalObjectField(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value && !value->is_object()) wrongType(key, "an object");
  return value;
}

namespace {

// The deepest nesting of arrays and objects in the text, as far as it goes as JSON (brackets in strings do not
// count); stops counting once past `limit`.
int nestingDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json parse(std::string_view text, int maxDepth) {
  // Documents within the limit (every one a peer sends in good faith) take the parser's fast path; only a deeper
  // one goes through the checking parser, which tells too deep from malformed just as it always has.
  if (nestingDepth(text, maxDepth) <= maxDepth) return Json::parse(text.begin(), text.end());
  Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maxDepth) {
      throw JsonDecodeError("the JSON document is nested too deeply");
    }
    return true;
  };
  return Json::parse(text.begin(), text.end(), limit);
}

std::string dump(const Json& value) { return value.dump(); }

}  // namespace vosperine::json
