#include "core/Json.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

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
  // A number written with a fraction or an exponent that is exactly a whole number ("5.0", "1e3") was read as that
  // whole number (see parse); whatever is still a floating-point value is not one, or does not fit.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a JSON number written with a fraction or an exponent ("5.0", "1e3", "-2.50e1"), when that value is
// exactly a whole number within 64 bits; nothing for any other value, however close a double would come. The
// decimal point may be any character: the JSON lexer hands over the text with the locale's.
std::optional<std::int64_t> exactWholeNumber(std::string_view text) {
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  std::string digits;         // every digit of the integer part and the fraction, in order
  std::int64_t exponent = 0;  // the value is digits times ten to this power
  for (; at < text.size() && isDigit(text[at]); ++at) digits += text[at];
  if (at < text.size() && text[at] != 'e' && text[at] != 'E') {
    for (++at; at < text.size() && isDigit(text[at]); ++at) {
      digits += text[at];
      --exponent;
    }
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negativeExponent = text[at++] == '-';
    // Held below a bound far past any text's length, which is all that can offset it.
    std::int64_t written = 0;
    for (; at < text.size() && isDigit(text[at]); ++at)
      written = std::min<std::int64_t>(written * 10 + (text[at] - '0'), 1'000'000'000'000'000);
    exponent += negativeExponent ? -written : written;
  }
  if (at != text.size()) return std::nullopt;

  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  // A fraction left over, or more than 19 digits (past what 64 bits hold), is no 64-bit whole number.
  if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 19) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  for (std::int64_t i = 0; i < exponent; ++i) magnitude *= 10;
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > largest) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > largest + 1) return std::nullopt;
  return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// Builds the document as the library's own reader does, with three differences: nesting deeper than the limit is
// refused; a number written with a fraction or an exponent that is exactly a 64-bit whole number is kept as that
// whole number, so that readers of whole numbers take it without the rounding of a double; and (in parse) a NUL byte,
// which the library takes for the end of the text, is refused like any other byte after the value.
class DocumentReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  DocumentReader(Json& root, int maxDepth) : json_sax_dom_parser(root), maxDepth_(maxDepth) {}

  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    if (const auto whole = exactWholeNumber(text)) return number_integer(*whole);
    return json_sax_dom_parser::number_float(value, text);
  }
  bool start_object(std::size_t length) {
    enter();
    return json_sax_dom_parser::start_object(length);
  }
  bool start_array(std::size_t length) {
    enter();
    return json_sax_dom_parser::start_array(length);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

 private:
  void enter() {
    if (depth_ >= maxDepth_) throw JsonDecodeError("the JSON document is nested too deeply");
    ++depth_;
  }

  int maxDepth_;
  int depth_ = 0;
};

}  // namespace

Json parse(std::string_view text, int maxDepth) {
  // Inside a string a NUL is a control character the reader refuses; anywhere else the reader would stop there and
  // ignore whatever follows.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    throw Json::parse_error::create(101, nul + 1, "syntax error: a NUL byte in JSON text", nullptr);
  Json result;
  DocumentReader reader(result, maxDepth);
  (void)Json::sax_parse(text.begin(), text.end(), &reader);
  return result;
}

std::string dump(const Json& value) { return value.dump(); }

}  // namespace vosperine::json
