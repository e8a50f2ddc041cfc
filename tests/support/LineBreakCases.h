#pragma once
// Every line break a note can hold, each between "one" and "two": whatever shows a note breaks the line at each.
#include <QString>
#include <vector>

namespace vosperine::test {

struct LineBreakCase {
  const char* name;
  QString text;
};

inline std::vector<LineBreakCase> lineBreakCases() {
  return {
      {"LF", "one\ntwo"},
      {"CR", "one\rtwo"},
      {"CR LF", "one\r\ntwo"},
      {"vertical tab", "one\vtwo"},
      {"form feed", "one\ftwo"},
      {"next line", QStringLiteral("one\u0085two")},
      {"line separator", QStringLiteral("one\u2028two")},
      {"paragraph separator", QStringLiteral("one\u2029two")},
  };
}

}  // namespace vosperine::test
