#pragma once
// A cursor over JSON text for readers of the plain forms this system writes (board replies, slot records), read
// without building a document: each reader takes only what it knows and gives up at the first doubt, leaving the
// text to the full JSON reader.
#include <cstddef>
#include <optional>
#include <string_view>

namespace vosperine::json {

class PlainCursor {
 public:
  explicit PlainCursor(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // The ':' between a key and its value, with the white space around it.
  bool separator() {
    skipSpace();
    if (!take(':')) return false;
    skipSpace();
    return true;
  }

  // A string's contents, when it holds only printable ASCII and no escape (as every key and every base64url value
  // does); nothing otherwise.
  std::optional<std::string_view> plainString() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  }

  bool atEnd() const { return at_ == text_.size(); }

 protected:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace vosperine::json
