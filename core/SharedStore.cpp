#include "core/SharedStore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "vosperine/BuildConfig.h"

namespace vosperine {
namespace fs = std::filesystem;
namespace {

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> recordID(const SecretFieldRule& rule, const Json& record) {
  const auto it = record.find(rule.idKey);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  std::string id = it->get<std::string>();
  if (rule.uppercaseIDs) {
    if (const auto uuid = Uuid::parse(id)) id = uuid->text();
  }
  return id;
}

bool fieldsAreSecret(const SecretFieldRule& rule, const Json& record) { return !rule.applies || rule.applies(record); }

// The records of an item: the elements of an array, or the values of an object.
template <class J, class F>
void forEachRecord(J& value, F&& f) {
  if (value.is_array() || value.is_object()) {
    for (auto& record : value)
      if (record.is_object()) f(record);
  }
}

constexpr std::string_view contentPrefix = "content.";
constexpr std::string_view snapshotPrefix = "snapshot.";

// The identities of a "devices" value that have their key; throws when the value or an entry does not decode.
std::map<std::string, DeviceIdentity> identitiesWithKeys(const Json& value) {
  if (!value.is_object()) throw JsonDecodeError("the stored devices are not an object");
  std::map<std::string, DeviceIdentity> decoded;
  for (const auto& [address, record] : value.items()) {
    DeviceIdentity identity = DeviceIdentity::fromJson(record);
    if (identity.key.empty()) continue;  // its key is in neither place
    decoded.emplace(address, std::move(identity));
  }
  return decoded;
}

// Items rebuilt from the server or from other items whenever they are missing.
bool isCacheItem(std::string_view name) { return name.starts_with(contentPrefix) || name.starts_with(snapshotPrefix); }

}  // namespace

namespace secretfields {

const SecretFieldRule& boards() {
  static const SecretFieldRule rule{"boards", "id", {"symk", "boardKey"}, true, {}};
  return rule;
}

const SecretFieldRule& joins() {
  static const SecretFieldRule rule{"joins", "invite", {"x"}, false, {}};
  return rule;
}

const SecretFieldRule& devices() {
  // A key that lives in a hardware key store is only a reference to it and stays in the record.
  static const SecretFieldRule rule{"devices", "server", {"key"}, false, [](const Json& record) {
                                      const auto it = record.find("enclave");
                                      return !(it != record.end() && it->is_boolean() && it->get<bool>());
                                    }};
  return rule;
}

SecretFieldRule none(std::string item) { return SecretFieldRule{std::move(item), "", {}, false, {}}; }

}  // namespace secretfields

const SecretFieldRule& SharedStore::invitesRule() {
  static const SecretFieldRule rule = secretfields::none("invites");
  return rule;
}

SharedStore::SharedStore(fs::path dataHome, std::string appGroupID, std::string standardName)
    : dataHome_(std::move(dataHome)), appGroupID_(std::move(appGroupID)), standardName_(std::move(standardName)) {}

const std::shared_ptr<SharedStore>& SharedStore::standard() {
  static const std::shared_ptr<SharedStore> store =
      std::make_shared<SharedStore>(defaultDataHome(), buildconfig::appGroupID);
  return store;
}

fs::path SharedStore::defaultDataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
  }
  return fs::path(home ? home : "/") / ".local" / "share";
}

fs::path SharedStore::home() const { return dataHome_ / (appGroupID_.empty() ? standardName_ : appGroupID_); }

fs::path SharedStore::widgetReloadsFolder() const {
  return containerURL().value_or(defaultDataHome() / "vosperine") / "reloads";
}

std::optional<fs::path> SharedStore::containerURL() const {
  if (appGroupID_.empty()) return std::nullopt;
  return dataHome_ / appGroupID_;
}

platform::DefaultsSuite SharedStore::sharedDefaults() const {
  return platform::DefaultsSuite(dataHome_ / ((appGroupID_.empty() ? standardName_ : appGroupID_) + ".defaults"));
}

SecretStore SharedStore::secretStore() const { return SecretStore(home() / "secrets"); }

std::optional<fs::path> SharedStore::sharedFileURL(std::string_view name) const {
  const auto container = containerURL();
  if (!container || !isPlainFileName(name)) return std::nullopt;
  return *container / "private" / std::string(name);
}

fs::path SharedStore::lockPath(std::string_view name) const {
  return home() / "locks" / (platform::encodeFileName(name) + ".lock");
}

std::optional<platform::FileLock> SharedStore::lockItem(std::string_view name) const {
  // Best effort: where no lock can be made, nothing can be written either, and the write falls back on its own.
  try {
    return std::optional<platform::FileLock>(std::in_place, lockPath(name));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool SharedStore::writeItem(ByteView data, std::string_view name) const {
  const auto url = sharedFileURL(name);
  const platform::DefaultsSuite defaults = sharedDefaults();
  if (!url) return defaults.setData(name, data);
  try {
    if (!platform::makePrivateFolders(url->parent_path()))
      throw std::system_error(std::make_error_code(std::errc::not_a_directory));
    platform::writeFileAtomically(*url, data,
                                  isCacheItem(name) ? platform::Durability::cache : platform::Durability::flushed);
    // Linux keeps no per-file "exclude from backup" flag; there is nothing to mark.
    defaults.remove(name);
    return true;
  } catch (const std::system_error&) {
  }
  // The old file is removed only once the defaults hold the new bytes, so that reads find them; when the defaults
  // cannot take them either, the old file stays as it was.
  if (!defaults.setData(name, data)) return false;
  platform::removeFile(*url);
  return true;
}

bool SharedStore::writeShared(ByteView data, std::string_view name) const {
  const auto lock = lockItem(name);
  return writeItem(data, name);
}

platform::FileRead SharedStore::readItem(std::string_view name, bool holdingLock, ItemAccess access) const {
  const auto url = sharedFileURL(name);
  const platform::DefaultsSuite defaults = sharedDefaults();
  if (!url) return defaults.readData(name);

  platform::FileRead read = platform::readFile(*url);
  // A file that exists but cannot be read is not replaced by an older defaults copy.
  if (!read.absent()) return read;
  platform::FileRead fallback = defaults.readData(name);
  if (!fallback.found() || access == ItemAccess::readOnly) return fallback;

  // A copy that a former write could only keep in the defaults moves into the file. Under the item's lock, and
  // only while the file is still absent, so a newer write from another process is never replaced by it.
  std::optional<platform::FileLock> lock;
  if (!holdingLock) {
    lock = lockItem(name);
    read = platform::readFile(*url);
    if (!read.absent()) return read;
    fallback = defaults.readData(name);
    if (!fallback.found()) return fallback;
  }
  writeItem(fallback.bytes, name);
  return fallback;
}

platform::FileRead SharedStore::readSharedItem(std::string_view name) const { return readItem(name, false); }

std::optional<Bytes> SharedStore::readShared(std::string_view name) const {
  platform::FileRead read = readItem(name, false);
  if (!read.found()) return std::nullopt;
  return std::move(read.bytes);
}

void SharedStore::removeShared(std::string_view name) const {
  const auto lock = lockItem(name);
  if (const auto url = sharedFileURL(name)) platform::removeFile(*url);
  sharedDefaults().remove(name);
}

bool SharedStore::storedItemUnreadable(std::string_view name) const {
  if (const auto url = sharedFileURL(name)) {
    const platform::FileRead read = platform::readFile(*url);
    if (!read.absent()) return read.failed();
  }
  return sharedDefaults().readData(name).failed();
}

std::optional<fs::path> SharedStore::moveItemAside(std::string_view name) const {
  if (const auto url = sharedFileURL(name)) {
    if (auto moved = platform::moveAside(*url)) return moved;
  }
  const platform::DefaultsSuite defaults = sharedDefaults();
  return platform::moveAside(defaults.fileOf(name));
}

fs::path SharedStore::itemPath(std::string_view name) const {
  if (const auto url = sharedFileURL(name)) {
    // An item that only a former write could keep in the defaults is read from there.
    struct stat info {};
    if (::lstat(url->c_str(), &info) == 0 || errno != ENOENT) return *url;
    const fs::path copy = sharedDefaults().fileOf(name);
    if (::lstat(copy.c_str(), &info) == 0) return copy;
    return *url;
  }
  return sharedDefaults().fileOf(name);
}

void SharedStore::noteFailedRead(const std::string& item) const {
  std::lock_guard lock(mutex_);
  failedReads_.insert(item);
}

bool SharedStore::purgeBlocked(const std::string& item) const {
  {
    std::lock_guard lock(mutex_);
    if (failedReads_.contains(item)) return true;
  }
  if (const auto url = sharedFileURL(item); url && platform::hasMovedAsideCopy(*url)) return true;
  return sharedDefaults().hasMovedAsideCopy(item);
}

std::vector<fs::path> SharedStore::movedAsideCopies(std::string_view name) const {
  std::vector<fs::path> copies;
  if (const auto url = sharedFileURL(name)) copies = platform::movedAsideCopies(*url);
  for (auto& copy : platform::movedAsideCopies(sharedDefaults().fileOf(name))) copies.push_back(std::move(copy));
  return copies;
}

std::string SharedStore::keptAsideFault(std::string_view name) const {
  const std::vector<fs::path> copies = movedAsideCopies(name);
  const fs::path path = itemPath(name);
  if (copies.empty()) {
    // None listed, but a folder that cannot be listed to the end may hold one all the same.
    const auto url = sharedFileURL(name);
    const fs::path defaultsCopy = sharedDefaults().fileOf(name);
    for (const fs::path& place : {url.value_or(fs::path()), defaultsCopy})
      if (!place.empty() && platform::hasMovedAsideCopy(place))
        return path.string() + ": " + place.parent_path().string() +
               " cannot be listed, and a damaged copy of it may be kept there";
    return {};
  }
  std::string kept;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (i > 0) kept += i + 1 == copies.size() ? " and " : ", ";
    kept += copies[i].string();
  }
  const bool one = copies.size() == 1;
  return path.string() + ": it did not decode and was moved to " + kept + "; what " +
         (one ? "the copy holds" : "the copies hold") + " is not shown, and nothing of it is deleted, until " +
         (one ? "the copy is" : "the copies are") + " mended and put back, or removed";
}

LoadedRecords SharedStore::loadRecords(const SecretFieldRule& rule, const std::function<void(const Json&)>& decode,
                                       ItemAccess access) const {
  const auto lock = lockItem(rule.item);
  return loadRecordsHoldingLock(rule, decode, access);
}

LoadedRecords SharedStore::loadRecordsHoldingLock(const SecretFieldRule& rule,
                                                  const std::function<void(const Json&)>& decode,
                                                  ItemAccess access) const {
  LoadedRecords out;
  const auto damaged = [&] {
    const fs::path path = itemPath(rule.item);
    const auto moved = access == ItemAccess::settle ? moveItemAside(rule.item) : std::nullopt;
    noteFailedRead(rule.item);
    out.value = nullptr;
    out.failed = true;
    out.fault = moved ? keptAsideFault(rule.item) : std::string();
    if (out.fault.empty()) out.fault = path.string() + ": it does not decode";
    return out;
  };

  const platform::FileRead read = readItem(rule.item, true, access);
  // What a damaged item left behind is still the user's data, also once a new item was written in its place: the
  // list read is not the whole story until the copy is dealt with.
  if (read.absent()) {
    out.fault = keptAsideFault(rule.item);
    return out;
  }
  if (read.failed()) {
    // It may read well later (a permission or a folder put right): it stays where it is, and saves leave it alone.
    noteFailedRead(rule.item);
    out.failed = true;
    out.itemUnreadable = true;
    const fs::path path = itemPath(rule.item);
    out.fault = path.string() + ": " + platform::describeReadProblem(path);
    return out;
  }
  if (read.damaged()) return damaged();

  Json value;
  try {
    value = json::parse(textOf(read.bytes));
  } catch (const std::exception&) {
    return damaged();
  }
  if (!value.is_array() && !value.is_object()) return damaged();

  const SecretStore secrets = secretStore();
  forEachRecord(value, [&](Json& record) {
    const auto id = recordID(rule, record);
    if (!id || !fieldsAreSecret(rule, record)) return;
    for (const auto& field : rule.fields) {
      // A field still in the JSON (stored before its move) is used as it is; it moves at the next save.
      if (const auto it = record.find(field); it != record.end() && !it->is_null()) continue;
      try {
        if (auto secret = secrets.get(rule.item, *id, field)) record[field] = std::move(*secret);
      } catch (const SecretStoreError& error) {
        const std::string fault =
            error.fault().empty() ? secrets.folder().string() + ": " + error.what() : error.fault();
        out.failed = true;
        out.unreadable.emplace(*id, fault);
        if (out.fault.empty()) out.fault = fault;
      }
    }
  });

  if (decode) {
    try {
      decode(value);
    } catch (const std::exception&) {
      return damaged();
    }
  }
  if (out.failed) noteFailedRead(rule.item);
  if (out.fault.empty()) out.fault = keptAsideFault(rule.item);
  out.value = std::move(value);
  return out;
}

bool SharedStore::saveRecords(const SecretFieldRule& rule, Json records) const {
  const auto lock = lockItem(rule.item);
  return saveRecordsHoldingLock(rule, std::move(records));
}

bool SharedStore::saveRecordsHoldingLock(const SecretFieldRule& rule, Json records) const {
  if (!records.is_array() && !records.is_object()) return false;
  // Whatever this process loaded, it did not see the records of a stored item that cannot be read: replacing it
  // would lose them.
  if (storedItemUnreadable(rule.item)) return false;

  struct Put {
    std::string record, field, value;
  };
  std::vector<Put> puts;
  std::set<std::string> ids;
  bool usable = true;
  forEachRecord(records, [&](Json& record) {
    const auto id = recordID(rule, record);
    if (id) ids.insert(*id);
    if (!fieldsAreSecret(rule, record)) return;
    for (const auto& field : rule.fields) {
      const auto it = record.find(field);
      if (it == record.end()) continue;
      // A secret without a record id could be stored nowhere but in the JSON: refuse the save instead.
      if (!id) {
        usable = false;
        return;
      }
      if (it->is_string() && !it->get_ref<const std::string&>().empty())
        puts.push_back({*id, field, it->get<std::string>()});
      record.erase(it);
    }
  });
  if (!usable) return false;

  std::string text;
  try {
    text = json::dump(records);
  } catch (const Json::exception&) {
    return false;
  }

  const SecretStore secrets = secretStore();
  try {
    for (const auto& put : puts) {
      // A secret already stored with this value is not written again: a save of the list costs one durable write,
      // not one per record. An entry that cannot be read is written over.
      std::optional<std::string> stored;
      try {
        stored = secrets.get(rule.item, put.record, put.field);
      } catch (const SecretStoreError&) {
      }
      if (!stored || *stored != put.value) secrets.put(rule.item, put.record, put.field, put.value);
    }
  } catch (const SecretStoreError&) {
    return false;  // the stored item stays as it was, and nothing is removed
  }

  // A list that is stored as it stands is not written again: a check-in that changed nothing costs no durable write.
  const Bytes bytes = bytesOf(text);
  const platform::FileRead stored = readItem(rule.item, true, ItemAccess::readOnly);
  if (!(stored.found() && stored.bytes == bytes) && !writeItem(bytes, rule.item)) return false;

  if (!rule.fields.empty() && !purgeBlocked(rule.item)) {
    try {
      for (const auto& id : secrets.records(rule.item))
        if (!ids.contains(id)) secrets.remove(rule.item, id);
    } catch (const SecretStoreError&) {
      // Left for a later save.
    }
  }
  return true;
}

std::map<std::string, DeviceIdentity> SharedStore::loadIdentities() const {
  std::map<std::string, DeviceIdentity> identities;
  const auto lock = lockItem(secretfields::devices().item);
  loadRecordsHoldingLock(secretfields::devices(), [&](const Json& value) { identities = identitiesWithKeys(value); });
  return identities;
}

std::string SharedStore::identitiesFault() const {
  const auto lock = lockItem(secretfields::devices().item);
  return loadRecordsHoldingLock(secretfields::devices(), [](const Json& value) { identitiesWithKeys(value); }).fault;
}

std::optional<DeviceIdentity> SharedStore::identityFromStoredKey(std::string_view address) const {
  std::optional<std::string> key;
  try {
    key = secretStore().get(secretfields::devices().item, address, "key");
  } catch (const SecretStoreError& error) {
    throw SecretStoreError("The key of this device cannot be read",
                           error.fault().empty() ? std::string(error.what()) : error.fault());
  }
  if (!key || key->empty()) return std::nullopt;
  return DeviceIdentity{std::string(address), std::nullopt, false, std::move(*key)};
}

std::optional<DeviceIdentity> SharedStore::storedIdentity(std::string_view address) const {
  const auto& rule = secretfields::devices();
  const auto url = sharedFileURL(rule.item);
  if (url) {
    if (const auto version = platform::fileVersion(*url)) {
      std::unique_lock remembered(identitiesMutex_);
      if (identities_ && identities_->version == *version) {
        const auto it = identities_->identities.find(std::string(address));
        if (it != identities_->identities.end()) return it->second;
        remembered.unlock();
        return identityFromStoredKey(address);
      }
    }
  }

  std::optional<DeviceIdentity> found;
  std::optional<std::string> foundID;
  std::map<std::string, DeviceIdentity> withKeys;
  const auto lock = lockItem(rule.item);
  // Every writer of the item holds its lock, so the file keeps this version while the lock is held.
  const std::int64_t openedAt = platform::fileClockNanoseconds();
  const auto version = url ? platform::fileVersion(*url) : std::nullopt;
  const LoadedRecords loaded = loadRecordsHoldingLock(rule, [&](const Json& value) {
    if (!value.is_object()) throw JsonDecodeError("the stored devices are not an object");
    std::optional<DeviceIdentity> match;
    std::optional<std::string> matchID;
    std::map<std::string, DeviceIdentity> decoded;
    for (const auto& [key, record] : value.items()) {
      DeviceIdentity identity = DeviceIdentity::fromJson(record);  // every entry must decode
      if (!identity.key.empty()) decoded.emplace(key, identity);
      if (key != address) continue;
      matchID = recordID(rule, record);
      if (!identity.key.empty()) match = std::move(identity);
    }
    found = std::move(match);
    foundID = std::move(matchID);
    withKeys = std::move(decoded);
  });
  // Stored, or maybe stored, but unreadable: not the same as a server never used.
  if (loaded.itemUnreadable) throw SecretStoreError("The stored device identities cannot be read", loaded.fault);
  if (!found && foundID) {
    if (const auto unreadable = loaded.unreadable.find(*foundID); unreadable != loaded.unreadable.end())
      throw SecretStoreError("The key of this device cannot be read", unreadable->second);
  }
  // Only a whole read is remembered: a key that could not be read is tried again next time.
  if (!loaded.failed && !loaded.value.is_null() && version && version->settledBefore(openedAt)) {
    std::lock_guard remembered(identitiesMutex_);
    identities_ = RememberedIdentities{*version, std::move(withKeys)};
  }
  if (found) return found;
  // Not listed, though its key may still be stored (this very read may have moved a damaged list aside).
  return identityFromStoredKey(address);
}

bool SharedStore::saveIdentity(const DeviceIdentity& identity) const {
  const auto& rule = secretfields::devices();
  const auto lock = lockItem(rule.item);

  Json devices = Json::object();
  const platform::FileRead read = readItem(rule.item, true);
  if (read.failed()) {
    noteFailedRead(rule.item);
    return false;  // left as it is; it may read well later
  }
  if (read.found()) {
    try {
      devices = json::parse(textOf(read.bytes));
    } catch (const std::exception&) {
      devices = nullptr;
    }
  }
  if (read.damaged() || !devices.is_object()) {
    // Kept aside rather than overwritten; its keys stay in the secret store.
    moveItemAside(rule.item);
    noteFailedRead(rule.item);
    devices = Json::object();
  }

  Json entry;
  try {
    entry = identity.toJson();
  } catch (const Json::exception&) {
    return false;
  }
  devices[identity.server] = std::move(entry);

  // A stored device key is never removed by a save: an identity whose key is in the secret store but which the list
  // lacks (the list was deleted or kept aside) is listed again, without its device id, so it is registered afresh
  // under that key on first use and the save's purge leaves its key alone.
  std::set<std::string> listed;
  forEachRecord(devices, [&](const Json& record) {
    if (const auto id = recordID(rule, record)) listed.insert(*id);
  });
  std::set<std::string> withKeys;
  try {
    withKeys = secretStore().records(rule.item);
  } catch (const SecretStoreError&) {
    return false;  // keys that cannot be seen cannot be kept
  }
  for (const auto& address : withKeys) {
    if (listed.contains(address) || devices.contains(address)) continue;
    Json restored = DeviceIdentity{address, std::nullopt, false, {}}.toJson();
    try {
      json::dump(restored);
    } catch (const Json::exception&) {
      continue;  // no server address (not valid text): the list could never have held it
    }
    devices[address] = std::move(restored);
  }
  return saveRecordsHoldingLock(rule, std::move(devices));
}

std::shared_ptr<const BoardContent> SharedStore::rememberedContent(const Uuid& board,
                                                                   const platform::FileVersion& version) const {
  std::lock_guard lock(contentMutex_);
  const auto it = contents_.find(board);
  if (it == contents_.end() || it->second.version != version) return nullptr;
  return it->second.content;
}

void SharedStore::rememberContent(const Uuid& board, const platform::FileVersion& version,
                                  std::shared_ptr<const BoardContent> content) const {
  std::lock_guard lock(contentMutex_);
  contents_.insert_or_assign(board, RememberedContent{version, std::move(content)});
}

void SharedStore::forgetContent(const Uuid& board) const {
  std::lock_guard lock(contentMutex_);
  contents_.erase(board);
}

namespace {

// Numbers the copies of boards' caches read or changed in this process, in the order they were made. Each is made
// under its cache's lock, so of two copies of one board the higher number holds the later state.
std::uint64_t nextCacheOrder() {
  static std::atomic<std::uint64_t> copies{0};
  return ++copies;
}

}  // namespace

BoardContent SharedStore::loadContent(const Uuid& board) const {
  const auto lock = lockItem(std::string(contentPrefix) + board.text());
  BoardContent content = *contentOf(board, true);
  content.cacheOrder = nextCacheOrder();
  return content;
}

std::shared_ptr<const BoardContent> SharedStore::sharedContent(const Uuid& board) const {
  const auto lock = lockItem(std::string(contentPrefix) + board.text());
  return contentOf(board, true);
}

std::shared_ptr<const BoardContent> SharedStore::contentOf(const Uuid& board, bool holdingLock) const {
  const std::string name = std::string(contentPrefix) + board.text();
  // A decoded copy is numbered when it is made; one kept in memory stands for the state it was read in.
  const auto decoded = [](const Bytes& data) -> std::shared_ptr<const BoardContent> {
    try {
      auto content = std::make_shared<BoardContent>(BoardContent::fromJson(json::parse(textOf(data))));
      content->cacheOrder = nextCacheOrder();
      return content;
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  const auto empty = [] {
    auto content = std::make_shared<BoardContent>();
    content->cacheOrder = nextCacheOrder();
    return std::shared_ptr<const BoardContent>(std::move(content));
  };
  if (const auto url = sharedFileURL(name)) {
    if (const auto version = platform::fileVersion(*url)) {
      if (auto remembered = rememberedContent(board, *version)) return remembered;
    }
    // The file as read is what is remembered: its version comes from the open file, not from the path.
    const std::int64_t openedAt = platform::fileClockNanoseconds();
    const platform::FileRead read = platform::readFile(*url);
    if (read.failed()) return empty();
    if (read.found()) {
      auto content = decoded(read.bytes);
      if (!content) return empty();
      if (read.version && read.version->settledBefore(openedAt)) rememberContent(board, *read.version, content);
      return content;
    }
    // Absent: a copy in the defaults, if any, moves into the file on the way.
  }
  const platform::FileRead read = readItem(name, holdingLock);
  if (!read.found()) return empty();
  auto content = decoded(read.bytes);
  return content ? content : empty();
}

bool SharedStore::writeContent(const BoardContent& content, std::string_view name) const {
  std::string text;
  try {
    text = content.jsonText();
  } catch (const Json::exception&) {
    return false;
  }
  return writeItem(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), name);
}

bool SharedStore::saveContent(const BoardContent& content, const Uuid& board) const {
  const std::string name = std::string(contentPrefix) + board.text();
  const auto lock = lockItem(name);
  return writeContent(content, name);
}

BoardContent SharedStore::updateContent(const Uuid& board, const std::function<bool(BoardContent&)>& change) const {
  const std::string name = std::string(contentPrefix) + board.text();
  const auto lock = lockItem(name);
  BoardContent content = *contentOf(board, true);
  if (change(content)) writeContent(content, name);
  content.cacheOrder = nextCacheOrder();
  return content;
}

std::vector<ServerConfig> SharedStore::loadServers() const {
  const platform::DefaultsSuite defaults = sharedDefaults();
  const auto path = defaults.fileOf("servers");
  if (const auto version = platform::fileVersion(path)) {
    std::lock_guard remembered(serversMutex_);
    if (servers_ && servers_->version == *version) return servers_->servers;
  }
  const std::int64_t openedAt = platform::fileClockNanoseconds();
  const platform::FileRead read = defaults.readData("servers");
  // One that cannot be read stays where it is (saves leave it alone too) and reads as empty for now.
  if (read.absent() || read.failed()) return {};
  try {
    if (read.found()) {
      const Json value = json::parse(textOf(read.bytes));
      if (value.is_array()) {
        std::vector<ServerConfig> servers;
        for (const auto& record : value) servers.push_back(ServerConfig::fromJson(record));
        if (read.version && read.version->settledBefore(openedAt)) {
          std::lock_guard remembered(serversMutex_);
          servers_ = RememberedServers{*read.version, servers};
        }
        return servers;
      }
    }
  } catch (const std::exception&) {
  }
  // A list that does not decode reads as empty; it is kept aside so that the next save does not erase the user's
  // servers for good.
  defaults.moveAside("servers");
  return {};
}

bool SharedStore::saveServers(const std::vector<ServerConfig>& servers) const {
  std::string text;
  try {
    Json array = Json::array();
    for (const auto& server : servers) array.push_back(server.toJson());
    text = json::dump(array);
  } catch (const Json::exception&) {
    return false;
  }
  const platform::DefaultsSuite defaults = sharedDefaults();
  if (defaults.readData("servers").failed()) return false;  // the stored list may still hold servers not loaded
  return defaults.setData("servers", bytesOf(text));
}

void SharedStore::forgetItem(std::string_view name) const {
  const auto lock = lockItem(name);
  if (const auto url = sharedFileURL(name)) platform::removeFile(*url);
  sharedDefaults().remove(name);
  // Removed while held, last. A late writer of this board (a job that ends after the removal) makes a new lock file;
  // the store forgets the board's data again once its leave has run.
  platform::removeFile(lockPath(name));
}

void SharedStore::forgetBoardData(const Uuid& board) const {
  forgetItem(std::string(contentPrefix) + board.text());
  forgetContent(board);
  forgetItem(std::string(snapshotPrefix) + board.text());
  sharedDefaults().remove("selection." + board.text());
}

std::set<Uuid> SharedStore::boardDataIDs() const {
  std::set<Uuid> ids;
  auto take = [&](const std::string& name) {
    for (const std::string_view prefix : {"content.", "snapshot.", "selection."})
      if (name.rfind(prefix, 0) == 0)
        if (auto id = Uuid::parse(std::string_view(name).substr(prefix.size()))) ids.insert(*id);
  };
  if (const auto container = containerURL()) {
    std::error_code error;
    for (fs::directory_iterator it(*container / "private", error), end; !error && it != end; it.increment(error))
      take(it->path().filename().string());
  }
  for (const auto& key : sharedDefaults().keys()) take(key);
  return ids;
}

}  // namespace vosperine
