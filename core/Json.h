#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Date.h"
#include "core/Uuid.h"

namespace vosperine {

using Json = nlohmann::json;

// A record that does not decode: a required key missing, or a value of the wrong JSON type.
class JsonDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON conventions every record shares: required keys must be present with the right type; optional keys are
// absent when missing or null; unknown keys are ignored; dates are numbers of seconds since 2001-01-01; UUIDs are
// written uppercase and read in either case.
namespace json {

const Json& requireObject(const Json& value, std::string_view what);

std::string requireString(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);

// Exactly a whole number within 64 bits, also when written with a fraction or an exponent ("5.0", "1e3"); a value
// with a fraction, or outside 64 bits, is of the wrong type.
std::int64_t requireInt64(const Json& object, std::string_view key);
double requireNumber(const Json& object, std::string_view key);

bool requireBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

Date requireDate(const Json& object, std::string_view key);
std::optional<Date> optionalDate(const Json& object, std::string_view key);

Uuid requireUuid(const Json& object, std::string_view key);
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key);

std::vector<std::string> requireStringArray(const Json& object, std::string_view key);
std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key);

const Json& requireArray(const Json& object, std::string_view key);
const Json* optionalArray(const Json& object, std::string_view key);
const Json& requireObjectField(const Json& object, std::string_view key);
const Json* optionalObjectField(const Json& object, std::string_view key);

inline Json dateValue(Date date) { return date.referenceSeconds(); }
inline Json uuidValue(const Uuid& uuid) { return uuid.text(); }

// Builds an object member by member: cheaper than a braced list, which copies every value it holds.
class ObjectBuilder {
 public:
  template <class T>
  ObjectBuilder& add(const char* key, T&& value) {
    object_.insert_or_assign(key, Json(std::forward<T>(value)));
    return *this;
  }
  // The object; the builder is left empty.
  Json done() { return Json(std::move(object_)); }

 private:
  Json::object_t object_;
};

// Sets key only when the value is present.
template <class T, class Convert>
void putOptional(Json& object, const char* key, const std::optional<T>& value, Convert convert) {
  if (value) object[key] = convert(*value);
}
template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Parses text as JSON, refusing nesting deeper than maxDepth (input from a server may be hostile). The text is one
// JSON value with nothing but white space around it. A number written with a fraction or an exponent whose value is
// exactly a 64-bit whole number is read as that whole number. Throws Json::parse_error for text that is not JSON
// (a NUL byte anywhere included) and JsonDecodeError for too deep a document.
Json parse(std::string_view text, int maxDepth = 64);

// Compact JSON text. Throws Json::type_error when a string is not valid UTF-8.
std::string dump(const Json& value);

}  // namespace json
}  // namespace vosperine
