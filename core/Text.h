#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vosperine {

// Unicode rules on UTF-8 text, shared by every record and view.

// Trims Unicode white space (the White_Space property: blanks, tab, line breaks, U+0085, no-break spaces, …) from both
// ends. For author names as they sign, note texts and pasted links.
std::string trimmedWhitespaceAndNewlines(std::string_view text);

// Trims only spaces (general category Zs) and tabs from both ends; line breaks stay. For the board and author names
// the store keeps, and for display names.
std::string trimmedSpacesAndTabs(std::string_view text);

// Canonical composition (NFC).
std::string nfc(std::string_view text);

// Text equality: canonical equivalence.
bool textEquals(std::string_view a, std::string_view b);

// Text ordering: Unicode scalar values after NFC (the NFC UTF-8 bytes compared), so "B" < "a".
bool textLess(std::string_view a, std::string_view b);

// Whether a list holds a text, by canonical equivalence.
bool containsText(const std::vector<std::string>& list, std::string_view text);

// The text's extended grapheme clusters (user-perceived characters), in order.
std::vector<std::string> graphemeClusters(std::string_view text);

// The text's Unicode scalars; an ill-formed sequence reads as U+FFFD.
std::vector<char32_t> unicodeScalars(std::string_view text);

// Unicode properties of one scalar.
bool isUnicodeWhiteSpace(char32_t scalar);
bool hasEmojiProperty(char32_t scalar);

// The text with ill-formed UTF-8 sequences replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `at`, or 0 for an ill-formed one (overlong,
// a surrogate, above U+10FFFF, or cut short), as strict JSON readers and writers judge it.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The first `count` grapheme clusters of the text.
std::string prefixCharacters(std::string_view text, std::size_t count);

// Unicode lowercase mapping, independent of the user's locale.
std::string lowercased(std::string_view text);

}  // namespace vosperine
