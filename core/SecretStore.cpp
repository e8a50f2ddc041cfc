#include "core/SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/Json.h"
#include "platform/Files.h"

namespace vosperine {
namespace fs = std::filesystem;
namespace {

// An entry's file name: the three keys, each encoded as a file-name component (which never holds "."), joined
// with ".". Temporary files start with "." and so never look like an entry.
struct EntryName {
  std::string item, record, field;
};

std::optional<EntryName> parseEntryName(std::string_view name) {
  const auto first = name.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = name.find('.', first + 1);
  if (second == std::string_view::npos || name.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto item = platform::decodeFileName(name.substr(0, first));
  auto record = platform::decodeFileName(name.substr(first + 1, second - first - 1));
  auto field = platform::decodeFileName(name.substr(second + 1));
  if (!item || !record || !field || item->empty()) return std::nullopt;
  return EntryName{std::move(*item), std::move(*record), std::move(*field)};
}

// Every entry file, with its keys. Throws SecretStoreError when the folder exists but cannot be listed.
std::vector<std::pair<fs::path, EntryName>> listEntries(const fs::path& folder) {
  std::vector<std::pair<fs::path, EntryName>> out;
  const auto unlisted = [&](const std::error_code& error) {
    return SecretStoreError("The key store cannot be read", folder.string() + ": " + error.message());
  };
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return out;
    throw unlisted(error);
  }
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) throw unlisted(error);
    const std::string name = entries->path().filename().string();
    if (name.starts_with('.')) continue;
    if (auto keys = parseEntryName(name)) out.emplace_back(entries->path(), std::move(*keys));
  }
  if (error) throw unlisted(error);
  return out;
}

// Where and why an entry that exists (or may exist) cannot be read: the store's folder when the fault is the
// folder's (it cannot be reached, is no folder, or cannot be searched), else the entry's own file.
std::string entryProblem(const fs::path& folder, const fs::path& entry) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + ": it is not a folder";
  // Asked as the reads are made: with the effective ids and powers, not the real ones access() would use.
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
    return folder.string() + ": " + std::strerror(errno);
  return entry.string() + ": " + platform::describeReadProblem(entry);
}

}  // namespace

fs::path SecretStore::entryPath(std::string_view item, std::string_view record, std::string_view field) const {
  return folder_ / (platform::encodeFileName(item) + "." + platform::encodeFileName(record) + "." +
                    platform::encodeFileName(field));
}

void SecretStore::put(std::string_view item, std::string_view record, std::string_view field,
                      std::string_view value) const {
  if (item.empty()) throw SecretStoreError("A key needs an item name to be stored.");
  std::string text;
  try {
    text = json::dump(Json{{"item", item}, {"record", record}, {"field", field}, {"value", value}});
  } catch (const Json::exception&) {
    throw SecretStoreError("A key that is not valid text cannot be stored.");
  }
  if (!platform::makePrivateFolders(folder_)) throw SecretStoreError("The key store's folder cannot be made.");
  try {
    platform::writeFileAtomically(entryPath(item, record, field), bytesOf(text));
  } catch (const std::system_error& error) {
    throw SecretStoreError(std::string("A key cannot be stored: ") + error.what());
  }
}

std::optional<std::string> SecretStore::get(std::string_view item, std::string_view record,
                                            std::string_view field) const {
  const fs::path path = entryPath(item, record, field);
  platform::FileRead read = platform::readFile(path);
  if (read.absent()) return std::nullopt;
  if (read.failed()) throw SecretStoreError("A stored key cannot be read", entryProblem(folder_, path));
  std::optional<std::string> value;
  try {
    const Json entry = json::parse(textOf(read.bytes));
    if (entry.is_object() && json::requireString(entry, "item") == item &&
        json::requireString(entry, "record") == record && json::requireString(entry, "field") == field) {
      value = json::requireString(entry, "value");
    }
  } catch (const Json::exception&) {
  } catch (const JsonDecodeError&) {
  }
  wipe(read.bytes);
  if (!value)
    throw SecretStoreError("A stored key is damaged", path.string() + ": it does not hold a well-formed entry");
  return value;
}

bool SecretStore::remove(std::string_view item, std::string_view record) const {
  bool removedAll = true;
  std::vector<std::pair<fs::path, EntryName>> entries;
  try {
    entries = listEntries(folder_);
  } catch (const SecretStoreError&) {
    return false;
  }
  for (const auto& [path, keys] : entries)
    if (keys.item == item && keys.record == record && !platform::removeFile(path)) removedAll = false;
  return removedAll;
}

std::set<std::string> SecretStore::records(std::string_view item) const {
  std::set<std::string> out;
  for (auto& [path, keys] : listEntries(folder_))
    if (keys.item == item) out.insert(std::move(keys.record));
  return out;
}

}  // namespace vosperine
