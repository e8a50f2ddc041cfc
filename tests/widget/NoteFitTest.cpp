// The fitting search on a measurer whose answers the tests choose: which sizes are probed, where the bisection ends,
// the start and the cap, and the line-limit walk that cuts rows at 7 points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "widget/NoteFit.h"

namespace vosperine::widget {
namespace {

using NoteFit::Entry;
using NoteFit::ListFit;
using NoteFit::SingleFit;

// A measurer answering through functions; it records the size of the first run of every height it is asked for.
class FakeMeasurer : public TextMeasurer {
 public:
  // The defaults fit any roomy box: a height of 10, words 1 point wide and lines of 9. A test then
  // replaces just the answer it is about.
  std::function<double(const std::vector<NoteFit::Run>&, double)> height = [](const auto&, double) { return 10.0; };
  std::function<double(const std::string&, const FontSpec&)> wordWidth = [](const auto&, const auto&) { return 1.0; };
  std::function<double(const FontSpec&)> line = [](const FontSpec&) { return 9.0; };
  // Mutable because the const height call appends to it. The entries keep the order of the calls
  // and add up over several searches, so a test that counts a second search clears them first.
  mutable std::vector<double> probes;

  double wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const override {
    // The first run carries the size under test, while age and reaction runs have sizes scaled
    // from it. The runs must not be empty, as their front is read.
    probes.push_back(runs.front().font.size);
    return height(runs, width);
  }
  std::vector<double> wordWidths(const std::vector<std::string>& words, const FontSpec& font) const override {
    std::vector<double> widths;
    // One width per word, in the order given; asking word by word lets a test record which words
    // were measured.
    for (const auto& word : words) widths.push_back(wordWidth(word, font));
    return widths;
  }
  double lineHeight(const FontSpec& font) const override { return line(font); }
};

// A text that fits at `largest` points and every smaller size, and at no larger one.
FakeMeasurer fittingUpTo(double largest) {
  FakeMeasurer fake;
  // The width is ignored and 1e9 is higher than any box used here, so the size alone decides.
  // `largest` is captured by value because the measurer outlives this call.
  fake.height = [largest](const std::vector<NoteFit::Run>& runs, double) { return runs.front().font.size <= largest ? 0 : 1e9; };
  return fake;
}

TEST(NoteFitSearch, BisectionProbesAndBounds) {
  struct Case {
    const char* name;
    double fitsUpTo;
    double boxHeight;
    std::vector<double> probes;
    SingleFit result;
  };
  // The start is the box height kept within 7 to 160; if it fails, 7 is probed, then the middle of
  // the last fitting and the last failing size until they are at most half a point apart. In the
  // first case 100 fails and 7 fits, 53.5, 30.25, 24.4375, 21.53125 and 20.078125 fail, and
  // 18.625, 19.3515625 and 19.71484375 fit. The gap is then 0.363, and 19.71484375 rounds down to
  // 19.5.
  const std::vector<Case> cases{
      {"fits up to 20 in a 100-point box", 20, 100,
       {100, 7, 53.5, 30.25, 18.625, 24.4375, 21.53125, 20.078125, 19.3515625, 19.71484375}, {19.5, std::nullopt}},
      {"fits at 7 only", 7, 100, {100, 7, 53.5, 30.25, 18.625, 12.8125, 9.90625, 8.453125, 7.7265625, 7.36328125},
       {7, std::nullopt}},
      {"fits at the box height, not rounded", 1000, 90.3, {90.3}, {90.3, std::nullopt}},
      {"a box above 160 starts at 160", 1000, 400, {160}, {160, std::nullopt}},
      {"a box lower than 7 starts at 7", 1000, 5, {7}, {7, std::nullopt}},
      {"start within half a point of 7: no bisection probe", 7.2, 7.4, {7.4, 7}, {7, std::nullopt}},
      {"fits up to 150 in a 160-point box", 150, 300,
       {160, 7, 83.5, 121.75, 140.875, 150.4375, 145.65625, 148.046875, 149.2421875, 149.83984375, 150.138671875},
       {149.5, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeMeasurer fake = fittingUpTo(c.fitsUpTo);
    const SingleFit fit = NoteFit::single(fake, "note", "", 300, c.boxHeight);
    EXPECT_EQ(fit, c.result);
    // Comparing doubles exactly works because each middle is a sum halved, which binary fractions
    // of this length hold without rounding. A changed order or one extra probe fails here even
    // when the resulting size stays the same.
    EXPECT_EQ(fake.probes, c.probes);
    EXPECT_LE(fit.size, std::max(7.0, c.fitsUpTo));
  }
}

TEST(NoteFitSearch, EveryBisectionResultIsAHalfPointMultipleThatFitted) {
  // Steps of 0.37 put the limit at many different places between two half points, and the range
  // runs past the 120-point start to cover texts that need no search.
  for (double largest = 7; largest < 170; largest += 0.37) {
    const FakeMeasurer fake = fittingUpTo(largest);
    const SingleFit fit = NoteFit::single(fake, "note", "", 300, 120);
    if (largest >= 120) {
      EXPECT_EQ(fit.size, 120);
      continue;
    }
    // Multiples of 0.5 are exact in binary, so a remainder of exactly 0 can be expected.
    EXPECT_EQ(std::fmod(fit.size, 0.5), 0) << largest;
    EXPECT_GE(fit.size, 7);
    EXPECT_LE(fit.size, largest);
    EXPECT_GT(fit.size, largest - 0.5 - 0.5);  // within the search's resolution and the rounding down
    EXPECT_LE(fake.probes.size(), 11u);        // start, 7, at most 9 bisection probes
  }
}

TEST(NoteFitSearch, TooLargeAtSevenGetsALineLimit) {
  struct Case {
    const char* name;
    double width;
    double height;
    double lineHeight;
    SingleFit result;
  };
  // The lines are counted in 96% of the box height: 0.96 × 100 = 96, and 96 / 9 gives 10 whole
  // lines, where the full 100 would give 11. A line of 8.2 counts as 9, or 11 lines would result.
  // In the 5-point box the quotient is 0, raised to 1. A width of 1 or a width that is not a
  // number gives 1 line although the height has room for 10.
  const std::vector<Case> cases{
      {"100-point box, lines of 9", 300, 100, 9, {7, 10}},
      {"line height rounded up to a whole point", 300, 100, 8.2, {7, 10}},
      {"a box lower than one line still draws one", 300, 5, 9, {7, 1}},
      {"width of exactly 1", 1, 100, 9, {7, 1}},
      {"height of exactly 1", 300, 1, 9, {7, 1}},
      {"width not a number", std::nan(""), 100, 9, {7, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMeasurer fake;
    fake.height = [](const auto&, double) { return 1e9; };
    // The line limit has to come from the font the cut text is drawn in, 7 points semibold.
    // Capturing `c` by reference holds because the measurer lives no longer than one pass of the
    // loop.
    fake.line = [&c](const FontSpec& font) {
      EXPECT_EQ(font, NoteFit::roundedFont(7, FontWeight::semibold));
      return c.lineHeight;
    };
    EXPECT_EQ(NoteFit::single(fake, "note", "", c.width, c.height), c.result);
  }
  // 1.01 is measured like any other box.
  const FakeMeasurer fits = fittingUpTo(1000);
  EXPECT_EQ(NoteFit::single(fits, "note", "", 1.01, 1.01), (SingleFit{7, std::nullopt}));
}

TEST(NoteFitSearch, AWordWiderThanTheBoxCutsLinesEvenWithRoomForTheRest) {
  FakeMeasurer fake;
  fake.height = [](const auto&, double) { return 0.0; };
  // The long word stays 200 points wide at every size, so it is too wide for the 150-point box
  // even at 7. The text is therefore cut to 96 / 9 = 10 lines, although its height of 0 would fit.
  fake.wordWidth = [](const std::string& word, const FontSpec& font) {
    return word == "Supercalifragilistic" ? 200.0 : font.size;
  };
  fake.line = [](const FontSpec&) { return 9.0; };
  EXPECT_EQ(NoteFit::single(fake, "a Supercalifragilistic b", "", 150, 100), (SingleFit{7, 10}));
  // Equal values fit.
  fake.wordWidth = [](const std::string&, const FontSpec&) { return 150.0; };
  EXPECT_EQ(NoteFit::single(fake, "wide", "", 150, 100), (SingleFit{100, std::nullopt}));
}

TEST(NoteFitSearch, HeightBudgetIsNinetySixPercentRoundedUp) {
  FakeMeasurer fake;
  fake.height = [](const auto&, double) { return 95.2; };  // rounds up to 96 = 0.96 × 100
  EXPECT_EQ(NoteFit::single(fake, "x", "", 100, 100).size, 100);
  fake.height = [](const auto&, double) { return 96.01; };
  // 96.01 rounds up to 97, over the budget of 96, at every size including 7, so the result is the
  // limit of 10 lines.
  EXPECT_EQ(NoteFit::single(fake, "x", "", 100, 100).lines, std::optional<int>(10));
}

TEST(NoteFitRuns, NoteEntryAndReactionRuns) {
  // Empty reactions add no run, so no trailing spaces widen the text.
  EXPECT_EQ(NoteFit::noteRuns("hi", "", 10), (std::vector<NoteFit::Run>{{"hi", {10, FontWeight::semibold, true}}}));
  EXPECT_EQ(NoteFit::noteRuns("hi", "👍2 🎉", 10),
            (std::vector<NoteFit::Run>{{"hi", {10, FontWeight::semibold, true}},
                              {"  👍2 🎉", {NoteFit::reactionsScale * 10, FontWeight::regular, false}}}));
  const Entry entry{"Nell", "12m", "on my way", "❤️"};
  // The order is name, age, note text, reactions. Other tests here read the note text as the run
  // at index 2, so a change of order breaks them too.
  EXPECT_EQ(NoteFit::entryRuns(entry, true, 10),
            (std::vector<NoteFit::Run>{{"Nell", {10, FontWeight::bold, true}},
                              {" 12m ", {NoteFit::ageScale * 10, FontWeight::regular, false}},
                              {"on my way", {10, FontWeight::semibold, true}},
                              {"  ❤️", {NoteFit::reactionsScale * 10, FontWeight::regular, false}}}));
  // The flag changes the weight of the note text: semibold when the row is highlighted, medium
  // when not.
  EXPECT_EQ(NoteFit::entryRuns(entry, false, 10)[2].font.weight, FontWeight::medium);
  EXPECT_EQ(NoteFit::entryRuns({"a", "now", "b", ""}, false, 10).size(), 3u);
}

TEST(NoteFitRuns, WordsSplitAtUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // Text that is empty or all white space gives no words, rather than one empty word, and a run of
  // separators such as "\r\n" counts as one break.
  const std::vector<Case> cases{
      {"", {}},
      {" \t\n ", {}},
      {"one", {"one"}},
      {"  leading and   doubled  ", {"leading", "and", "doubled"}},
      {"no\u00A0break here", {"no\u00A0break", "here"}},  // no-break spaces join, as the layout does
      {"10\u202Fkm\u2007x", {"10\u202Fkm\u2007x"}},
      {"line\u2028sep\u3000ideographic", {"line", "sep", "ideographic"}},
      {"🍺🍲 👍2", {"🍺🍲", "👍2"}},
      {"Jörg\r\nLéona", {"Jörg", "Léona"}},
  };
  for (const auto& c : cases) EXPECT_EQ(NoteFit::words(c.text), c.words) << c.text;
}

TEST(NoteFitRuns, WidestWordAndHeightRoundUp) {
  FakeMeasurer fake;
  fake.wordWidth = [](const std::string& word, const FontSpec& font) { return double(word.size()) * font.size / 10; };
  fake.height = [](const auto&, double) { return 12.01; };
  const std::vector<NoteFit::Run> runs{{"ab abcde", {10, FontWeight::bold, true}}, {"  abcdefg", {7, FontWeight::regular, false}}};
  EXPECT_EQ(NoteFit::widestWord(fake, runs), 5);  // 5 × 1.0 beats 7 × 0.7 = 4.9
  // White space holds no words, so the widest is 0 and such a run cannot fail a width test.
  EXPECT_EQ(NoteFit::widestWord(fake, {{" \t ", {10, FontWeight::bold, true}}}), 0);
  EXPECT_EQ(NoteFit::textHeight(fake, runs, 100), 13);
}

// List rows keyed by their note text: the height each needs (in points), whatever the size.
FakeMeasurer listMeasurer(std::map<std::string, double> heights, double lineHeight = 9) {
  FakeMeasurer fake;
  // Index 2 is the note text in the runs of a list entry. `at` throws for a text without a height,
  // so a mistyped row ends the test instead of passing with a height of 0. The map is captured by
  // value, as the parameter is gone after the return.
  fake.height = [heights](const std::vector<NoteFit::Run>& runs, double) { return heights.at(runs[2].text); };
  fake.line = [lineHeight](const FontSpec&) { return lineHeight; };
  return fake;
}

std::vector<Entry> rows(std::initializer_list<const char*> texts) {
  std::vector<Entry> entries;
  // The empty reactions leave each row with three runs, the note text last.
  for (const char* text : texts) entries.push_back({"name", "1m", text, ""});
  return entries;
}

TEST(NoteFitSearch, WordsThatMayHoldEmojiAreMeasuredOnlyWhenTheOthersFit) {
  std::vector<std::string> asked;
  FakeMeasurer fake;
  // At 20 points "downstairs" is 5 × 20 = 100 wide and no other word exceeds 20. A width of 90
  // fails on it before the words with emoji are asked for; a width of 100 just fits, so they are
  // asked for too, after the plain words.
  fake.wordWidth = [&asked](const std::string& word, const FontSpec& font) {
    asked.push_back(word);
    return word == "downstairs" ? font.size * 5 : font.size;
  };
  const auto runs = NoteFit::noteRuns("meet downstairs 🍺", "👍 🎉3", 20);
  EXPECT_FALSE(NoteFit::fits(fake, runs, 90, 1000));
  EXPECT_EQ(asked, (std::vector<std::string>{"meet", "downstairs"}));
  asked.clear();
  EXPECT_TRUE(NoteFit::fits(fake, runs, 100, 1000));
  EXPECT_EQ(asked, (std::vector<std::string>{"meet", "downstairs", "🍺", "👍", "🎉3"}));
  // The same answers as the widest word gives.
  EXPECT_EQ(NoteFit::widestWord(fake, runs), 100);
}

TEST(NoteFitList, StartCapAndBisection) {
  {
    SCOPED_TRACE("rows that fit at the cap are drawn at the cap itself");
    FakeMeasurer fake = fittingUpTo(1000);
    EXPECT_EQ(NoteFit::list(fake, rows({"a", "b"}), true, 300, 200, 100.3), (ListFit{100.3, 2, {{}, {}}}));
    // One probe per row: the start is accepted at once, so neither 7 nor a middle is tried.
    EXPECT_EQ(fake.probes, (std::vector<double>{100.3, 100.3}));
  }
  {
    SCOPED_TRACE("a cap of 7.35 that does not fit falls to 7 with no bisection probe");
    FakeMeasurer fake = fittingUpTo(7.2);
    EXPECT_EQ(NoteFit::list(fake, rows({"a"}), true, 300, 200, 7.35), (ListFit{7, 1, {{}}}));
    EXPECT_EQ(fake.probes, (std::vector<double>{7.35, 7}));
  }
  {
    SCOPED_TRACE("a box lower than the cap starts at its height; the walk stops at the first failing row");
    FakeMeasurer fake = fittingUpTo(20);
    // The first row already fails at 100, so the other two are not measured there; at 7 all three
    // are. The bisection between 7 and 100 then ends at 19.5, as for a single note.
    const ListFit fit = NoteFit::list(fake, rows({"a", "b", "c"}), false, 300, 100, 160);
    EXPECT_EQ(fit, (ListFit{19.5, 3, {{}, {}, {}}}));
    EXPECT_EQ(std::vector<double>(fake.probes.begin(), fake.probes.begin() + 4), (std::vector<double>{100, 7, 7, 7}));
  }
  {
    SCOPED_TRACE("the cap is kept within 7 to 160");
    FakeMeasurer fake = fittingUpTo(1000);
    // The box of 400 is higher than both limits, so the cap alone sets the start: 500 becomes 160
    // and 3 becomes 7.
    EXPECT_EQ(NoteFit::list(fake, rows({"a"}), true, 300, 400, 500).size, 160);
    EXPECT_EQ(NoteFit::list(fake, rows({"a"}), true, 300, 400, 3).size, 7);
  }
  {
    SCOPED_TRACE("empty lists and boxes of 1 point show nothing");
    FakeMeasurer fake = fittingUpTo(1000);
    EXPECT_EQ(NoteFit::list(fake, {}, true, 300, 400, 160), (ListFit{7, 0, {}}));
    EXPECT_EQ(NoteFit::list(fake, rows({"a"}), true, 1, 400, 160), (ListFit{7, 0, {}}));
    EXPECT_EQ(NoteFit::list(fake, rows({"a"}), true, 300, 1, 160), (ListFit{7, 0, {}}));
    // These cases return before anything is measured, so a width or height of 1 never reaches the
    // measurer.
    EXPECT_TRUE(fake.probes.empty());
  }
}

TEST(NoteFitList, RowGapCountsBetweenRows) {
  // In a 100-point box (budget 96): 45 + (0.6 × 8 + 1) + 45 = 95.8 fits at 8 points; 48 + 48 would fit without the
  // gap but does not with it, at 8 or at 7 (48 + 5.2 + 48), so the rows are cut.
  FakeMeasurer fake = listMeasurer({{"a", 45}, {"b", 45}, {"f", 48}, {"g", 48}});
  EXPECT_EQ(NoteFit::list(fake, rows({"a", "b"}), true, 300, 100, 8), (ListFit{8, 2, {{}, {}}}));
  fake.probes.clear();
  EXPECT_EQ(NoteFit::list(fake, rows({"f", "g"}), true, 300, 100, 8), (ListFit{7, 2, {{}, {}}}));
  // Two rows at the start of 8, two in the fit test at 7, and two more in the walk. There each row
  // needs 48 / 9 = 5.3, rounded to 5 lines, and both have room, so neither gets a limit.
  EXPECT_EQ(fake.probes, (std::vector<double>{8, 8, 7, 7, 7, 7}));
}

TEST(NoteFitList, LineLimitWalk) {
  // The walk hands out whole lines at 7 points from 96% of the box height. A box of 40 gives 38.4
  // / 9 = 4 lines and one of 20 gives 19.2 / 9 = 2. A box of 9 has 8.64, less than a line, so no
  // row is shown, unlike a single note, which keeps at least one line. With lines of 10, a box of
  // 15 has room for 1 line, and a row of 15 / 10 = 1.5 needs 2, so it is limited to 1.
  struct Case {
    const char* name;
    std::map<std::string, double> heights;  // per row text, in points (line height 9)
    std::vector<Entry> entries;
    double boxHeight;
    ListFit result;
    double lineHeight = 9;
  };
  // Every case fails the fit test through a word wider than the box, which the walk does not apply.
  const std::vector<Case> cases{
      {"3 lines, then 8 lines capped at 5; a third row is not started with 1 line left",
       {{"a", 27}, {"b", 72}, {"c", 9}}, rows({"a", "b", "c"}), 100, {7, 2, {{}, 5}}},
      {"a first row of 7 lines gets 5 and the walk goes on", {{"a", 63}, {"b", 9}}, rows({"a", "b"}), 100,
       {7, 2, {5, {}}}},
      {"with room 4 a first row of 7 lines gets 4 and is alone", {{"a", 63}, {"b", 9}}, rows({"a", "b"}), 40,
       {7, 1, {4}}},
      {"a first row of 3 lines with room 2 gets 2 and is alone", {{"a", 27}, {"b", 9}}, rows({"a", "b"}), 20,
       {7, 1, {2}}},
      {"a row that rounds to 0 lines takes 1 line without a limit", {{"a", 4}, {"b", 9}}, rows({"a", "b"}), 100,
       {7, 2, {{}, {}}}},
      {"halves round away from zero: 1.5 lines need 2", {{"a", 15}, {"b", 9}}, rows({"a", "b"}), 15, {7, 1, {1}}, 10},
      {"the last row ends the walk", {{"a", 9}}, rows({"a"}), 100, {7, 1, {{}}}},
      {"a box below one line shows nothing", {{"a", 9}}, rows({"a"}), 9, {7, 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMeasurer fake = listMeasurer(c.heights, c.lineHeight);
    // Words of 1000 points in a box of 300 fail at each size, which leads straight to the walk.
    fake.wordWidth = [](const std::string&, const FontSpec&) { return 1000.0; };
    EXPECT_EQ(NoteFit::list(fake, c.entries, true, 300, c.boxHeight, 160), c.result);
  }
}

TEST(NoteFitList, MemoMeasuresTheRowsAtSevenOnce) {
  // Too high at every size: the fit test measures the rows at the start and at 7, the walk again at 7.
  FakeMeasurer fake = listMeasurer({{"a", 27}, {"b", 72}, {"c", 9}}, 9);
  const ListFit direct = NoteFit::list(fake, rows({"a", "b", "c"}), true, 300, 60, 160);
  // The budget is 0.96 × 60 = 57.6. "a" takes 27 and "b" with 72 goes over it, so "c" is not
  // measured at 60 or at 7. The walk then measures "a" and "b" at 7 again and uses up the room
  // before "c".
  EXPECT_EQ(fake.probes, (std::vector<double>{60, 60, 7, 7, 7, 7}));
  FakeMeasurer counted = listMeasurer({{"a", 27}, {"b", 72}, {"c", 9}}, 9);
  const MeasurementMemo memo(counted);
  EXPECT_EQ(NoteFit::list(memo, rows({"a", "b", "c"}), true, 300, 60, 160), direct);
  // The size is part of what is remembered: 60 and 7 are measured separately, and just the walk's
  // repeated questions at 7 are answered without the measurer. The equal result above shows that
  // remembering changes no outcome.
  EXPECT_EQ(counted.probes, (std::vector<double>{60, 60, 7, 7}));
}

TEST(NoteFitList, HighlightOnlyTheFirstRowAndTheMediumLineHeight) {
  FakeMeasurer fake;
  std::vector<std::vector<FontWeight>> weights;
  fake.height = [&weights](const std::vector<NoteFit::Run>& runs, double) {
    weights.push_back({runs[2].font.weight});
    return 27.0;
  };
  fake.wordWidth = [](const std::string&, const FontSpec&) { return 1000.0; };
  // The semibold line height would give room for only 2 lines; the walk uses the medium one.
  fake.line = [](const FontSpec& font) { return font.weight == FontWeight::medium ? 9.0 : 40.0; };
  // In medium, 96 / 9 gives 10 lines, enough for two rows of 27 / 9 = 3 lines each without a
  // limit.
  EXPECT_EQ(NoteFit::list(fake, rows({"a", "b"}), true, 300, 100, 160), (ListFit{7, 2, {{}, {}}}));
  // Exactly two heights, both from the walk: the fit tests at 100 and at 7 fail on the word widths
  // before any height is asked for.
  ASSERT_EQ(weights.size(), 2u);
  EXPECT_EQ(weights[0][0], FontWeight::semibold);
  EXPECT_EQ(weights[1][0], FontWeight::medium);
  weights.clear();
  NoteFit::list(fake, rows({"a", "b"}), false, 300, 100, 160);
  EXPECT_EQ(weights[0][0], FontWeight::medium);
}

}  // namespace
}  // namespace vosperine::widget
