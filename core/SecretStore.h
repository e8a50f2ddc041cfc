#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vosperine {

// A secret that cannot be stored, or an entry that exists but cannot be read. An absent entry is no error.
// `fault`, when known: for a person, the file or folder at fault and why ("<path>: <reason>").
class SecretStoreError : public std::runtime_error {
 public:
  explicit SecretStoreError(const std::string& message, std::string fault = {})
      : std::runtime_error(fault.empty() ? message : message + ": " + fault), fault_(std::move(fault)) {}
  const std::string& fault() const { return fault_; }

 private:
  std::string fault_;
};

// The protected key store that the app and the widget share: key material of stored boards, software device keys
// and pending joins, kept out of the stored JSON. An entry is a text under three keys: the item name ("boards",
// "devices", "joins"), the record id and the field name.
//
// Each entry is a file of its own (mode 0600, in a 0700 folder of the user's container), written atomically, so
// entries that the two processes write never erase each other; for one entry the last writer wins. The file holds
// the entry's keys beside its value, so a damaged or misplaced file is told apart from a good one.
class SecretStore {
 public:
  explicit SecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Stores or replaces one entry; SecretStoreError when it cannot be stored.
  void put(std::string_view item, std::string_view record, std::string_view field, std::string_view value) const;

  // The entry's value; nothing when there is no such entry; SecretStoreError when it exists but cannot be read
  // or does not hold a well-formed entry.
  std::optional<std::string> get(std::string_view item, std::string_view record, std::string_view field) const;

  // Removes every entry of the record under the item. Entries that cannot be removed stay; false then.
  bool remove(std::string_view item, std::string_view record) const;

  // The record ids that have entries under the item; SecretStoreError when the store cannot be listed.
  std::set<std::string> records(std::string_view item) const;

 private:
  std::filesystem::path entryPath(std::string_view item, std::string_view record, std::string_view field) const;

  std::filesystem::path folder_;
};

}  // namespace vosperine
