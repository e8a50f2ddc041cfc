#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Files.h"

namespace vosperine::platform {

// A defaults suite: small named values kept between runs and shared by the processes that open the same folder.
// Each key is a file of its own (the key's name encoded with encodeFileName), so two processes that write different
// keys never lose each other's values, and every write replaces one value atomically. A value keeps its kind: data
// or a real number. The object holds only the folder's path; every call goes to the files.
class DefaultsSuite {
 public:
  explicit DefaultsSuite(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // The data under the key: found, absent, failed (its file cannot be read whole) or damaged (read whole, but not
  // a data value).
  FileRead readData(std::string_view key) const;

  // The data under the key; nothing when absent, unreadable or not data.
  std::optional<Bytes> data(std::string_view key) const;
  // The real number under the key; nothing when absent, unreadable or not a real number.
  std::optional<double> real(std::string_view key) const;

  // Each returns whether the value is stored.
  bool setData(std::string_view key, ByteView value) const;
  bool setReal(std::string_view key, double value) const;

  // True when the key holds no value afterwards.
  bool remove(std::string_view key) const;

  // Keeps a damaged value under a new key beside it (see moveAside); true when it was moved.
  bool moveAside(std::string_view key) const;
  bool hasMovedAsideCopy(std::string_view key) const;

  // Every key that holds a value, in no particular order; only those listed before an error when the folder
  // cannot be listed to the end.
  std::vector<std::string> keys() const;

  std::filesystem::path fileOf(std::string_view key) const;

 private:
  bool store(std::string_view key, char kind, ByteView payload) const;

  std::filesystem::path folder_;
};

}  // namespace vosperine::platform
