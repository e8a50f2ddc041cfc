#include "widget/NoteFit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/Text.h"

namespace vosperine::widget {

void appendKey(std::string& key, const std::string& text) {
  const size_t length = text.size();
  key.append(reinterpret_cast<const char*>(&length), sizeof length);
  key += text;
}

void appendKey(std::string& key, double value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); }

void appendKey(std::string& key, const FontSpec& font) {
  appendKey(key, font.size);
  key += char('0' + int(font.weight));
  key += font.rounded ? 'r' : 's';
}

namespace {

std::string fontKey(const FontSpec& font) {
  std::string key;
  appendKey(key, font);
  return key;
}

}  // namespace

std::vector<std::vector<double>> TextMeasurer::groupedWordWidths(const std::vector<WordGroup>& groups) const {
  std::vector<std::vector<double>> widths;
  widths.reserve(groups.size());
  for (const auto& group : groups) widths.push_back(wordWidths(group.words, group.font));
  return widths;
}

double MeasurementMemo::wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const {
  std::string key;
  appendKey(key, width);
  for (const auto& run : runs) {
    appendKey(key, run.text);
    appendKey(key, run.font);
  }
  if (const auto found = heights_.find(key)) return *found;
  const double height = measurer_.wrappedHeight(runs, width);
  heights_.insert(key, height);
  return height;
}

std::vector<double> MeasurementMemo::wordWidths(const std::vector<std::string>& words, const FontSpec& font) const {
  return groupedWordWidths({WordGroup{words, font}}).front();
}

double MeasurementMemo::lineHeight(const FontSpec& font) const {
  const std::string key = fontKey(font);
  if (const auto found = lineHeights_.find(key)) return *found;
  const double height = measurer_.lineHeight(font);
  lineHeights_.insert(key, height);
  return height;
}

std::vector<std::vector<double>> MeasurementMemo::groupedWordWidths(const std::vector<WordGroup>& groups) const {
  // Only the words not measured before go to the measurer, all in one call. The answer is built from what was found
  // and what was measured here: a full memo may forget an answer as soon as it is stored.
  struct Missing {
    size_t group;
    std::vector<std::pair<size_t, size_t>> places;  // (index in the question's words, index in the group's words)
  };
  std::vector<std::vector<double>> widths;
  std::vector<WordGroup> questions;
  std::vector<Missing> missing;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::string font = fontKey(groups[g].font);
    auto& groupWidths = widths.emplace_back(groups[g].words.size(), 0.0);
    WordGroup question{{}, groups[g].font};
    Missing unknown{g, {}};
    for (size_t w = 0; w < groups[g].words.size(); ++w) {
      const std::string& word = groups[g].words[w];
      std::string key = font;
      appendKey(key, word);
      if (const auto found = wordWidths_.find(key)) {
        groupWidths[w] = *found;
        continue;
      }
      const auto asked = std::find(question.words.begin(), question.words.end(), word);
      unknown.places.emplace_back(size_t(asked - question.words.begin()), w);
      if (asked == question.words.end()) question.words.push_back(word);
    }
    if (question.words.empty()) continue;
    questions.push_back(std::move(question));
    missing.push_back(std::move(unknown));
  }
  if (questions.empty()) return widths;
  const auto measured = measurer_.groupedWordWidths(questions);
  for (size_t q = 0; q < questions.size(); ++q) {
    const auto widthOf = [&](size_t word) {
      return q < measured.size() && word < measured[q].size() ? measured[q][word] : 0;
    };
    const std::string font = fontKey(questions[q].font);
    for (size_t w = 0; w < questions[q].words.size(); ++w) {
      std::string key = font;
      appendKey(key, questions[q].words[w]);
      wordWidths_.insert(key, widthOf(w));
    }
    for (const auto& [word, place] : missing[q].places) widths[missing[q].group][place] = widthOf(word);
  }
  return widths;
}

void MeasurementMemo::clear() {
  heights_.clear();
  wordWidths_.clear();
  lineHeights_.clear();
}

}  // namespace vosperine::widget

namespace vosperine::widget::NoteFit {

namespace {

// A count of lines from a quotient; a box too small (or absurdly large) stays within what an int holds.
int wholeLines(double value) {
  if (!(value > 0)) return value < 0 ? -1 : 0;
  return int(std::min(std::floor(value), 1e6));
}

// The largest size between 7 and `start` at which `fitsAt` holds, found by halving the bracket down to half a point;
// 7 itself is known to fit. The result is rounded down to a multiple of half a point.
double bisect(double start, const std::function<bool(double)>& fitsAt) {
  double lo = smallestSize;
  double hi = start;
  if (start - smallestSize > resolution) {
    while (hi - lo > resolution) {
      const double mid = (lo + hi) * 0.5;
      if (fitsAt(mid)) lo = mid;
      else hi = mid;
    }
  }
  return std::max(smallestSize, std::floor(2 * lo) / 2);
}

double startSize(double limit) { return std::max(smallestSize, std::min(largestSize, limit)); }

double roundedLineHeight(const TextMeasurer& measurer, FontWeight weight) {
  // A line is at least a point high, so the line counts below stay finite whatever the engine says.
  return std::max(1.0, std::ceil(measurer.lineHeight(roundedFont(smallestSize, weight))));
}

}  // namespace

FontSpec roundedFont(double size, FontWeight weight) { return {size, weight, true}; }

FontSpec systemFont(double size) { return {size, FontWeight::regular, false}; }

namespace {

// White space at which a line may break. The no-break spaces (U+00A0, U+2007, U+202F) glue their neighbours into one
// word, as the text layout treats them: measured apart, such a word would be laid out broken inside a piece.
bool breaksWords(char32_t scalar) {
  return isUnicodeWhiteSpace(scalar) && u_getIntPropertyValue(UChar32(scalar), UCHAR_LINE_BREAK) != U_LB_GLUE;
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  int32_t wordStart = -1;
  for (int32_t offset = 0; offset < length;) {
    const int32_t start = offset;
    UChar32 scalar = 0;
    U8_NEXT(bytes, offset, length, scalar);
    const bool white = scalar >= 0 && breaksWords(char32_t(scalar));
    if (white && wordStart >= 0) {
      out.emplace_back(text.substr(size_t(wordStart), size_t(start - wordStart)));
      wordStart = -1;
    } else if (!white && wordStart < 0) {
      wordStart = start;
    }
  }
  if (wordStart >= 0) out.emplace_back(text.substr(size_t(wordStart)));
  return out;
}

double textHeight(const TextMeasurer& measurer, const std::vector<Run>& runs, double width) {
  return std::ceil(measurer.wrappedHeight(runs, width));
}

namespace {

using WordGroups = std::vector<TextMeasurer::WordGroup>;

// Every run's words in one question: the engine can measure a row's words in one layout.
double widestOf(const TextMeasurer& measurer, const WordGroups& groups) {
  double widest = 0;
  if (groups.empty()) return widest;
  for (const auto& widths : measurer.groupedWordWidths(groups))
    for (double width : widths) widest = std::max(widest, width);
  return std::ceil(widest);
}

// No emoji can be in a word whose characters all lie below U+2000 (the emoji selector and the emoji themselves lie
// above).
bool belowU2000(const std::string& word) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
  const auto length = int32_t(word.size());
  for (int32_t offset = 0; offset < length;) {
    UChar32 scalar = 0;
    U8_NEXT(bytes, offset, length, scalar);
    if (scalar < 0 || scalar >= 0x2000) return false;
  }
  return true;
}

// Whether widestWord (runs) > width. The words that may hold emoji (laid out in a second font) are measured only
// when the others all fit: the answer is the same, as the rounded-up widest word is wider than the box exactly when some
// word's rounded-up width is.
bool wordWiderThan(const TextMeasurer& measurer, const std::vector<Run>& runs, double width) {
  WordGroups plain;
  WordGroups other;
  for (const auto& run : runs) {
    TextMeasurer::WordGroup plainWords{{}, run.font};
    TextMeasurer::WordGroup otherWords{{}, run.font};
    for (auto& word : words(run.text)) (belowU2000(word) ? plainWords : otherWords).words.push_back(std::move(word));
    if (!plainWords.words.empty()) plain.push_back(std::move(plainWords));
    if (!otherWords.words.empty()) other.push_back(std::move(otherWords));
  }
  if (plain.empty() || other.empty()) {
    for (auto& group : other) plain.push_back(std::move(group));
    return widestOf(measurer, plain) > width;
  }
  return widestOf(measurer, plain) > width || widestOf(measurer, other) > width;
}

}  // namespace

double widestWord(const TextMeasurer& measurer, const std::vector<Run>& runs) {
  WordGroups groups;
  for (const auto& run : runs) {
    auto pieces = words(run.text);
    if (!pieces.empty()) groups.push_back({std::move(pieces), run.font});
  }
  return widestOf(measurer, groups);
}

std::vector<Run> reactionRun(const std::string& reactions, double size) {
  if (reactions.empty()) return {};
  return {Run{"  " + reactions, systemFont(reactionsScale * size)}};
}

std::vector<Run> noteRuns(const std::string& text, const std::string& reactions, double size) {
  std::vector<Run> runs{Run{text, roundedFont(size, FontWeight::semibold)}};
  for (auto& run : reactionRun(reactions, size)) runs.push_back(std::move(run));
  return runs;
}

std::vector<Run> entryRuns(const Entry& entry, bool highlighted, double size) {
  std::vector<Run> runs{
      Run{entry.name, roundedFont(size, FontWeight::bold)},
      Run{" " + entry.age + " ", systemFont(ageScale * size)},
      Run{entry.text, roundedFont(size, highlighted ? FontWeight::semibold : FontWeight::medium)},
  };
  for (auto& run : reactionRun(entry.reactions, size)) runs.push_back(std::move(run));
  return runs;
}

bool fits(const TextMeasurer& measurer, const std::vector<Run>& runs, double width, double height) {
  if (wordWiderThan(measurer, runs, width)) return false;
  return textHeight(measurer, runs, width) <= heightShare * height;
}

SingleFit single(const TextMeasurer& measurer, const std::string& text, const std::string& reactions, double width,
                 double height) {
  if (!(width > 1) || !(height > 1)) return {smallestSize, 1};
  const double start = startSize(height);
  const auto fitsAt = [&](double size) { return fits(measurer, noteRuns(text, reactions, size), width, height); };
  if (fitsAt(start)) return {start, std::nullopt};
  if (fitsAt(smallestSize)) return {bisect(start, fitsAt), std::nullopt};
  const double lineHeight = roundedLineHeight(measurer, FontWeight::semibold);
  return {smallestSize, std::max(1, wholeLines(heightShare * height / lineHeight))};
}

ListFit list(const TextMeasurer& measurer, const std::vector<Entry>& entries, bool highlightFirst, double width,
             double height, double cap) {
  if (entries.empty() || !(width > 1) || !(height > 1)) return {smallestSize, 0, {}};
  const double start = startSize(std::min(height, cap));
  const double budget = heightShare * height;
  const auto highlighted = [&](size_t row) { return row == 0 && highlightFirst; };
  // Rows are measured in order and the walk stops at the first that fails.
  const auto allFit = [&](double size) {
    double total = 0;
    for (size_t row = 0; row < entries.size(); ++row) {
      const auto runs = entryRuns(entries[row], highlighted(row), size);
      if (wordWiderThan(measurer, runs, width)) return false;
      total += textHeight(measurer, runs, width) + (row == 0 ? 0 : rowGap(size));
      if (total > budget) return false;
    }
    return true;
  };
  const int count = int(entries.size());
  if (allFit(start)) return {start, count, std::vector<std::optional<int>>(entries.size())};
  if (allFit(smallestSize)) return {bisect(start, allFit), count, std::vector<std::optional<int>>(entries.size())};

  // At 7 points rows are cut to whole lines, and a row after the first is only started with two lines left. The
  // medium weight's line height serves for every row, highlighted or not.
  const double lineHeight = roundedLineHeight(measurer, FontWeight::medium);
  ListFit result{smallestSize, 0, {}};
  double used = 0;
  int room = wholeLines(budget / lineHeight);
  for (size_t row = 0; row < entries.size(); ++row) {
    if (room < (row == 0 ? 1 : 2)) break;
    const double rowHeight = textHeight(measurer, entryRuns(entries[row], highlighted(row), smallestSize), width);
    const int need = int(std::min(std::round(rowHeight / lineHeight), 1e6));
    std::optional<int> limit;
    int taken = 0;
    int wanted = 0;
    if (need < 1) {
      taken = wanted = 1;
    } else if (need <= rowLineCap && need <= room) {
      taken = wanted = need;
    } else if (need <= rowLineCap) {
      limit = taken = room;
      wanted = need;
    } else {
      limit = taken = std::min(room, rowLineCap);
      wanted = rowLineCap;
    }
    result.lines.push_back(limit);
    if (row + 1 == entries.size() || taken < wanted) break;
    used += taken * lineHeight + rowGap(smallestSize);
    room = wholeLines((budget - used) / lineHeight);
  }
  result.shown = int(result.lines.size());
  return result;
}

}  // namespace vosperine::widget::NoteFit
