#pragma once
// Whole files as text, for tests that look at or plant what lies on disk.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vosperine::test {

inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the missing folders on the way.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vosperine::test
