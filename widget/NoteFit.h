#pragma once
// The fitting engine of the widgets: the largest font size at which a note, or a list of notes sharing one size, fits
// a box, searched in half-point steps between 7 and 160 points; below 7 points lines are cut instead. It measures
// through a TextMeasurer, so the search runs on Qt's text layout in the widget program and on a fake in tests.
// Pure: the same arguments always give the same result.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "widget/LruCache.h"

namespace vosperine::widget {

enum class FontWeight { regular, medium, semibold, bold };

// A font as the fitting sees it: a size in points, a weight, and the rounded design or the plain system font.
struct FontSpec {
  double size = 0;
  FontWeight weight = FontWeight::regular;
  bool rounded = false;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

namespace NoteFit {

// One piece of text measured (and drawn) in one font.
struct Run {
  std::string text;
  FontSpec font;
  friend bool operator==(const Run&, const Run&) = default;
};

}  // namespace NoteFit

// The three measurements the search needs from a text engine; the drawing must use the same engine.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Height of the runs laid out as one word-wrapped paragraph `width` wide, the fonts' leading included.
  virtual double wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const = 0;
  // Width of each word drawn alone on one line in `font`, in order.
  virtual std::vector<double> wordWidths(const std::vector<std::string>& words, const FontSpec& font) const = 0;
  // Ascender + descender + leading of the font.
  virtual double lineHeight(const FontSpec& font) const = 0;

  // The words of several fonts at once (a row's runs): per group, the widths of its words in order. An engine may
  // measure them all in one go; by default each group is one wordWidths call.
  struct WordGroup {
    std::vector<std::string> words;
    FontSpec font;
  };
  virtual std::vector<std::vector<double>> groupedWordWidths(const std::vector<WordGroup>& groups) const;
};

// Exact keys of remembered answers: every field's bytes, lengths first, so that no two questions share a key.
void appendKey(std::string& key, const std::string& text);
void appendKey(std::string& key, double value);
void appendKey(std::string& key, const FontSpec& font);

// Remembers the answers of another measurer, so that a question asked twice is measured once: what one widget's
// drawing asks twice (the same row at the same size, the same reactions in several rows), or, kept for the life of
// the program, what every redraw of the same board asks again. The answers depend only on the questions. It keeps at
// most `capacity` answers of each kind, forgetting the least recently used; it may be shared between threads.
class MeasurementMemo final : public TextMeasurer {
 public:
  explicit MeasurementMemo(const TextMeasurer& measurer, size_t capacity = 1 << 20)
      : measurer_(measurer), heights_(capacity), wordWidths_(capacity), lineHeights_(capacity) {}

  double wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const override;
  std::vector<double> wordWidths(const std::vector<std::string>& words, const FontSpec& font) const override;
  double lineHeight(const FontSpec& font) const override;
  std::vector<std::vector<double>> groupedWordWidths(const std::vector<WordGroup>& groups) const override;

  // Forgets every answer.
  void clear();

 private:
  const TextMeasurer& measurer_;
  mutable LruCache<std::string, double> heights_;
  mutable LruCache<std::string, double> wordWidths_;
  mutable LruCache<std::string, double> lineHeights_;
};

namespace NoteFit {

inline constexpr double smallestSize = 7;
inline constexpr double largestSize = 160;
inline constexpr double heightShare = 0.96;  // the text may take this much of the box's height
inline constexpr double resolution = 0.5;
inline constexpr int rowLineCap = 5;
inline constexpr double reactionsScale = 0.7;
inline constexpr double ageScale = 0.72;
// Vertical space counted between two list rows.
constexpr double rowGap(double size) { return 0.6 * size + 1; }

// One row of a list.
struct Entry {
  std::string name;       // the author's short name
  std::string age;        // the short age label
  std::string text;       // the note
  std::string reactions;  // the reactions text, empty when there are none
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct SingleFit {
  double size = smallestSize;
  std::optional<int> lines;  // the most lines to draw; absent: no limit
  friend bool operator==(const SingleFit&, const SingleFit&) = default;
};

struct ListFit {
  double size = smallestSize;
  int shown = 0;                          // rows drawn, from the first
  std::vector<std::optional<int>> lines;  // per drawn row its line limit; exactly `shown` elements
  friend bool operator==(const ListFit&, const ListFit&) = default;
};

FontSpec roundedFont(double size, FontWeight weight);
FontSpec systemFont(double size);  // regular weight, plain design

// The text split at Unicode white space where a line may break (not at no-break spaces), empty pieces dropped.
std::vector<std::string> words(std::string_view text);

// Both rounded up to a whole point.
double textHeight(const TextMeasurer& measurer, const std::vector<Run>& runs, double width);
double widestWord(const TextMeasurer& measurer, const std::vector<Run>& runs);

// Empty, or one run of two spaces and the reactions at 0.7 × size.
std::vector<Run> reactionRun(const std::string& reactions, double size);
// The note in the rounded semibold font, then its reactions.
std::vector<Run> noteRuns(const std::string& text, const std::string& reactions, double size);
// Name (rounded bold), " age " (0.72 × size), text (rounded, semibold when highlighted, else medium), reactions.
std::vector<Run> entryRuns(const Entry& entry, bool highlighted, double size);

// Whether the runs fit a box: the widest word within the width, the wrapped height within 0.96 × height.
bool fits(const TextMeasurer& measurer, const std::vector<Run>& runs, double width, double height);

SingleFit single(const TextMeasurer& measurer, const std::string& text, const std::string& reactions, double width,
                 double height);
// `cap` is the largest size the caller allows.
ListFit list(const TextMeasurer& measurer, const std::vector<Entry>& entries, bool highlightFirst, double width,
             double height, double cap);

}  // namespace NoteFit

}  // namespace vosperine::widget
