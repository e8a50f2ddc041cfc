/*
 * Reads UTF-8 text by Unicode rules through ICU, along two routes. Trimming, repair and scalar
 * listing walk the bytes with scalarsWithOffsets, whose offsets let them cut the caller's own
 * bytes. Composition, grapheme splitting and lowercasing go through ICU's UTF-16 strings and back.
 * The comparisons rest on nfc, and prefixCharacters on graphemeClusters, so an ICU failure in
 * either reaches their callers as std::runtime_error.
 */
#include "core/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace vosperine {
namespace {

// One decoded scalar and its bytes in the source, as the half-open range from begin to end.
struct Scalar {
  std::size_t begin;
  std::size_t end;
  char32_t value;
};

// The ranges cover the input without gaps or overlaps, ill-formed bytes included: "a", 0xFF, "b"
// gives U+FFFD at 1 to 2.
std::vector<Scalar> scalarsWithOffsets(std::string_view text) {
  std::vector<Scalar> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // From here on the value alone cannot tell a replaced sequence from a U+FFFD that was in the
    // text; validUtf8 looks at the bytes again for that.
    if (c < 0) c = 0xFFFD;
    out.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(i), static_cast<char32_t>(c)});
  }
  return out;
}

template <class Predicate>
std::string trimmed(std::string_view text, Predicate trims) {
  const auto scalars = scalarsWithOffsets(text);
  std::size_t first = 0;
  while (first < scalars.size() && trims(scalars[first].value)) ++first;
  // Empty or wholly trimmed text must leave here, since scalars[first] below would be out of
  // range.
  if (first == scalars.size()) return {};
  std::size_t last = scalars.size();
  while (last > first && trims(scalars[last - 1].value)) --last;
  // For two blanks, "é" and a blank, first is 2 and last is 3, so bytes 2 to 4 are kept.
  // Ill-formed bytes between the ends stay as they are.
  return std::string(text.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin));
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string trimmedWhitespaceAndNewlines(std::string_view text) { return trimmed(text, isUnicodeWhiteSpace); }

// Zs includes the no-break space U+00A0 but not the line separator U+2028.
std::string trimmedSpacesAndTabs(std::string_view text) {
  return trimmed(text, [](char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
  });
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  const icu::UnicodeString source = unicode(text);
  // Text already composed skips the conversion back, but still needs validUtf8 so that both routes
  // return well-formed UTF-8.
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return validUtf8(text);
  // ICU calls do nothing when handed a failed status, so it is reset after a failed check to let
  // the full normalisation run.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
  return utf8(normalized);
}

// Equal bytes need no normalisation. Otherwise U+00E9 matches "e" followed by U+0301, as both
// compose to the bytes C3 A9.
bool textEquals(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

bool textLess(std::string_view a, std::string_view b) {
  // UTF-8 byte order is Unicode scalar order.
  return nfc(a) < nfc(b);
}

bool containsText(const std::vector<std::string>& list, std::string_view text) {
  for (const auto& element : list)
    if (textEquals(element, text)) return true;
  return false;
}

std::vector<std::string> graphemeClusters(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("Unicode character boundaries are not available");
  const icu::UnicodeString source = unicode(text);
  breaks->setText(source);
  int32_t start = breaks->first();
  // Boundaries are UTF-16 offsets, each end being the next start. "e", U+0301, "x" has boundaries
  // 0, 2 and 3, hence two clusters.
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
    out.push_back(utf8(icu::UnicodeString(source, start, end - start)));
  return out;
}

std::vector<char32_t> unicodeScalars(std::string_view text) {
  std::vector<char32_t> out;
  for (const auto& s : scalarsWithOffsets(text)) out.push_back(s.value);
  return out;
}

bool isUnicodeWhiteSpace(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

// The property also holds for the digits, "#" and "*", so it does not by itself mean that a
// character is shown as a picture.
bool hasEmojiProperty(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI); }

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const auto& s : scalarsWithOffsets(bytes)) {
    const auto* begin = bytes.data() + s.begin;
    // A well-formed sequence is copied as it stands; an ill-formed one becomes U+FFFD.
    bool wellFormed = true;
    // Length alone does not settle it: a four-byte sequence cut short can also span three bytes.
    if (s.value == 0xFFFD) wellFormed = (s.end - s.begin == 3 && std::string_view(begin, 3) == "\xEF\xBF\xBD");
    if (wellFormed) out.append(begin, s.end - s.begin);
    else out += "\xEF\xBF\xBD";
  }
  return out;
}

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned {
    // Past the end this reads 0, which lies in no continuation range, so a sequence cut short
    // fails without a length check of its own.
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (at >= text.size()) return 0;
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  // E0 and ED must be tested before the general three-byte case, which would let overlong forms
  // and surrogates through. E0 A0 80 is U+0800, the first scalar that needs three bytes.
  if (lead == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
  if (lead == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
  if (lead == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  // F4 8F BF BF is U+10FFFF, so a higher second byte is out of range.
  if (lead == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
  return 0;
}

// Joins whole clusters, so a letter is not parted from its combining marks; a count beyond the end
// gives all of them.
std::string prefixCharacters(std::string_view text, std::size_t count) {
  std::string out;
  const auto clusters = graphemeClusters(text);
  for (std::size_t i = 0; i < clusters.size() && i < count; ++i) out += clusters[i];
  return out;
}

std::string lowercased(std::string_view text) {
  icu::UnicodeString source = unicode(text);
  return utf8(source.toLower(icu::Locale::getRoot()));
}

}  // namespace vosperine
