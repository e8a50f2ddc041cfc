#include <gtest/gtest.h>

#include "core/Base64Url.h"
#include "core/Json.h"
#include "core/Text.h"
#include "core/Uuid.h"

using namespace vosperine;

TEST(Base64Url, EncodesWithoutPaddingInTheUrlAlphabet) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64urlEncode(bytesOf(c.bytes)), c.text);
    EXPECT_EQ(base64urlDecode(c.text), bytesOf(c.bytes)) << c.text;
  }
}

TEST(Base64Url, DecodingAcceptsStandardBase64AndRejectsEverythingElse) {
  EXPECT_EQ(base64urlDecode("+/8="), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(base64urlDecode("+/8"), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(base64urlDecode("Zg=="), bytesOf("f"));
  for (const char* bad : {"Z", "Zg=a", "Z===", "Zm 9v", "Zm9v\n", "Zm9v!", "=Zm9", "Zg==Zg=="})
    EXPECT_FALSE(base64urlDecode(bad).has_value()) << bad;
}

TEST(Json, RequiredOptionalAndTypes) {
  const Json object = json::parse(R"({"s":"x","n":null,"i":5,"f":5.5,"b":true,"u":"0a0b0c0d-0000-4000-8000-00000000000f"})");
  EXPECT_EQ(json::requireString(object, "s"), "x");
  EXPECT_FALSE(json::optionalString(object, "n").has_value());
  EXPECT_FALSE(json::optionalString(object, "missing").has_value());
  EXPECT_THROW(json::requireString(object, "missing"), JsonDecodeError);
  EXPECT_THROW(json::requireString(object, "i"), JsonDecodeError);
  EXPECT_EQ(json::requireInt64(object, "i"), 5);
  EXPECT_THROW(json::requireInt64(object, "f"), JsonDecodeError);
  EXPECT_THROW(json::requireBool(object, "i"), JsonDecodeError);
  EXPECT_EQ(json::requireUuid(object, "u").text(), "0A0B0C0D-0000-4000-8000-00000000000F");
  EXPECT_THROW(json::requireUuid(object, "s"), JsonDecodeError);
}

TEST(Json, ParsingBoundsNesting) {
  EXPECT_NO_THROW(json::parse(std::string(10, '[') + std::string(10, ']')));
  EXPECT_THROW(json::parse(std::string(1000, '[') + std::string(1000, ']')), JsonDecodeError);
  EXPECT_THROW(json::parse("{"), Json::parse_error);
}

TEST(Text, TheTwoTrimmingRulesDiffer) {
  EXPECT_EQ(trimmedWhitespaceAndNewlines("  Ann \n"), "Ann");
  EXPECT_EQ(trimmedWhitespaceAndNewlines("\u0085\u00a0Ann\u3000"), "Ann");
  EXPECT_EQ(trimmedSpacesAndTabs(" \tTeam\u00a0 "), "Team");
  EXPECT_EQ(trimmedSpacesAndTabs("\n"), "\n");
  EXPECT_EQ(trimmedSpacesAndTabs("  "), "");
}

TEST(Text, EqualityAndOrderFollowCanonicalEquivalenceAndScalarValues) {
  EXPECT_TRUE(textEquals("\u00e9", "e\u0301"));
  EXPECT_FALSE(textEquals("\u2764", "\u2764\ufe0f"));
  EXPECT_TRUE(textLess("B", "a"));
  EXPECT_TRUE(textLess("\u2764", "\U0001F44D"));  // UTF-16 order would say otherwise
  EXPECT_EQ(graphemeClusters("a\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA").size(), 3u);
}

TEST(Uuid, ParsesEitherCaseAndWritesUppercase) {
  const auto u = Uuid::parse("4f2a9c01-0000-4000-8000-00000000000a");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text(), "4F2A9C01-0000-4000-8000-00000000000A");
  EXPECT_EQ(u->lowercase(), "4f2a9c01-0000-4000-8000-00000000000a");
  EXPECT_FALSE(Uuid::parse("4f2a9c01000040008000-00000000000a0").has_value());
  EXPECT_NE(Uuid::random(), Uuid::random());
}

#include "core/BoardUUID.h"

TEST(BoardUUID, FindsTheFirstUuidShapedRun) {
  struct Case {
    std::string text;
    std::optional<std::string> uuid;
  };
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
