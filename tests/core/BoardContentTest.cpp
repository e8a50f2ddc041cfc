/*
 * Exercises a board's content: turning stored records into the list of notes to show, writing and
 * reading it as JSON, picking emoji out of typed text, finding an author's own reaction and
 * merging fetched records into a cache. Content maps slot names to records whose times are whole
 * milliseconds. A reaction entry points at a note by slot and note id together, so it stops
 * counting once the slot holds another note.
 */
#include <gtest/gtest.h>

#include "support/TestBoards.h"

#include "core/Base64Url.h"
#include "core/BoardContent.h"
#include "core/RandomBytes.h"

using namespace vosperine;

namespace {

// The arguments are author, text, time in milliseconds and note id; the leading "n" is the
// record's kind.
NoteRecord note(std::string name, std::string text, std::int64_t at, std::string id) {
  return {"n", std::move(name), std::move(text), at, std::move(id)};
}

// Each entry is a slot, a note id and an emoji. The time belongs to the record as a whole, so all
// of an author's reactions share it.
ReactionRecord reactions(std::string name, std::int64_t at, std::vector<ReactionEntry> entries) {
  return {"r", std::move(name), at, std::move(entries)};
}

// The result points into `notes`, so it is valid only as long as that vector; null when the author
// has no note there.
const BoardNote* noteBy(const std::vector<BoardNote>& notes, const std::string& author) {
  for (const auto& n : notes)
    if (n.author == author) return &n;
  return nullptr;
}

}  // namespace

TEST(BoardNotes, OrderBlanksAndTimes) {
  EXPECT_TRUE(boardNotes({}).empty());
  BoardContent content;
  // The times rise with the slot names, so the newest-first order expected below cannot come from
  // the order of the map.
  content.notes["s1"] = note("Ann", "first", 1000, "a");
  content.notes["s2"] = note("Bo", "  second", 2000, "b");
  // Text of nothing but white space makes no note, which is why three of the four remain. Bo's
  // leading blanks, in contrast, are kept as written.
  content.notes["s3"] = note("Cy", " \t\n ", 3000, "c");
  content.notes["s4"] = note("Di", "precise", 1700000000123, "d");
  const auto notes = boardNotes(content);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].author, "Di");
  // The milliseconds survive as a fraction: 1700000000123 / 1000 = 1700000000.123.
  EXPECT_DOUBLE_EQ(notes[0].at.unixSeconds(), 1700000000.123);
  EXPECT_EQ(notes[1].author, "Bo");
  EXPECT_EQ(notes[1].text, "  second");
  EXPECT_DOUBLE_EQ(notes[1].at.unixSeconds(), 2.0);
  EXPECT_EQ(notes[2].author, "Ann");
  EXPECT_EQ(notes[2].slot, "s1");
  EXPECT_EQ(notes[2].noteID, "a");
  // A note nobody reacted to has no reaction list at all, not an empty one.
  EXPECT_FALSE(notes[2].reactions);
}

TEST(BoardNotes, ReactionGroupingWithSeveralAuthors) {
  // The two hearts differ only in the variation selector U+FE0F, and they are counted as separate
  // emoji.
  const std::string up = "\U0001F44D", heart = "\u2764", heartVS = "\u2764\uFE0F", smile = "\U0001F600";
  BoardContent content;
  content.notes["s1"] = note("Ann", "hello", 10, "current");
  content.notes["s2"] = note("Bo", "other", 20, "x");
  // Ann's, Cy's and Bo's records carry the times 50, 70 and 100, so the names under the thumb on
  // note s1 must come out as Ann, Cy, Bo, although the slots run r1, r2, r3.
  content.reactions["r1"] = reactions("Ann", 50, {{"s1", "current", up}, {"s2", "x", heart}});
  content.reactions["r2"] = reactions("Bo", 100, {{"s1", "current", up}, {"s1", "current", ""}});
  content.reactions["r3"] = reactions("Cy", 70, {{"s1", "current", up}, {"s1", "old", smile}, {"s2", "x", heartVS}});
  // Di and Ed give the same two emoji in opposite order, so each gets two names and the order of
  // the entries cannot settle the tie.
  content.reactions["r4"] = reactions("Di", 80, {{"s2", "x", up}, {"s2", "x", smile}});
  content.reactions["r5"] = reactions("Ed", 90, {{"s2", "x", smile}, {"s2", "x", up}});
  content.reactions["r6"] = reactions("Fay", 95, {{"s2", "x", heart}});

  const auto notes = boardNotes(content);
  const BoardNote* ann = noteBy(notes, "Ann");
  ASSERT_TRUE(ann && ann->reactions);
  // Names in reaction-time order; the empty emoji and the reaction to the old note id count for nothing.
  EXPECT_EQ(*ann->reactions, (std::vector<BoardReaction>{{up, {"Ann", "Cy", "Bo"}}}));

  const BoardNote* bo = noteBy(notes, "Bo");
  ASSERT_TRUE(bo && bo->reactions);
  // Two names each for ❤ (U+2764), 👍 and 😀, one for ❤️: ties ordered by scalar values after normalisation.
  EXPECT_EQ(*bo->reactions, (std::vector<BoardReaction>{
                                {heart, {"Ann", "Fay"}}, {up, {"Di", "Ed"}}, {smile, {"Di", "Ed"}}, {heartVS, {"Cy"}}}));

  // With the times swapped, the order of names follows.
  content.reactions["r1"].a = 200;
  // Ann's 200 now comes after Cy's 70 and Bo's 100. The list is a temporary, which lives until the
  // comparison is done, so the pointer from noteBy is still good here.
  EXPECT_EQ((*noteBy(boardNotes(content), "Ann")->reactions)[0].names, (std::vector<std::string>{"Cy", "Bo", "Ann"}));
}

TEST(BoardContent, EqualityAndJson) {
  BoardContent a;
  a.notes["s"] = note("Ann", "hi", 1, "i");
  a.settings = SettingsRecord{"s", "Team", {"\U0001F44D"}, 5};
  BoardContent b = a;
  EXPECT_EQ(a, b);
  // The etag takes part in equality: the same records under another etag are different content.
  b.etag = "\"v2\"";
  EXPECT_NE(a, b);
  a.etag = "\"v2\"";
  EXPECT_EQ(a, b);
  EXPECT_EQ(BoardContent::fromJson(a.toJson()), a);

  // The notes and reactions members must be present even when empty, while settings and etag may
  // be missing or null.
  EXPECT_NO_THROW(BoardContent::fromJson(json::parse(R"({"notes":{},"reactions":{}})")));
  EXPECT_NO_THROW(BoardContent::fromJson(json::parse(R"({"notes":{},"reactions":{},"settings":null,"etag":null})")));
  EXPECT_THROW(BoardContent::fromJson(json::parse(R"({"notes":{}})")), JsonDecodeError);
  // A record that lacks its required fields fails the whole decoding; it is not skipped.
  EXPECT_THROW(BoardContent::fromJson(json::parse(R"({"notes":{"s":{"k":"n"}},"reactions":{}})")), JsonDecodeError);
}

// The content's text is written directly; it is the document's own compact text, byte for byte, for every record
// and every character a record may hold.
TEST(BoardContent, JsonTextIsTheDocumentsText) {
  // Holds what a JSON writer may treat specially: quotes, backslash, slash, control characters,
  // DEL, and UTF-8 sequences of two to four bytes up to U+10FFFF. The NUL is appended as a string
  // of its own, because one inside the literal would end the conversion from a C string.
  const std::string every = std::string("\"quoted\" back\\slash /\b\f\n\r\t \x01\x1f\x7f caf\xC3\xA9 \xE2\x9D\xA4\xEF\xB8\x8F "
                                        "\xF0\x9F\x91\x8D \xEF\xBF\xBF \xF4\x8F\xBF\xBF ") + std::string(1, '\0') + "end";
  BoardContent full;
  full.etag = "W/\"7\"";
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // a signed 64-bit literal before the minus sign applies.
  full.settings = SettingsRecord{"s", every, {"\U0001F44D", every, ""}, -9223372036854775807 - 1};
  full.notes["a-slot"] = note("Ann", every, 9223372036854775807, "i\"d");
  // The same characters serve as a map key, since keys need the same escaping as values.
  full.notes[every] = note(every, "", 0, every);
  full.notes["b"] = note("Bo", "hi", -1, "x");
  full.reactions["r-slot"] = ReactionRecord{"r", "Cy", 1700000000123, {{"a-slot", "i\"d", "\U0001F602"}, {every, every, every}}};
  full.reactions["empty"] = ReactionRecord{"r", "Di", 2, {}};

  // The variants leave out the optional members in turn, so the directly written text has to place
  // its commas correctly whichever of them are there.
  BoardContent noEtag = full;
  noEtag.etag.reset();
  BoardContent noSettings = full;
  noSettings.settings.reset();
  BoardContent settingsOnly;
  settingsOnly.settings = SettingsRecord{"s", "", {}, 0};
  for (const BoardContent& content : {full, noEtag, noSettings, settingsOnly, BoardContent{}}) {
    const std::string text = content.jsonText();
    EXPECT_EQ(text, json::dump(content.toJson()));
    EXPECT_EQ(BoardContent::fromJson(json::parse(text)), content);
  }
  EXPECT_EQ(BoardContent{}.jsonText(), R"({"notes":{},"reactions":{}})");

  // Text that is not UTF-8 is refused as the document's writer refuses it.
  for (const std::string& bad : {std::string("\xC3("), std::string("\xED\xA0\x80"), std::string("\xC0\xAF"), std::string("x\xF4\x90\x80\x80")}) {
    // The bad strings are a two-byte sequence without its second byte, the surrogate U+D800, an
    // overlong slash and U+110000, one past the last code point.
    BoardContent content;
    content.reactions["s"] = ReactionRecord{"r", "Cy", 1, {{"s", "i", bad}}};
    EXPECT_THROW(content.jsonText(), Json::type_error);
    // With the bad emoji gone, only the slot name below is invalid, so the second throw shows that
    // map keys are checked too.
    content.reactions["s"].r.clear();
    content.notes[bad] = note("Ann", "hi", 1, "i");
    EXPECT_THROW(content.jsonText(), Json::type_error);
  }
}

TEST(ParseEmojiList, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> emoji;
  };
  const std::string up = "\U0001F44D";
  // A repeated emoji is listed once, at its first place. Digits, "#" and "*" count for nothing
  // alone, though a digit can begin a keycap, and a sequence such as a flag pair or a ZWJ chain
  // stays one entry.
  const Case cases[] = {
      {up + " " + up + "\u2764\uFE0F", {up, "\u2764\uFE0F"}},
      {"1 2 3", {}},
      {"#*", {}},
      {"1\uFE0F\u20E3", {"1\uFE0F\u20E3"}},                       // keycap
      {"\u00a9\u2122", {"\u00a9", "\u2122"}},                     // ©™
      {"\u00e9", {}},
      {up + "\U0001F3FD" + up, {up + "\U0001F3FD", up}},           // skin tone is part of the character
      {"\u2764\u2764\uFE0F", {"\u2764", "\u2764\uFE0F"}},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}},  // flags
      {"\U0001F469\u200D\U0001F4BB", {"\U0001F469\u200D\U0001F4BB"}},                                   // ZWJ
      {"yes, \U0001F600\nno\u3000\U0001F601", {"\U0001F600", "\U0001F601"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseEmojiList(c.text), c.emoji) << c.text;

  std::string fifteen, twelveTwice;
  std::vector<std::string> firstTwelve;
  // U+1F600 to U+1F60E share their first three UTF-8 bytes, and the last runs from 0x80 to 0x8E,
  // so adding the offset never carries into the byte before.
  for (char32_t cp = 0x1F600; cp < 0x1F600 + 15; ++cp) {
    std::string e = "\xF0\x9F\x98";
    e += static_cast<char>(0x80 + (cp - 0x1F600));
    fifteen += e;
    if (firstTwelve.size() < 12) {
      firstTwelve.push_back(e);
      twelveTwice += e + e;
    }
  }
  EXPECT_EQ(parseEmojiList(fifteen), firstTwelve);
  // The limit of twelve counts different emoji: these 24 characters still give all twelve, where
  // counting repeats would stop at six.
  EXPECT_EQ(parseEmojiList(twelveTwice), firstTwelve);
}

TEST(MyReaction, FindsTheAuthorsEntryForThatNote) {
  const BoardKeys keys = test::freshBoardKeys();
  // Stores the record under the slot name that the keys give for Ann's reactions, in the base64url
  // form used as map key.
  const std::string mySlot = base64urlEncode(keys.slotID("Ann", BoardKeys::SlotKind::reaction));
  BoardContent content;
  content.reactions[mySlot] = reactions("Ann", 1, {{"s1", "n1", "\U0001F44D"}, {"s2", "n2", "\U0001F602"}});
  const BoardNote first{"Bo", "t", Date(), "s1", "n1", {}};
  const BoardNote second{"Cy", "t", Date(), "s2", "n2", {}};
  // The same slot with a new note id, as after the author wrote another note: the reaction to n1
  // must not pass to n9. A note without an id matches nothing either.
  const BoardNote replaced{"Bo", "t", Date(), "s1", "n9", {}};
  const BoardNote noID{"Bo", "t", Date(), "s1", std::nullopt, {}};
  // The name is trimmed first; slotID does not trim, so " Ann\n" would otherwise lead to another
  // slot.
  EXPECT_EQ(myReaction(" Ann\n", first, content, keys), "\U0001F44D");
  EXPECT_EQ(myReaction("Ann", second, content, keys), "\U0001F602");
  EXPECT_FALSE(myReaction("Ann", replaced, content, keys));
  EXPECT_FALSE(myReaction("Ann", noID, content, keys));
  // A blank name simply has no reaction; unlike checkedName, this must not throw.
  EXPECT_FALSE(myReaction("   ", first, content, keys));
  EXPECT_FALSE(myReaction("Bo", first, content, keys));
}

// A fetched answer's records against the cache, with the server's time of the answer: a time stamp beyond it counts
// for no more than it, whoever stamped it (a clock that was ahead, or a member who forged it).
TEST(MergeFetchedRecords, AStampBeyondTheAnswerCountsAsTheAnswersTime) {
  constexpr std::int64_t answer = 1'800'000'000'000;  // the answer's Date, in milliseconds
  constexpr std::int64_t day = 86'400'000;
  // No `cached` record means the slot is new to the cache, and no `answeredAt` means the time of
  // the answer is unknown. `expected` is what the slot holds after the merge.
  struct Case {
    const char* what;
    std::optional<NoteRecord> cached;
    NoteRecord fetched;
    std::optional<std::int64_t> answeredAt;
    NoteRecord expected;
  };
  // A stamp counts as beyond the answer only when it is past the answer's second: answer + 1000 is
  // still taken as it is, while answer + day is cut to the answer. Against a cached note at answer
  // + 400, the cut note still wins but takes that 400, so the slot's time does not go back.
  const Case cases[] = {
      {"a fetched note stamped a day ahead is kept at the answer's time", std::nullopt,
       note("Ann", "ahead", answer + day, "x"), answer, note("Ann", "ahead", answer, "x")},
      {"and replaces an older one", note("Ann", "old", answer - 5000, "o"), note("Ann", "ahead", answer + day, "x"),
       answer, note("Ann", "ahead", answer, "x")},
      {"and one stamped within the answer's second, taking its time", note("Ann", "old", answer + 400, "o"),
       note("Ann", "ahead", answer + day, "x"), answer, note("Ann", "ahead", answer + 400, "x")},
      {"so the author's next note replaces it", note("Ann", "ahead", answer - 60'000, "x"),
       note("Ann", "next", answer - 30'000, "n"), answer, note("Ann", "next", answer - 30'000, "n")},
      {"the same note fetched again keeps the time it was kept with", note("Ann", "ahead", answer - 60'000, "x"),
       note("Ann", "ahead", answer + day, "x"), answer, note("Ann", "ahead", answer - 60'000, "x")},
      {"a cached note stamped beyond the answer gives way to the server's", note("Ann", "forged", answer + day, "f"),
       note("Ann", "next", answer - 60'000, "n"), answer, note("Ann", "next", answer - 60'000, "n")},
      {"even to the same note, then kept at the answer's time", note("Ann", "forged", answer + day, "f"),
       note("Ann", "forged", answer + day, "f"), answer, note("Ann", "forged", answer, "f")},
      {"a newer cached note stays", note("Ann", "newer", answer - 1000, "n"), note("Ann", "older", answer - 2000, "o"),
       answer, note("Ann", "newer", answer - 1000, "n")},
      {"a stamp within the answer's second is taken as it is", std::nullopt, note("Ann", "now", answer + 1000, "n"),
       answer, note("Ann", "now", answer + 1000, "n")},
      {"and a cached one stays against an older one", note("Ann", "now", answer + 1000, "n"),
       note("Ann", "older", answer - 1, "o"), answer, note("Ann", "now", answer + 1000, "n")},
      {"without the answer's time, the times alone count", note("Ann", "forged", answer + day, "f"),
       note("Ann", "next", answer, "n"), std::nullopt, note("Ann", "forged", answer + day, "f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardContent cache;
    if (c.cached) cache.notes["s"] = *c.cached;
    BoardContent fetched;
    fetched.notes["s"] = c.fetched;
    mergeFetchedRecords(cache, fetched, c.answeredAt);
    ASSERT_EQ(cache.notes.size(), 1u);
    EXPECT_EQ(cache.notes.at("s"), c.expected) << cache.notes.at("s").t << " " << cache.notes.at("s").a;
  }

  // Settings and reactions follow the same rules.
  BoardContent cache;
  // A hundred years ahead: by the times alone, this record would keep out each honest change made
  // since. As its stamp lies beyond the answer, the fetched one replaces it despite the smaller
  // time.
  cache.settings = SettingsRecord{"s", "forged", {}, answer + 100 * 365 * day};
  BoardContent fetched;
  fetched.settings = SettingsRecord{"s", "renamed", {}, answer - 60'000};
  fetched.reactions["r"] = reactions("Bo", answer + day, {});
  mergeFetchedRecords(cache, fetched, answer);
  EXPECT_EQ(cache.settings, (SettingsRecord{"s", "renamed", {}, answer - 60'000}));
  EXPECT_EQ(cache.reactions.at("r").a, answer);

  // The cache is kept from the merge above and holds "renamed" at answer - 60'000. The new stamp
  // is cut to this later answer's time, which is still newer, so the fetched record replaces it at
  // answer + 5000.
  fetched = {};
  fetched.settings = SettingsRecord{"s", "forged again", {}, answer + 100 * 365 * day};
  mergeFetchedRecords(cache, fetched, answer + 5000);
  EXPECT_EQ(cache.settings, (SettingsRecord{"s", "forged again", {}, answer + 5000}));
}
