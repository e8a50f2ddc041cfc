#pragma once
// What a stored list that is a JSON object may hold once damaged: each kind as the bytes written over it.
#include <random>
#include <string>
#include <vector>

namespace vosperine::test {

struct DamagedList {
  std::string kind;
  std::string bytes;
};

// Given the list's whole text: random bytes (the same every run), the text cut short, nothing at all, and the right
// JSON of the wrong type.
inline std::vector<DamagedList> damagedObjectLists(const std::string& whole) {
  std::mt19937 random(3000);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xff);
  return {{"corrupt", noise},
          {"truncated", whole.substr(0, whole.size() / 2)},
          {"empty", ""},
          {"a list in place of the object", "[" + whole + "]"}};
}

}  // namespace vosperine::test
