// The widget's value types and the note operations its views and links share.
#include <gtest/gtest.h>

#include "core/Text.h"
#include "widget/BoardEntry.h"
#include "widget/BoardSelection.h"
#include "widget/BoardStyle.h"

namespace vosperine::widget {
namespace {

// A fixed moment, so that ages and dates come out the same on every run.
const Date now = Date::fromReferenceSeconds(800'000'000);

// The age is in seconds before now; a negative one puts the note in the future.
BoardNote note(std::string author, double age, std::string text = "hello") {
  BoardNote n;
  n.author = std::move(author);
  n.text = std::move(text);
  n.at = now.addingSeconds(-age);
  return n;
}

// Keeps the notes in the order given. The tests below list them newest first, and the expected
// results rely on that.
BoardSnapshot snapshotOf(std::vector<BoardNote> notes) {
  BoardSnapshot s = emptySnapshot(Uuid::random());
  s.notes = std::move(notes);
  return s;
}

// Turns dates into seconds after a start, so that a failing comparison prints readable numbers.
std::vector<double> offsets(const std::vector<Date>& dates, Date from) {
  std::vector<double> out;
  for (const Date d : dates) out.push_back(d.secondsSince(from));
  return out;
}

TEST(BoardStyleTest, KindsNamesAndRawValuesInGalleryOrder) {
  struct Row {
    BoardStyle style;
    const char* raw;
    const char* kind;
    const char* name;
    const char* description;
  };
  const Row rows[] = {
      {BoardStyle::single, "single", "zu.branti.vosperine.board", "Newest note",
       "The newest note on a board, as large as it fits."},
      {BoardStyle::split, "split", "zu.branti.vosperine.split", "Split",
       "The newest note large on the left, everybody else's latest beside it."},
      {BoardStyle::feed, "feed", "zu.branti.vosperine.feed", "List",
       "Everybody's latest note, newest first, all in one size."},
  };
  // The loop below indexes the styles and the rows side by side, so a differing count has to stop
  // the test here.
  ASSERT_EQ(allBoardStyles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(allBoardStyles[i], row.style);
    EXPECT_EQ(rawValue(row.style), row.raw);
    EXPECT_EQ(boardStyleFromRaw(row.raw), row.style);
    EXPECT_EQ(widgetKind(row.style), row.kind);
    EXPECT_EQ(displayName(row.style), row.name);
    EXPECT_EQ(styleDescription(row.style), row.description);
    // The hash is that of the raw string, not of the enumerator's number, so reordering the
    // enumeration leaves it unchanged.
    EXPECT_EQ(std::hash<BoardStyle>{}(row.style), std::hash<std::string_view>{}(row.raw));
  }
  // Raw values are matched exactly: other capitals or an empty string give no style, not a default
  // one.
  EXPECT_FALSE(boardStyleFromRaw("Single"));
  EXPECT_FALSE(boardStyleFromRaw(""));
}

TEST(BoardSelectionTest, JsonFormAndEquality) {
  // Without a time the key "at" is left out altogether; it is not written as null.
  EXPECT_EQ(BoardSelection::empty().toJson(), Json({{"author", ""}}));
  const BoardSelection chosen{"Ann", Date::fromReferenceSeconds(12.5)};
  EXPECT_EQ(chosen.toJson(), Json({{"author", "Ann"}, {"at", 12.5}}));
  EXPECT_EQ(BoardSelection::fromJson(chosen.toJson()), chosen);
  // Unknown keys are ignored and a missing time is accepted, but the author is required, as the
  // next check shows.
  EXPECT_EQ(BoardSelection::fromJson(Json({{"author", "Bo"}, {"other", 1}})), (BoardSelection{"Bo", std::nullopt}));
  EXPECT_THROW(BoardSelection::fromJson(Json({{"at", 3}})), JsonDecodeError);
  EXPECT_THROW(BoardSelection::fromJson(Json::array()), JsonDecodeError);

  // An o with a combining diaeresis and the single letter are different bytes but canonically
  // equal, so a choice still finds its author when the name was typed in another form.
  EXPECT_EQ((BoardSelection{"Jo\u0308rg", std::nullopt}), (BoardSelection{"J\u00F6rg", std::nullopt}));
  EXPECT_NE((BoardSelection{"Ann", std::nullopt}), (BoardSelection{"Ann", Date::fromReferenceSeconds(1)}));
  EXPECT_NE((BoardSelection{"Ann", std::nullopt}), (BoardSelection{"Bo", std::nullopt}));
}

// Ages are rounded down to the largest whole unit: 3599 s is 59 full minutes and stays "59m", and
// 200000 / 86400 = 2.3 gives "2d". Anything under a minute, the future included, is "now".
TEST(BoardEntryTest, ShortAgeTable) {
  const struct {
    double age;
    const char* text;
  } rows[] = {{0, "now"},     {59, "now"},      {60, "1m"},       {3599, "59m"}, {3600, "1h"},
              {86399, "23h"}, {86400, "1d"},    {200000, "2d"},   {-5, "now"},   {-100000, "now"}};
  for (const auto& row : rows) EXPECT_EQ(shortAge(now.addingSeconds(-row.age), now), row.text) << row.age;
  // A value that is not a number or is infinite cannot be turned into a count of minutes, so it
  // has to be caught before the division's result becomes an integer.
  EXPECT_EQ(shortAge(Date::fromReferenceSeconds(std::nan("")), now), "now");
  EXPECT_EQ(shortAge(Date::fromReferenceSeconds(-INFINITY), now), "now");
}

TEST(BoardEntryTest, AgeChangeDatesTable) {
  // A count of zero or less asks for no dates and gives an empty list.
  EXPECT_TRUE(ageChangeDates(now, now, 0).empty());
  EXPECT_TRUE(ageChangeDates(now, now, -3).empty());
  const struct {
    double age;
    int count;
    std::vector<double> sinceDate;
  } rows[] = {
      {0, 3, {60, 120, 180}},
      {125, 2, {180, 240}},
      {3590, 3, {3600, 7200, 10800}},    // minutes cross into hours
      {82800, 3, {86400, 172800, 259200}},  // hours cross into days
      {-30, 2, {60, 120}},                // a future date starts over at its first minute
  };
  // Results are measured from the note's date, not from now. At an age of 125 s the text reads
  // "2m" and next changes at 180 and 240; at 3590 s the next change is the hour at 3600, and from
  // there the steps are whole hours.
  for (const auto& row : rows) {
    const Date date = now.addingSeconds(-row.age);
    EXPECT_EQ(offsets(ageChangeDates(date, now, row.count), date), row.sinceDate) << row.age;
  }
  const Date notANumber = Date::fromReferenceSeconds(std::nan(""));
  // Still one date, so a caller that plans its next redraw from the list gets one. Just the size
  // is checked, as the moment itself has no expected value.
  EXPECT_EQ(ageChangeDates(notANumber, now, 1).size(), 1u);
}

// The first word is taken and, if it is longer than the limit, cut so that the ellipsis counts
// within it: "Alexandra" has 9 letters, so limit 7 keeps 6 and adds the mark. At least one letter
// stays even at limit 1 or below. A name of spaces has no first word and comes back unchanged.
TEST(BoardEntryTest, ShortNameTable) {
  const struct {
    const char* name;
    int limit;
    const char* result;
  } rows[] = {
      {"Alexandra Smith", 7, "Alexan\u2026"},
      {"  Ann   Bo ", 10, "Ann"},
      {"Jo", 2, "Jo"},
      {"Ivo", 1, "I\u2026"},
      {"   ", 5, "   "},
      {"", 3, ""},
      {"Le\u0301ona", 5, "Le\u0301ona"},  // a combining accent is part of its letter
      {"Le\u0301onardo", 3, "Le\u0301\u2026"},
      {"Ann\tBo", 10, "Ann\tBo"},  // only U+0020 splits
      {"Ann\r\nBob", 5, "Ann\r\n\u2026"},  // CR LF is one character
      {"Bartholomew", 11, "Bartholomew"},
      {"Tobiah", -1, "T\u2026"},
  };
  for (const auto& row : rows) EXPECT_EQ(shortName(row.name, row.limit), row.result) << row.name;
  // Counted in grapheme clusters, the unit of the limit; the ellipsis alone takes three bytes in
  // UTF-8.
  EXPECT_EQ(graphemeClusters(shortName("Bartholomew", 7)).size(), 7u);
}

TEST(BoardEntryTest, FeaturedNoteFollowsTheChoiceUntilANewerNote) {
  const BoardSnapshot s = snapshotOf({note("Bo", 100), note("Ann", 500), note("Cy", 900)});
  EXPECT_EQ(featuredNote(s, BoardSelection::empty())->author, "Bo");
  // With no notes there is nothing to feature, whatever has been chosen.
  EXPECT_FALSE(featuredNote(snapshotOf({}), BoardSelection::empty()));
  EXPECT_FALSE(featuredNote(snapshotOf({}), BoardSelection{"Ann", now}));

  // Chosen after the newest note: the chosen author's note stays.
  EXPECT_EQ(featuredNote(s, BoardSelection{"Ann", now.addingSeconds(-50)})->author, "Ann");
  // Chosen at the very moment of the newest note: still the chosen one (only a strictly later note takes over).
  EXPECT_EQ(featuredNote(s, BoardSelection{"Ann", now.addingSeconds(-100)})->author, "Ann");
  // A note came in after the choice: the newest wins.
  EXPECT_EQ(featuredNote(s, BoardSelection{"Ann", now.addingSeconds(-200)})->author, "Bo");
  // Without a time the choice holds.
  EXPECT_EQ(featuredNote(s, BoardSelection{"Cy", std::nullopt})->author, "Cy");
  // An author without a note, and canonically equal names.
  EXPECT_EQ(featuredNote(s, BoardSelection{"Dee", std::nullopt})->author, "Bo");
  const BoardSnapshot accented = snapshotOf({note("Bo", 10), note("J\u00F6rg", 20)});
  // The returned author has the note's own spelling, which shows that the note is handed back and
  // not the name from the choice.
  EXPECT_EQ(featuredNote(accented, BoardSelection{"Jo\u0308rg", std::nullopt})->author, "J\u00F6rg");
}

TEST(BoardEntryTest, HeaderChipsAndTheMarkedOne) {
  const BoardSnapshot s = snapshotOf({note("Bo", 100), note("Ann", 500), note("Cy", 900)});
  // The empty string in front stands for the newest note, so the list is never empty, and the
  // authors follow in the order of their notes.
  EXPECT_EQ(headerAuthors(s), (std::vector<std::string>{"", "Bo", "Ann", "Cy"}));
  EXPECT_EQ(headerAuthors(snapshotOf({})), (std::vector<std::string>{""}));

  // Index 0 is the chip for the newest note and authors count from 1. A choice that no longer
  // holds falls back to 0, in step with what featuredNote shows.
  EXPECT_EQ(selectedHeaderIndex(BoardSelection::empty(), s), 0);
  EXPECT_EQ(selectedHeaderIndex(BoardSelection{"Ann", std::nullopt}, s), 2);
  EXPECT_EQ(selectedHeaderIndex(BoardSelection{"Cy", now}, s), 3);
  EXPECT_EQ(selectedHeaderIndex(BoardSelection{"Bo", std::nullopt}, s), 1);
  EXPECT_EQ(selectedHeaderIndex(BoardSelection{"Dee", std::nullopt}, s), 0);                  // no note
  EXPECT_EQ(selectedHeaderIndex(BoardSelection{"Ann", now.addingSeconds(-200)}, s), 0);       // taken over
  EXPECT_EQ(selectedHeaderIndex(BoardSelection{"Ann", std::nullopt}, snapshotOf({})), 0);
}

TEST(BoardEntryTest, EditLinks) {
  BoardConfig board;
  board.id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  // The link writes the board's id in capitals although it was parsed from small letters.
  const std::string boardLink = "vosperine://edit?board=0F8FAD5B-D9CB-469F-A165-70867728950E";

  BoardEntry entry;
  entry.date = now;
  entry.snapshot = snapshotOf({note("a b", 10), note("Ann", 20)});
  // Without a board the link has no parameters, even though the snapshot has notes whose author
  // could be named.
  for (const BoardStyle style : allBoardStyles) EXPECT_EQ(entry.editURL(style), "vosperine://edit");

  entry.board = board;
  // Just the single style features one note to answer, so it alone names an author; the split and
  // list links stop at the board.
  EXPECT_EQ(entry.editURL(BoardStyle::single), boardLink + "&author=a%20b");
  EXPECT_EQ(entry.editURL(BoardStyle::split), boardLink);
  EXPECT_EQ(entry.editURL(BoardStyle::feed), boardLink);

  const struct {
    const char* author;
    const char* encoded;
  } rows[] = {
      {"J\u00F6rg", "J%C3%B6rg"},
      {"A-z.0_9~", "A-z.0_9~"},
      {"a&b=c?d#e/f+g", "a%26b%3Dc%3Fd%23e%2Ff%2Bg"},
      {"\U0001F600", "%F0%9F%98%80"},
      {"100%", "100%25"},
  };
  for (const auto& row : rows) {
    entry.snapshot = snapshotOf({note(row.author, 10)});
    EXPECT_EQ(entry.editURL(BoardStyle::single), boardLink + "&author=" + row.encoded) << row.author;
  }

  // The chosen author is the one in the link.
  entry.snapshot = snapshotOf({note("Bo", 10), note("Ann", 20)});
  entry.selection = BoardSelection{"Ann", std::nullopt};
  EXPECT_EQ(entry.editURL(BoardStyle::single), boardLink + "&author=Ann");

  // The choice of Ann is still set here, but without a note of hers the link names nobody.
  entry.snapshot = snapshotOf({});
  EXPECT_EQ(entry.editURL(BoardStyle::single), boardLink);
}

TEST(BoardEntryTest, PlaceholderShowsTheSampleNotes) {
  const BoardEntry entry = placeholderEntry(now);
  EXPECT_EQ(entry.date, now);
  EXPECT_FALSE(entry.board);
  EXPECT_EQ(entry.selection, BoardSelection::empty());
  EXPECT_FALSE(entry.snapshot.board);
  EXPECT_EQ(entry.snapshot.syncedAt, now);
  EXPECT_TRUE(entry.snapshot.live);
  EXPECT_EQ(entry.snapshot.problem, "");
  ASSERT_EQ(entry.snapshot.notes.size(), 5u);
  // Ages in seconds before the given moment, newest first, as in a fetched snapshot. They cover
  // minutes, hours and a full day, so the sample shows each unit of age.
  const std::vector<std::pair<std::string, double>> expected{
      {"Tobiah", 120}, {"Nell", 720}, {"Ivo", 3900}, {"J\u00F6rg", 11000}, {"L\u00E9ona", 90000}};
  for (std::size_t i = 0; i < 5; ++i) {
    const BoardNote& n = entry.snapshot.notes[i];
    EXPECT_EQ(n.author, expected[i].first);
    EXPECT_EQ(now.secondsSince(n.at), expected[i].second);
    // The samples belong to no stored note, so nothing that refers to one may be filled in.
    EXPECT_FALSE(n.slot);
    EXPECT_FALSE(n.noteID);
    EXPECT_FALSE(n.reactions);
  }
  EXPECT_EQ(entry.snapshot.notes[0].text, "Beers at five, meet downstairs \U0001F37A");
  EXPECT_EQ(entry.snapshot.notes[4].text, "Plants watered. The basil is not going to make it");
}

}  // namespace
}  // namespace vosperine::widget
