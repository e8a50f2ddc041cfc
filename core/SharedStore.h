#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/BoardContent.h"
#include "core/BoardRecords.h"
#include "platform/Bytes.h"
#include "core/DeviceIdentity.h"
#include "core/InvitationRecords.h"
#include "core/Json.h"
#include "core/SecretStore.h"
#include "core/ServerConfig.h"
#include "core/Uuid.h"
#include "platform/Defaults.h"
#include "platform/Files.h"

namespace vosperine {

// How a stored item keeps the secret fields of its records in the SecretStore: the records' id key, the secret
// field names, and when they are secret. The item's JSON is an array of records, or an object whose values are
// the records ("devices").
struct SecretFieldRule {
  std::string item;
  std::string idKey;
  std::vector<std::string> fields;
  bool uppercaseIDs = false;                        // ids are UUIDs, kept as uppercase text in the secret store
  std::function<bool(const Json& record)> applies;  // empty: the fields are always secret
};

namespace secretfields {
const SecretFieldRule& boards();   // "boards": "symk" and "boardKey" under the board's "id"
const SecretFieldRule& joins();    // "joins": "x" under the join's "invite"
const SecretFieldRule& devices();  // "devices": "key" under the identity's "server", unless "enclave" is true
SecretFieldRule none(std::string item);  // a list without secret fields ("invites")
}  // namespace secretfields

// A list as a typed reader found it. `failed`: the stored item, or a secret of one of its records, could not be read
// or decoded (see SharedStore). The list may lack records or keys, and a caller must not drop records, rewrite the
// list or forget data because of what is missing from it.
template <class T>
struct LoadedList {
  std::vector<T> records;
  bool failed = false;
  std::string fault;  // see LoadedRecords
};

// The item JSON as the generic reader found it: null when nothing is stored (or on failure), else the array or object
// with every secret field that could be found filled in. `itemUnreadable`: the item exists (or may exist) but cannot
// be read; it stays where it is. `unreadable`: the ids of records whose secret exists but could not be read, each
// with the file at fault and why. `fault`: for a person, what could not be read and why ("<path>: <reason>"), also
// while a damaged copy of the item is kept aside (whether or not an item was written since: what the copy holds is
// missing from the value, though `failed` is false then); empty when everything read well.
struct LoadedRecords {
  Json value;
  bool failed = false;
  bool itemUnreadable = false;
  std::map<std::string, std::string> unreadable;
  std::string fault;
};

// How a read treats what it finds. `settle` puts things right on the way: a defaults copy moves into the item's
// file, an item that does not decode is moved aside. `readOnly` changes nothing (for a reader that must never write
// the item, as the widget program and the board list).
enum class ItemAccess { settle, readOnly };

// The container that the app and the widget share, with its defaults suite and its secret store.
//
// Places, under a data-home folder ($XDG_DATA_HOME, or ~/.local/share):
//   <group>/private/<item name>   the items' files (the container exists only with a non-empty app-group id)
//   <group>/secrets/              the SecretStore
//   <group>/locks/                advisory locks of the items
//   <group>.defaults/             the group's defaults suite, one file per key
// With an empty app-group id there is no container; the process's standard defaults stand in, under the same layout
// with the standard name ("vosperine") in place of the group: every item then lives in <standard>.defaults/.
// Folders are 0700, files 0600, every write atomic.
//
// Operations run on the caller's thread and may be called from any thread and from several processes at once.
// Nothing here loses a board's keys: a secret that cannot be stored aborts the save; an item or secret that cannot
// be read is told apart from an absent one, kept, and blocks the removal of orphaned secrets of that item.
class SharedStore {
 public:
  SharedStore(std::filesystem::path dataHome, std::string appGroupID, std::string standardName = "vosperine");

  // The process's store: the build's app-group id under the user's data home.
  static const std::shared_ptr<SharedStore>& standard();
  // $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
  static std::filesystem::path defaultDataHome();

  const std::string& appGroupID() const { return appGroupID_; }
  // The container folder; nothing with an empty app-group id.
  std::optional<std::filesystem::path> containerURL() const;
  // Where the app replaces the widgets' reload token and the widget program watches for it: both programs must
  // name the same folder.
  std::filesystem::path widgetReloadsFolder() const;
  platform::DefaultsSuite sharedDefaults() const;
  SecretStore secretStore() const;

  // The item's file: the container's "private" folder plus the name as one path component. Nothing without a
  // container, or for a name that is not a plain file name.
  std::optional<std::filesystem::path> sharedFileURL(std::string_view name) const;

  // Stores the bytes as the item's file, atomically, and then removes an older defaults copy. The items that are
  // caches (a board's content and snapshot) are not flushed to disk: a lost or torn one is fetched or built again. When the file cannot
  // be written, the bytes go to the defaults, and only once they are there is the old file removed (so that reads
  // see the new bytes); when neither can hold them, the old file stays and the result is false.
  bool writeShared(ByteView data, std::string_view name) const;

  // The item's bytes; nothing when it is absent or cannot be read.
  std::optional<Bytes> readShared(std::string_view name) const;
  // The item as found: its file when the file is readable; when the file is absent, the defaults copy (moved into
  // the file on the way when it can be); failed when the file exists but cannot be read (the defaults copy is then
  // left alone).
  platform::FileRead readSharedItem(std::string_view name) const;

  // Removes the item's file and its defaults copy.
  void removeShared(std::string_view name) const;

  // Reading and writing items whose records carry secret fields, on their JSON form. A read fills each record's
  // secret fields that are missing from the JSON from the secret store; fields still in the JSON are used as they
  // are. An item that reads whole but does not parse (or that `decode` refuses) is moved aside: kept under the
  // name "<name>.damaged-…" beside it, so the next save cannot overwrite it. An item that cannot be read (only a
  // missing file is absent) stays where it is; the load fails, and saves of it fail without writing anything
  // until it reads again. A save first puts every secret field into the secret store (an empty text counts as
  // absent) and takes it out of the JSON; when a secret cannot be stored nothing is written and the result is false.
  // The item is written only when its bytes differ from what is stored. After the item is written (or found as it
  // stands), the secrets of records no longer in it are removed, unless a read of this item failed in this store or
  // a moved-aside copy exists (or its folder cannot be listed).
  LoadedRecords loadRecords(const SecretFieldRule& rule, const std::function<void(const Json&)>& decode = {},
                            ItemAccess access = ItemAccess::settle) const;
  bool saveRecords(const SecretFieldRule& rule, Json records) const;

  // Typed lists over the above: T has static T fromJson(const Json&) and Json toJson() const.
  template <class T>
  LoadedList<T> loadList(const SecretFieldRule& rule, ItemAccess access = ItemAccess::settle) const;
  template <class T>
  bool saveList(const SecretFieldRule& rule, const std::vector<T>& records) const;

  LoadedList<PendingJoin> loadJoins() const { return loadList<PendingJoin>(secretfields::joins()); }
  bool saveJoins(const std::vector<PendingJoin>& joins) const { return saveList(secretfields::joins(), joins); }
  LoadedList<BoardConfig> loadBoards(ItemAccess access = ItemAccess::settle) const {
    return loadList<BoardConfig>(secretfields::boards(), access);
  }
  bool saveBoards(const std::vector<BoardConfig>& boards) const { return saveList(secretfields::boards(), boards); }
  LoadedList<OpenInvite> loadInvites() const { return loadList<OpenInvite>(invitesRule()); }
  bool saveInvites(const std::vector<OpenInvite>& invites) const { return saveList(invitesRule(), invites); }

  // "devices": one identity per server base address. Every read and write of it holds the item's lock, since the
  // app and the widget both change it. An identity whose key is in neither the JSON nor the secret store is left
  // out.
  std::map<std::string, DeviceIdentity> loadIdentities() const;
  // The identity stored under exactly this address. When "devices" does not list it but the secret store still
  // holds a key under this address (the list did not decode and was kept aside, say), the identity comes back from
  // that key without a device id, to be registered again: a stored key is never replaced by a new one. Throws
  // SecretStoreError when it is stored but its key cannot be read, or when the stored identities cannot be read at
  // all: a new identity must not replace it then. The identities read whole are kept in memory and read again only
  // when "devices" is another version.
  std::optional<DeviceIdentity> storedIdentity(std::string_view address) const;
  // For a person, what of "devices" could not be read and why, or where a damaged copy of it is kept (as
  // LoadedRecords::fault); empty when it reads whole. Like every read of it, moves a list that does not decode aside.
  std::string identitiesFault() const;
  // Sets the identity under its server, keeping every other entry as stored, and lists again, without a device id,
  // every identity whose key the secret store holds but the list lacks: a save never removes a stored key. False
  // when nothing was written (also when the stored identities or the secret store's keys cannot be read).
  bool saveIdentity(const DeviceIdentity& identity) const;

  // A board's cached content ("content.<board>"); the empty content when there is none or it does not decode. The
  // decoded content is kept in memory and the file read again only when it is another version (the widget writes
  // it too). Read under the item's lock, like every copy of the cache made here (BoardContent::cacheOrder).
  BoardContent loadContent(const Uuid& board) const;
  // The same content, shared and immutable: a board whose file has not changed gives the decoded content it kept,
  // without copying it, numbered as it was when it was read.
  std::shared_ptr<const BoardContent> sharedContent(const Uuid& board) const;
  // False when nothing was written.
  bool saveContent(const BoardContent& content, const Uuid& board) const;
  // Changes the cached content under the item's lock: `change` gets the content as it is stored now and answers
  // whether to write it back. Writers that overlap (a post and a fetch, the app and the widget) thus each start from
  // what the other wrote. Returns the content as changed. `change` must not use the store.
  BoardContent updateContent(const Uuid& board, const std::function<bool(BoardContent&)>& change) const;

  // The custom servers, kept in the defaults under "servers"; empty when absent, unreadable or not decodable (only
  // an undecodable list is moved aside). A save fails while the stored list cannot be read. A list read whole is
  // kept in memory until its file is another version.
  std::vector<ServerConfig> loadServers() const;
  bool saveServers(const std::vector<ServerConfig>& servers) const;

  // Removes a board's cached content, snapshot and widget selection, and the lock files of its items.
  void forgetBoardData(const Uuid& board) const;
  // The boards that have a cached content, snapshot or widget selection stored, as files or defaults.
  std::set<Uuid> boardDataIDs() const;

  // Held while a device identity is looked up, made, registered and stored, so that the app and the widget never
  // register two keys for one server. Nothing when no lock file can be made.
  std::optional<platform::FileLock> lockDeviceRegistration() const { return lockItem("device-registration"); }

 private:
  static const SecretFieldRule& invitesRule();

  std::filesystem::path home() const;
  std::filesystem::path lockPath(std::string_view name) const;
  std::optional<platform::FileLock> lockItem(std::string_view name) const;
  // Removes the item's file, its defaults copy and its lock file.
  void forgetItem(std::string_view name) const;
  // The item's file, or when it is absent its defaults copy, exists but cannot be read.
  bool storedItemUnreadable(std::string_view name) const;
  platform::FileRead readItem(std::string_view name, bool holdingLock, ItemAccess access = ItemAccess::settle) const;
  bool writeItem(ByteView data, std::string_view name) const;
  // The content decoded from a version of its file that a later write cannot be mistaken for.
  std::shared_ptr<const BoardContent> contentOf(const Uuid& board, bool holdingLock) const;
  bool writeContent(const BoardContent& content, std::string_view name) const;
  std::shared_ptr<const BoardContent> rememberedContent(const Uuid& board, const platform::FileVersion& version) const;
  void rememberContent(const Uuid& board, const platform::FileVersion& version,
                       std::shared_ptr<const BoardContent> content) const;
  void forgetContent(const Uuid& board) const;
  // The path of the copy it was moved to; nothing when it could not be moved.
  std::optional<std::filesystem::path> moveItemAside(std::string_view name) const;
  // Where the item is read from: its file, or without a container its defaults copy.
  std::filesystem::path itemPath(std::string_view name) const;
  bool purgeBlocked(const std::string& item) const;
  // The copies of the item that moveItemAside kept, as files and in the defaults.
  std::vector<std::filesystem::path> movedAsideCopies(std::string_view name) const;
  // For a person, while copies of the item are kept aside: where they are and what that means; else empty.
  std::string keptAsideFault(std::string_view name) const;
  void noteFailedRead(const std::string& item) const;
  // The identity that the secret store's key for this address stands for; nothing without such a key.
  std::optional<DeviceIdentity> identityFromStoredKey(std::string_view address) const;
  LoadedRecords loadRecordsHoldingLock(const SecretFieldRule& rule, const std::function<void(const Json&)>& decode,
                                       ItemAccess access = ItemAccess::settle) const;
  bool saveRecordsHoldingLock(const SecretFieldRule& rule, Json records) const;

  std::filesystem::path dataHome_;
  std::string appGroupID_;
  std::string standardName_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> failedReads_;

  struct RememberedContent {
    platform::FileVersion version;
    std::shared_ptr<const BoardContent> content;
  };
  mutable std::mutex contentMutex_;
  mutable std::map<Uuid, RememberedContent> contents_;

  struct RememberedIdentities {
    platform::FileVersion version;
    std::map<std::string, DeviceIdentity> identities;  // those with a key
  };
  mutable std::mutex identitiesMutex_;
  mutable std::optional<RememberedIdentities> identities_;

  struct RememberedServers {
    platform::FileVersion version;
    std::vector<ServerConfig> servers;
  };
  mutable std::mutex serversMutex_;
  mutable std::optional<RememberedServers> servers_;
};

template <class T>
LoadedList<T> SharedStore::loadList(const SecretFieldRule& rule, ItemAccess access) const {
  LoadedList<T> out;
  const LoadedRecords loaded = loadRecords(rule, [&](const Json& value) {
    if (!value.is_array()) throw JsonDecodeError("the stored item is not a list");
    std::vector<T> records;
    records.reserve(value.size());
    for (const auto& record : value) records.push_back(T::fromJson(record));
    out.records = std::move(records);
  }, access);
  out.failed = loaded.failed;
  out.fault = loaded.fault;
  if (loaded.value.is_null()) out.records.clear();
  return out;
}

template <class T>
bool SharedStore::saveList(const SecretFieldRule& rule, const std::vector<T>& records) const {
  Json array = Json::array();
  try {
    for (const auto& record : records) array.push_back(record.toJson());
  } catch (const Json::exception&) {
    return false;
  }
  return saveRecords(rule, std::move(array));
}

}  // namespace vosperine
