/*
 * Tests the small tools the rest is built on: base64url, reading JSON, comparing and trimming
 * text, UUIDs, the text that requests are signed over, and internet dates. Most tests run a table
 * of inputs through one function and name the input when a row fails. Bad input is reported in two
 * ways: the base64url, UUID and date readers return nothing, while JSON throws, a parse_error for
 * malformed text and a JsonDecodeError for a value that is missing, of the wrong type or nested
 * too deeply.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/Base64Url.h"
#include "core/Json.h"
#include "core/RequestSigning.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "platform/InternetTime.h"

using namespace vosperine;

TEST(Base64Url, EncodesWithoutPaddingInTheUrlAlphabet) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The lengths cover each remainder of three: one byte left over gives two characters, two give
  // three. The last row needs both special symbols: the bits of fb ff split into 62, 63 and 60,
  // which are "-", "_" and "8".
  const Case cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64urlEncode(bytesOf(c.bytes)), c.text);
    EXPECT_EQ(base64urlDecode(c.text), bytesOf(c.bytes)) << c.text;
    // The appending form must add to the text already there and not replace it.
    std::string appended = "{\"";
    appendBase64url(appended, bytesOf(c.bytes));
    EXPECT_EQ(appended, "{\"" + c.text) << "appended after other text";
  }
}

TEST(Base64Url, DecodingAcceptsStandardBase64AndRejectsEverythingElse) {
  EXPECT_EQ(base64urlDecode("+/8="), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(base64urlDecode("+/8"), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(base64urlDecode("Zg=="), bytesOf("f"));
  // In turn: too few bits for a byte, a character after padding, too much padding, a blank, a line
  // feed, a foreign symbol, padding in front, and two padded texts joined together.
  for (const char* bad : {"Z", "Zg=a", "Z===", "Zm 9v", "Zm9v\n", "Zm9v!", "=Zm9", "Zg==Zg=="})
    EXPECT_FALSE(base64urlDecode(bad).has_value()) << bad;
}

TEST(Json, RequiredOptionalAndTypes) {
  const Json object = json::parse(R"({"s":"x","n":null,"i":5,"f":5.5,"b":true,"u":"0a0b0c0d-0000-4000-8000-00000000000f"})");
  EXPECT_EQ(json::requireString(object, "s"), "x");
  // A null and a missing key read the same for optional values.
  EXPECT_FALSE(json::optionalString(object, "n").has_value());
  EXPECT_FALSE(json::optionalString(object, "missing").has_value());
  EXPECT_THROW(json::requireString(object, "missing"), JsonDecodeError);
  EXPECT_THROW(json::requireString(object, "i"), JsonDecodeError);
  EXPECT_EQ(json::requireInt64(object, "i"), 5);
  EXPECT_THROW(json::requireInt64(object, "f"), JsonDecodeError);
  // Types are not converted: a 5 is no boolean, just as it is no string above.
  EXPECT_THROW(json::requireBool(object, "i"), JsonDecodeError);
  EXPECT_EQ(json::requireUuid(object, "u").text(), "0A0B0C0D-0000-4000-8000-00000000000F");
  EXPECT_THROW(json::requireUuid(object, "s"), JsonDecodeError);
}

TEST(Json, ParsingBoundsNesting) {
  EXPECT_NO_THROW(json::parse(std::string(10, '[') + std::string(10, ']')));
  EXPECT_THROW(json::parse(std::string(1000, '[') + std::string(1000, ']')), JsonDecodeError);
  EXPECT_THROW(json::parse("{"), Json::parse_error);

  // The limit counts arrays and objects alike, exactly to its depth, and never brackets inside strings.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += "0";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    return text;
  };
  // 64 levels are allowed unless the caller passes another limit as the second argument, and the
  // limit itself still passes.
  EXPECT_NO_THROW(json::parse(nested(64)));
  EXPECT_THROW(json::parse(nested(65)), JsonDecodeError);
  EXPECT_NO_THROW(json::parse(nested(3), 3));
  EXPECT_THROW(json::parse(nested(4), 3), JsonDecodeError);
  const std::string brackets(1000, '[');
  EXPECT_EQ(json::parse("[\"" + brackets + "\"]")[0], brackets);
  // An escaped quote does not end a string, but a quote after an escaped backslash does. A bracket
  // counter that mixes these up would count brackets in strings or miss real ones.
  EXPECT_EQ(json::parse(R"(["\"[", "\\", "{"])").size(), 3u);
  // The 64 inner levels and the surrounding array make 65, one too many.
  EXPECT_THROW(json::parse(R"(["\\", )" + nested(64) + "]"), JsonDecodeError);  // the string ends before them
  // Malformed before it is too deep: malformed, as the parser finds it first.
  EXPECT_THROW(json::parse("[x" + brackets), Json::parse_error);
  // Here the depth is exceeded long before the stray x, so the depth error comes first.
  EXPECT_THROW(json::parse("[" + brackets + "x"), JsonDecodeError);
}

TEST(Json, NothingButWhiteSpaceMayFollowTheValue) {
  // Built by count, because a "\0" literal turned into a string would be empty.
  const std::string nul(1, '\0');
  for (const std::string& text : {std::string(R"({"a":1})"), std::string(" [1, 2] \n\t\r"), std::string("\"x\"")})
    EXPECT_NO_THROW(json::parse(text)) << text;
  // The library's reader takes a NUL byte for the end of the text and would ignore what follows it.
  const std::string object = R"({"a":1})";
  // A NUL is refused after the value, before a second value, between blanks, inside the object and
  // on its own. The last two rows are plain trailing text, refused with the same error.
  for (const std::string& text : {object + nul, object + nul + R"({"a":2})", object + " " + nul + " ",
                                  R"({"a":)" + nul + "1}", nul, object + " x", object + "{}"})
    EXPECT_THROW(json::parse(text), Json::parse_error) << text;
}

// Whole numbers are read exactly or refused, never rounded through a double. Written with a fraction or an
// exponent, a number is still taken when its value is exactly a whole number, as the platform decoder of the other
// clients takes it.
TEST(Json, WholeNumbersAreReadExactlyOrRefused) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* number;
    std::optional<std::int64_t> value;
  };
  // The point is moved through the digits as written: 922337203685477580.7e1 becomes the largest
  // value exactly, and 250e-1 gives up its trailing zero. A zero stays zero even when its exponent
  // is too big for any integer type. 18446744073709551615 fits an unsigned 64-bit number but not a
  // signed one, so it must be refused and not wrap to -1.
  const Case cases[] = {
      {"5", 5},
      {"-5", -5},
      {"0", 0},
      {"5.0", 5},
      {"5.000", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"-2.50e1", -25},
      {"250e-1", 25},
      {"-0.0", 0},
      {"0e999999999999999999999", 0},
      {"9223372036854775807", largest},
      {"-9223372036854775808", smallest},
      {"9223372036854775807.0", largest},
      {"-9223372036854775808.0e0", smallest},
      {"922337203685477580.7e1", largest},
      {"9007199254740993", 9007199254740993},
      {"9007199254740993.0", 9007199254740993},  // a double would make it ...992
      {"1700000000123.000", 1700000000123},
      {"5.5", std::nullopt},
      {"1e-1", std::nullopt},
      {"1.0000000000000000001", std::nullopt},  // a double would make it 1
      {"5e-324", std::nullopt},
      {"-9223372036854775809", std::nullopt},  // a double would make it the smallest
      {"9223372036854775808", std::nullopt},
      {"9223372036854775808.0", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1e19", std::nullopt},
      {"1e300", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    // Parsing stands outside the expectations: each row is valid JSON, and a refusal has to come
    // from requireInt64. The number goes in as text so that the C++ compiler does not round it
    // first.
    const Json object = json::parse(std::string(R"({"a":)") + c.number + "}");
    if (c.value) {
      EXPECT_EQ(json::requireInt64(object, "a"), *c.value) << c.number;
    } else {
      EXPECT_THROW(json::requireInt64(object, "a"), JsonDecodeError) << c.number;
    }
  }
  // Other numbers keep their value.
  EXPECT_EQ(json::requireNumber(json::parse(R"({"a":1.5e3})"), "a"), 1500.0);
  EXPECT_EQ(json::requireNumber(json::parse(R"({"a":2.0})"), "a"), 2.0);
}

TEST(Text, TheTwoTrimmingRulesDiffer) {
  EXPECT_EQ(trimmedWhitespaceAndNewlines("  Ann \n"), "Ann");
  // Next line, no-break space and ideographic space: white space here means that of Unicode, not
  // just of ASCII.
  EXPECT_EQ(trimmedWhitespaceAndNewlines("\u0085\u00a0Ann\u3000"), "Ann");
  EXPECT_EQ(trimmedSpacesAndTabs(" \tTeam\u00a0 "), "Team");
  EXPECT_EQ(trimmedSpacesAndTabs("\n"), "\n");
  EXPECT_EQ(trimmedSpacesAndTabs("  "), "");
}

TEST(Text, EqualityAndOrderFollowCanonicalEquivalenceAndScalarValues) {
  EXPECT_TRUE(textEquals("\u00e9", "e\u0301"));
  // A variation selector makes a different text; canonical equivalence does not remove it.
  EXPECT_FALSE(textEquals("\u2764", "\u2764\ufe0f"));
  // Upper and lower case are not folded: "B" is 0x42 and "a" is 0x61.
  EXPECT_TRUE(textLess("B", "a"));
  EXPECT_TRUE(textLess("\u2764", "\U0001F44D"));  // UTF-16 order would say otherwise
  // Five code points in three clusters: the letter, the thumb with its skin tone, and two regional
  // indicators that form one flag.
  EXPECT_EQ(graphemeClusters("a\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA").size(), 3u);
}

TEST(Uuid, ParsesEitherCaseAndWritesUppercase) {
  const auto u = Uuid::parse("4f2a9c01-0000-4000-8000-00000000000a");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text(), "4F2A9C01-0000-4000-8000-00000000000A");
  EXPECT_EQ(u->lowercase(), "4f2a9c01-0000-4000-8000-00000000000a");
  // The hyphens must stand in their places; digits with a single hyphen do not pass.
  EXPECT_FALSE(Uuid::parse("4f2a9c01000040008000-00000000000a0").has_value());
  EXPECT_NE(Uuid::random(), Uuid::random());
}

#include "core/BoardUUID.h"

TEST(BoardUUID, FindsTheFirstUuidShapedRun) {
  struct Case {
    std::string text;
    std::optional<std::string> uuid;
  };
  // The result is lowercase whatever the input, and the hyphens are required. The run need not
  // start at a word boundary: in "ab123e4567-..." eight digits from the "a" on meet no hyphen, so
  // the search moves on and finds the UUID after "ab".
  const Case cases[] = {
      {"board: 123E4567-E89B-12D3-A456-426614174000.", "123e4567-e89b-12d3-a456-426614174000"},
      {"123e4567-e89b-12d3-a456-426614174000 and 00000000-0000-0000-0000-000000000001",
       "123e4567-e89b-12d3-a456-426614174000"},
      {"123e4567e89b12d3a456426614174000", std::nullopt},
      {"ab123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(boardUUID(c.text), c.uuid) << c.text;
}


TEST(RequestSigning, SixLinesEndingInTheBodyDigest) {
  // The SHA-256 of "abc" and of nothing; no line feed after the digest.
  EXPECT_EQ(canonicalRequest("PUT", "/v2/boards/b/slots/s%2F", "dev", "1700000000000.AAAAAAAAAAAAAAAAAAAAAA",
                             bytesOf("abc")),
            "vosperine-req/2\nPUT\n/v2/boards/b/slots/s%2F\ndev\n1700000000000.AAAAAAAAAAAAAAAAAAAAAA\n"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty body still gets a digest line, and a negative time is copied as it stands.
  EXPECT_EQ(canonicalRequest("POST", "/v2/devices", "-", "-5.AAAAAAAAAAAAAAAAAAAAAA", {}),
            "vosperine-req/2\nPOST\n/v2/devices\n-\n-5.AAAAAAAAAAAAAAAAAAAAAA\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}


TEST(InternetTime, WrittenFormsReadBack) {
  // The last value is the final second of 2099, which no longer fits a signed 32-bit number.
  const std::int64_t cases[] = {0, 784111777, 951782400 /* 29 Feb 2000 */, 4102444799};
  for (const auto seconds : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(parseHTTPDate(httpDate(seconds)), Date::fromUnixSeconds(static_cast<double>(seconds)));
    EXPECT_EQ(parseInternetDate(internetDate(seconds)), Date::fromUnixSeconds(static_cast<double>(seconds)));
  }
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(internetDate(784111777), "1994-11-06T08:49:37Z");
  // 10:49:37.5 at two hours ahead is 08:49:37.5 in UTC: the offset is subtracted and the fraction
  // kept.
  EXPECT_EQ(parseInternetDate("1994-11-06T10:49:37.5+02:00"), Date::fromUnixSeconds(784111777.5));
  // Refused are a missing zone, a day that does not exist, an offset without minutes, and a blank
  // in place of the T.
  for (const char* bad : {"1994-11-06T08:49:37", "1994-02-30T08:49:37Z", "1994-11-06T08:49:37+02", "1994-11-06 08:49:37Z"})
    EXPECT_FALSE(parseInternetDate(bad)) << bad;
}
