/*
 * Tests how the shared container keeps its items on disk and what happens when files are missing,
 * blocked, damaged or changed by someone else. An item normally lives as a file in the private
 * folder, with the defaults as the place to fall back on, while keys inside records are split off
 * into a secret store and joined again on reading. The tests save through one store, then change
 * the files directly or through a second store on the same folder, and read again. A thread
 * through most of them is the difference between absent and unreadable: what is absent may be
 * created, but what cannot be read may not be replaced. Some tests need file permissions to bind
 * even root and stop when they do not.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/BoardContent.h"
#include "core/BoardRecords.h"
#include "core/SharedStore.h"
#include "support/DamagedLists.h"
#include "support/FileModesApply.h"
#include "support/TemporaryFolder.h"
#include "support/TextFiles.h"

using namespace vosperine;
namespace fs = std::filesystem;

using vosperine::test::fileText;
using vosperine::test::writeText;

namespace {

// The mask keeps the set-id and sticky bits beside the permission bits, so an unexpected one would
// show in a comparison with 0600 or 0700. If stat fails the check is reported and the zeroed
// struct gives 0.
unsigned mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

Bytes bytes(const std::string& text) { return bytesOf(text); }

// Waits until the file's last change lies far enough back for its reader to keep what it read (bounded).
void waitUntilSettled(const fs::path& path) {
  // The deadline uses the steady clock, which no clock change can move, while the file's age is
  // judged by the file clock its stamps are compared with. The assertions leave only this helper,
  // so a caller goes on after a timeout, with the failure already recorded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto version = platform::fileVersion(path);
    ASSERT_TRUE(version) << path;
    if (version->settledBefore(platform::fileClockNanoseconds())) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << path << " never settled";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Overwrites the file's bytes where they are: the same inode, and with text of the same length the same size.
void overwriteInPlace(const fs::path& path, const std::string& text) {
  // Opening for both reading and writing keeps the old content, where writing alone would cut the
  // file to nothing first. Shorter text would therefore leave the old tail behind, and a missing
  // file is not created.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out << text;
}

// The two ids differ in the last digit only, so code that compares just a part of them mixes the
// boards up. They are in upper case, the form used for record ids in the secret store.
const std::string boardA = "0A0B0C0D-0000-4000-8000-00000000000A";
const std::string boardB = "0A0B0C0D-0000-4000-8000-00000000000B";

// An empty key is left out of the object rather than stored as empty text. The name takes the
// first four characters of the id, so boardA and boardB are both "Board 0A0B".
Json board(const std::string& id, const std::string& symk, const std::string& key) {
  Json j{{"id", id}, {"name", "Board " + id.substr(0, 4)}, {"author", "Ann"}};
  if (!symk.empty()) j["symk"] = symk;
  if (!key.empty()) j["boardKey"] = key;
  return j;
}

}  // namespace

// The order of the members matters: the store needs the folder's path, the two paths build on each
// other, and the secret store is obtained from the store. Changing the order would use members
// before they are made.
class SharedStoreTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
  SharedStore store{folder.path(), "test.group"};
  fs::path container = folder.path() / "test.group";
  fs::path privateFolder = container / "private";
  SecretStore secrets = store.secretStore();

  // The container can no longer be written, and its items' folder is missing. As root, permissions do not hold:
  // a link to nowhere stands where the folder belongs, so it cannot be made while reads through it find nothing.
  // (A plain file there would make every read of an item fail, which is not an absence.)
  void blockContainer() {
    // The items' folder goes first, while the container can still be written. The items in it are
    // lost with it, so a test that reads one afterwards gets it from somewhere else.
    fs::remove_all(privateFolder);
    if (::geteuid() == 0) fs::create_symlink(container / "nowhere", privateFolder);
    else fs::permissions(container, fs::perms::owner_read | fs::perms::owner_exec);
  }
  void unblockContainer() {
    // Write permission comes back before the link is removed, since removing an entry needs a
    // writable parent folder. The link must go, or the private folder could still not be made.
    fs::permissions(container, fs::perms::owner_all);
    if (fs::is_symlink(privateFolder)) fs::remove(privateFolder);
  }
};

TEST_F(SharedStoreTest, ItemsAreFilesOfThePrivateFolderWithPrivateModes) {
  // The first write creates the container and the private folder, so their modes are checked after
  // it. All of them admit the owner alone: 0700 for folders and 0600 for files, also for secrets
  // and defaults.
  ASSERT_TRUE(store.writeShared(bytes("[1]"), "boards"));
  EXPECT_EQ(store.sharedFileURL("boards"), privateFolder / "boards");
  EXPECT_EQ(fileText(privateFolder / "boards"), "[1]");
  EXPECT_EQ(store.readShared("boards"), bytes("[1]"));
  EXPECT_EQ(mode(container), 0700u);
  EXPECT_EQ(mode(privateFolder), 0700u);
  EXPECT_EQ(mode(privateFolder / "boards"), 0600u);

  secrets.put("boards", boardA, "symk", "secret");
  for (const auto& entry : fs::directory_iterator(secrets.folder())) EXPECT_EQ(mode(entry.path()), 0600u);
  EXPECT_EQ(mode(secrets.folder()), 0700u);

  // A defaults key may hold slashes and colons. Its file is asked for through fileOf because the
  // key itself could not serve as a file name.
  ASSERT_TRUE(store.sharedDefaults().setReal("clock.https://host:8443", 1.5));
  EXPECT_EQ(mode(store.sharedDefaults().fileOf("clock.https://host:8443")), 0600u);
  EXPECT_EQ(store.sharedDefaults().folder(), folder.path() / "test.group.defaults");

  // Nothing but the items themselves is left in the folder: no temporary files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(privateFolder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"boards"});
}

TEST_F(SharedStoreTest, ItemNamesThatAreNoPlainFileNameStayInTheDefaults) {
  // None of these names may become a path: "../boards" would leave the private folder and "a/b"
  // would need a folder below it. The store gives no file for them but still accepts the write,
  // keeping the item in the defaults under the name as it is.
  for (const char* name : {"../boards", ".", "a/b"}) {
    EXPECT_FALSE(store.sharedFileURL(name)) << name;
    ASSERT_TRUE(store.writeShared(bytes("x"), name));
    EXPECT_EQ(store.sharedDefaults().data(name), bytes("x"));
  }
  EXPECT_FALSE(fs::exists(folder.path() / "boards"));
}

TEST(SharedStoreWithoutGroup, EveryItemLivesInTheStandardDefaults) {
  test::TemporaryFolder folder;
  // An empty group name means there is no container, so no item has a file and the defaults are
  // the items' only home. Their folder then has a fixed name instead of one made from the group.
  SharedStore store(folder.path(), "");
  const std::string content = "content." + boardA;
  EXPECT_FALSE(store.containerURL());
  for (const std::string& name : std::vector<std::string>{"boards", "devices", content}) {
    EXPECT_FALSE(store.sharedFileURL(name));
    ASSERT_TRUE(store.writeShared(bytes("{}"), name));
    EXPECT_EQ(store.sharedDefaults().data(name), bytes("{}"));
    EXPECT_EQ(store.readShared(name), bytes("{}"));
  }
  EXPECT_EQ(store.sharedDefaults().folder(), folder.path() / "vosperine.defaults");
  store.removeShared(content);
  EXPECT_FALSE(store.sharedDefaults().data(content));
  EXPECT_FALSE(store.readShared(content));

  // Secrets still have a home of their own.
  ASSERT_TRUE(store.saveJoins({PendingJoin{"inv", "b", Uuid::random(), "l", "xkey", "p", {}, {}, {}}}));
  EXPECT_EQ(store.loadJoins().records.at(0).x, "xkey");
  EXPECT_EQ(store.secretStore().get("joins", "inv", "x"), "xkey");
}

TEST_F(SharedStoreTest, TheFileWinsOverTheDefaultsAndTheNextWriteRemovesTheirCopy) {
  ASSERT_TRUE(store.writeShared(bytes("file"), "invites"));
  // Put there after the write, because a write through the store removes the defaults copy.
  // Reading prefers the file and leaves the other copy alone; it goes only with the next
  // successful write to the file.
  ASSERT_TRUE(store.sharedDefaults().setData("invites", bytes("defaults")));
  EXPECT_EQ(store.readShared("invites"), bytes("file"));
  EXPECT_TRUE(store.sharedDefaults().data("invites"));  // not removed by the read
  ASSERT_TRUE(store.writeShared(bytes("new"), "invites"));
  EXPECT_FALSE(store.sharedDefaults().data("invites"));
}

TEST_F(SharedStoreTest, ADefaultsCopyMovesIntoTheFileOnTheFirstRead) {
  ASSERT_TRUE(store.sharedDefaults().setData("joins", bytes("[]")));
  // Reading has an effect here: with no file present, the defaults copy is written to the file and
  // then removed, so later reads find a single copy. The test above shows that this does not
  // happen when a file exists.
  EXPECT_EQ(store.readShared("joins"), bytes("[]"));
  EXPECT_EQ(fileText(privateFolder / "joins"), "[]");
  EXPECT_FALSE(store.sharedDefaults().data("joins"));
}

TEST_F(SharedStoreTest, AContainerThatCannotBeWrittenFallsBackAndLaterMigrates) {
  ASSERT_TRUE(store.writeShared(bytes("old"), "boards"));
  blockContainer();
  // The write still reports success, since the defaults took the data. The read after it tries to
  // move the data into the file and cannot, so the defaults copy has to stay: dropping it before
  // the file is written would lose the only copy.
  ASSERT_TRUE(store.writeShared(bytes("new"), "boards"));
  EXPECT_EQ(store.sharedDefaults().data("boards"), bytes("new"));
  EXPECT_EQ(store.readShared("boards"), bytes("new"));  // the folder cannot be made: the data stays in the defaults
  EXPECT_TRUE(store.sharedDefaults().data("boards"));

  unblockContainer();
  // The first read after the container is repaired completes the move: the value is now in the
  // file and gone from the defaults, with no save needed.
  EXPECT_EQ(store.readShared("boards"), bytes("new"));
  EXPECT_EQ(fileText(privateFolder / "boards"), "new");
  EXPECT_FALSE(store.sharedDefaults().data("boards"));
}

TEST_F(SharedStoreTest, AFileThatCannotBeReadIsNotReplacedByTheDefaultsCopy) {
  // A folder under the item's name makes reading fail without the item being absent. If the two
  // were confused, the defaults copy would be taken for the current value and moved over the file.
  fs::create_directories(privateFolder / "boards");  // exists, but cannot be read as a file
  ASSERT_TRUE(store.sharedDefaults().setData("boards", bytes("[]")));
  // readSharedItem tells a failure from an absence, while readShared gives an empty result for
  // both. A caller about to write must ask the former.
  EXPECT_TRUE(store.readSharedItem("boards").failed());
  EXPECT_FALSE(store.readShared("boards"));
  EXPECT_EQ(store.sharedDefaults().data("boards"), bytes("[]"));
  EXPECT_TRUE(fs::is_directory(privateFolder / "boards"));
}

TEST_F(SharedStoreTest, RemovingClearsTheFileAndTheDefaultsKey) {
  ASSERT_TRUE(store.writeShared(bytes("a"), "invites"));
  ASSERT_TRUE(store.sharedDefaults().setData("invites", bytes("b")));
  // Both places must be cleared: a copy left in the defaults would come back as the item's value
  // at the next read.
  store.removeShared("invites");
  EXPECT_FALSE(fs::exists(privateFolder / "invites"));
  EXPECT_FALSE(store.sharedDefaults().data("invites"));
  store.removeShared("invites");  // nothing there: no harm
}

TEST_F(SharedStoreTest, ForgetBoardDataTouchesOnlyThatBoard) {
  for (const auto& id : {boardA, boardB}) {
    ASSERT_TRUE(store.writeShared(bytes("c"), "content." + id));
    // Set after the write on purpose, since writing the item removes its defaults copy. In the
    // other order there would be nothing in the defaults to forget.
    ASSERT_TRUE(store.sharedDefaults().setData("content." + id, bytes("old")));
    ASSERT_TRUE(store.writeShared(bytes("s"), "snapshot." + id));
    ASSERT_TRUE(store.sharedDefaults().setData("snapshot." + id, bytes("old")));
    // The selection is set in the defaults alone; it has no file in the private folder but must go
    // with the board all the same.
    ASSERT_TRUE(store.sharedDefaults().setData("selection." + id, bytes("Ann")));
  }
  store.forgetBoardData(*Uuid::parse(boardA));
  for (const std::string prefix : {"content.", "snapshot."}) {
    EXPECT_FALSE(fs::exists(privateFolder / (prefix + boardA)));
    EXPECT_FALSE(store.sharedDefaults().data(prefix + boardA));
    EXPECT_TRUE(fs::exists(privateFolder / (prefix + boardB)));
    EXPECT_TRUE(store.sharedDefaults().data(prefix + boardB));
  }
  EXPECT_FALSE(store.sharedDefaults().data("selection." + boardA));
  EXPECT_TRUE(store.sharedDefaults().data("selection." + boardB));
}

TEST_F(SharedStoreTest, ForgettingABoardRemovesTheLockFilesOfItsItems) {
  for (const auto& id : {boardA, boardB}) {
    ASSERT_TRUE(store.writeShared(bytes("c"), "content." + id));
    ASSERT_TRUE(store.writeShared(bytes("s"), "snapshot." + id));
  }
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardB, "S2", "K2")})));
  const auto lockNames = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(container / "locks")) names.insert(entry.path().filename().string());
    return names;
  };
  std::set<std::string> expected = lockNames();
  // Content and snapshot for two boards make four lock files, and saving the boards list adds the
  // fifth. Forgetting boardA takes away its two and leaves three: boardB's pair and the list's
  // own, which is shared by all boards and must stay.
  ASSERT_EQ(expected.size(), 5u);
  store.forgetBoardData(*Uuid::parse(boardA));
  // The expected set is made from the earlier one by dropping the names with boardA's id, so a
  // lock missing or left over shows as a difference between the sets.
  std::erase_if(expected, [](const std::string& name) { return name.find(boardA) != std::string::npos; });
  EXPECT_EQ(lockNames(), expected);
  EXPECT_EQ(expected.size(), 3u);
}

// An item that cannot be read may read again once a permission or a folder is put right: until then it is neither
// moved aside nor replaced by a save, and nothing of it is lost.
TEST_F(SharedStoreTest, AnItemThatCannotBeReadStaysWhereItIsAndNoSaveReplacesIt) {
  const DeviceIdentity identityA{"https://a.example", "d", false, "a2V5"};
  const ServerConfig serverX{Uuid::random(), "x", "https://x.example"};
  // One row for each kind of list. Each reports an unreadable item in its own way: boards with
  // flags and a null value, a single identity with an exception, the list of identities and the
  // servers with an empty result. That is why each row brings its own check.
  struct Item {
    std::string name;
    fs::path file;
    std::function<bool()> store, storeAnother, readsAsFailure, readsAsStored;
  };
  const std::vector<Item> items{
      {"boards", privateFolder / "boards",
       [&] { return store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1")})); },
       [&] { return store.saveRecords(secretfields::boards(), Json::array({board(boardB, "S2", "K2")})); },
       [&] {
         const LoadedRecords loaded = store.loadRecords(secretfields::boards());
         return loaded.failed && loaded.itemUnreadable && loaded.value.is_null();
       },
       [&] {
         const LoadedRecords loaded = store.loadRecords(secretfields::boards());
         return !loaded.failed && loaded.value.size() == 1 && loaded.value[0]["symk"] == "S1";
       }},
      {"devices", privateFolder / "devices", [&] { return store.saveIdentity(identityA); },
       [&] { return store.saveIdentity(DeviceIdentity{"https://b.example", "e", false, "b3RoZXI"}); },
       [&] {
         try {
           store.storedIdentity("https://a.example");
           return false;  // a new identity would replace the stored one
         } catch (const SecretStoreError&) {
           return store.loadIdentities().empty();
         }
       },
       [&] { return store.storedIdentity("https://a.example") == identityA && store.loadIdentities().size() == 1; }},
      {"servers", store.sharedDefaults().fileOf("servers"), [&] { return store.saveServers({serverX}); },
       [&] { return store.saveServers({ServerConfig{Uuid::random(), "y", "https://y.example"}}); },
       [&] { return store.loadServers().empty(); },
       [&] {
         const auto servers = store.loadServers();
         return servers.size() == 1 && servers[0].url == serverX.url;
       }},
  };
  const fs::path kept = folder.path() / "kept";
  // Each way is a pair, one step that makes the item unreadable and one that undoes it. Both leave
  // the content whole, either moved aside or shut off by its mode, so that after the repair it can
  // be compared byte for byte.
  const std::vector<std::pair<std::string, std::pair<std::function<void(const fs::path&)>, std::function<void(const fs::path&)>>>> ways{
      {"a folder in its place",
       {[&](const fs::path& file) {
          fs::rename(file, kept);
          fs::create_directory(file);
        },
        [&](const fs::path& file) {
          fs::remove(file);
          fs::rename(kept, file);
        }}},
      {"mode 000",
       {[](const fs::path& file) { fs::permissions(file, fs::perms::none); },
        [](const fs::path& file) { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); }}},
  };
  // Maps every regular file below the temporary folder to its text. Comparing two such maps shows
  // a changed item and also an added damaged copy, a leftover temporary file or a secret written
  // by a save that was refused.
  const auto everything = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
      if (entry.is_regular_file()) files[entry.path().string()] = fileText(entry.path());
    return files;
  };

  for (const auto& [way, breakAndRepair] : ways) {
    // The mode 000 way works only if file modes bind the process, which they do not for root as
    // such. The test ends here when the helper cannot bring that about, because the results would
    // mean nothing.
    const test::FileModesApply asAUser;
    ASSERT_TRUE(asAUser.holds()) << "this root keeps its power over file modes";
    for (const auto& item : items) {
      SCOPED_TRACE(item.name + ", " + way);
      // The container and the defaults are cleared for each row, so that no item, copy or key from
      // the row before can be mistaken for one of this round.
      fs::remove_all(container);
      fs::remove_all(store.sharedDefaults().folder());
      ASSERT_TRUE(item.store());
      const auto before = everything();

      breakAndRepair.first(item.file);
      EXPECT_TRUE(item.readsAsFailure());
      // The save must report failure. Taking the unreadable list for an empty one would write a
      // list holding only the new record and lose the old one.
      EXPECT_FALSE(item.storeAnother());
      breakAndRepair.second(item.file);

      EXPECT_EQ(everything(), before);
      EXPECT_TRUE(item.readsAsStored());
    }
  }
}

TEST_F(SharedStoreTest, DefaultsKeepTheKindsOfTheirValuesUnderAnyKey) {
  const auto defaults = store.sharedDefaults();
  const std::string clock = "clock.https://b\u00fccher.example:8443/%2e";
  // A real and a data value are separate kinds: asked for as the other kind, a stored value reads
  // as absent rather than converted. -0.1 must come back exactly, as the comparison allows no
  // rounding.
  ASSERT_TRUE(defaults.setReal(clock, -0.1));
  ASSERT_TRUE(defaults.setData("servers", bytes("")));
  ASSERT_TRUE(defaults.setData(".hidden/../x", bytes("d")));
  EXPECT_EQ(defaults.real(clock), -0.1);
  EXPECT_FALSE(defaults.data(clock));
  EXPECT_EQ(defaults.data("servers"), Bytes{});
  EXPECT_FALSE(defaults.real("servers"));
  EXPECT_EQ(defaults.data(".hidden/../x"), bytes("d"));
  // Sorted because the order of the keys is not promised. They come back exactly as given,
  // including "%2e", so a percent sign already in a key may not be decoded as if the store had put
  // it there.
  auto keys = defaults.keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{".hidden/../x", clock, "servers"}));
  for (const auto& entry : fs::directory_iterator(defaults.folder()))
    EXPECT_EQ(entry.path().parent_path(), defaults.folder());
  EXPECT_TRUE(defaults.remove(clock));
  EXPECT_FALSE(defaults.real(clock));
}

TEST_F(SharedStoreTest, TwoContainersInOneProcessAreApart) {
  // The same data folder with another group name. The stores must share neither files nor anything
  // kept in memory, though both live in one process and use the same item names.
  SharedStore other(folder.path(), "other.group");
  ASSERT_TRUE(store.writeShared(bytes("mine"), "boards"));
  ASSERT_TRUE(store.saveServers({ServerConfig{Uuid::random(), "x", "https://x.example"}}));
  EXPECT_FALSE(other.readShared("boards"));
  EXPECT_TRUE(other.loadServers().empty());
  EXPECT_EQ(store.loadServers().size(), 1u);
}

// Boards: their keys go to the secret store and come back on reading.

TEST_F(SharedStoreTest, KeysInClearMoveToTheSecretStoreAtTheNextSave) {
  // Written as raw bytes, past the code that splits keys off, to get a list with its keys still in
  // clear. Loading accepts them where they are.
  ASSERT_TRUE(store.writeShared(bytes(json::dump(Json::array({board(boardA, "S1", "K1")}))), "boards"));
  LoadedRecords loaded = store.loadRecords(secretfields::boards());
  ASSERT_FALSE(loaded.failed);
  EXPECT_EQ(loaded.value[0]["symk"], "S1");

  // Saving the list just as it was loaded is enough to move the keys: the file loses both key
  // fields, the secret store gains them, and loading again gives the same value, so callers see no
  // difference.
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), loaded.value));
  const Json stored = json::parse(fileText(privateFolder / "boards"));
  EXPECT_FALSE(stored[0].contains("symk"));
  EXPECT_FALSE(stored[0].contains("boardKey"));
  EXPECT_EQ(stored[0]["name"], "Board 0A0B");
  EXPECT_EQ(secrets.get("boards", boardA, "symk"), "S1");
  EXPECT_EQ(secrets.get("boards", boardA, "boardKey"), "K1");

  EXPECT_EQ(store.loadRecords(secretfields::boards()).value, loaded.value);
}

TEST_F(SharedStoreTest, ABoardThatLeavesTheListLosesItsKeys) {
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1"), board(boardB, "S2", "K2")})));
  // The save without boardA is what deletes its keys; no call for it is needed. This holds for a
  // list that could be read in full. The tests with damaged files below show when the same save
  // must keep them.
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardB, "S2", "K2")})));
  EXPECT_EQ(secrets.records("boards"), std::set<std::string>{boardB});
  EXPECT_FALSE(secrets.get("boards", boardA, "symk"));
}

// Saving the list writes only the secrets whose value changed: each write replaces the entry's file (a new inode).
TEST_F(SharedStoreTest, ASaveWritesOnlyTheSecretsThatChanged) {
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1"), board(boardB, "S2", "K2")})));
  // Notes the version of each entry file before the second save. Two boards with two keys each
  // give the four files expected below.
  std::map<fs::path, platform::FileVersion> before;
  for (const auto& entry : fs::directory_iterator(secrets.folder()))
    before[entry.path()] = *platform::fileVersion(entry.path());
  ASSERT_EQ(before.size(), 4u);
  // An entry that no longer holds a readable value is written over.
  const fs::path damaged = [&] {
    // Looks for boardA's boardKey entry by parts of its file name. An empty path is returned if
    // none fits, and the assertion after it stops the test before anything would be written there.
    for (const auto& [path, version] : before)
      if (path.filename().string().find("boardKey") != std::string::npos &&
          path.filename().string().find(boardA) != std::string::npos)
        return path;
    return fs::path();
  }();
  ASSERT_FALSE(damaged.empty());
  writeText(damaged, "not an entry");

  // Against the first save only boardB's symk differs, S9 for S2. With the damaged entry, whose
  // value is the same as before but can no longer be read to be compared, exactly two files get a
  // new inode.
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1"), board(boardB, "S9", "K2")})));
  std::set<std::string> rewritten;
  for (const auto& [path, version] : before)
    if (platform::fileVersion(path)->inode != version.inode) rewritten.insert(path.filename().string());
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_TRUE(rewritten.contains(damaged.filename().string()));
  EXPECT_EQ(secrets.get("boards", boardA, "boardKey"), "K1");
  EXPECT_EQ(secrets.get("boards", boardB, "symk"), "S9");
  EXPECT_EQ(secrets.get("boards", boardB, "boardKey"), "K2");
}

TEST_F(SharedStoreTest, RecordIdsOfBoardsAreUppercase) {
  // The board carries its id in lower case, and the secret store files its keys under the
  // upper-case form. Loading has to fold the id the same way, or the keys would not be found
  // again.
  std::string lower = boardA;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(lower, "S1", "K1")})));
  EXPECT_EQ(secrets.records("boards"), std::set<std::string>{boardA});
  EXPECT_EQ(store.loadRecords(secretfields::boards()).value[0]["symk"], "S1");
}

TEST_F(SharedStoreTest, ACorruptBoardsFileIsKeptAsideAndTheNextSaveLosesNoKey) {
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1"), board(boardB, "S2", "K2")})));
  // A list cut off in the middle, as an interrupted write could leave it. Unlike a file that
  // cannot be read, this one was read and did not decode, so loading moves it aside under a new
  // name.
  writeText(privateFolder / "boards", "[{\"id\":");

  const LoadedRecords loaded = store.loadRecords(secretfields::boards());
  EXPECT_TRUE(loaded.failed);
  EXPECT_TRUE(loaded.value.is_null());
  EXPECT_FALSE(fs::exists(privateFolder / "boards"));
  fs::path copy;
  // The copy's full name is found by listing the folder. Every entry there must be a damaged copy
  // with the old bytes, and a second one is an error.
  for (const auto& entry : fs::directory_iterator(privateFolder)) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("boards.damaged-"));
    EXPECT_EQ(fileText(entry.path()), "[{\"id\":");
    EXPECT_TRUE(copy.empty()) << "one copy only";
    copy = entry.path();
  }
  ASSERT_FALSE(copy.empty());
  // The fault names the copy by its whole path, says what happened and what that means.
  const std::string fault = (privateFolder / "boards").string() + ": it did not decode and was moved to " +
                            copy.string() +
                            "; what the copy holds is not shown, and nothing of it is deleted, until the copy is "
                            "mended and put back, or removed";
  EXPECT_EQ(loaded.fault, fault);

  const std::string boardC = "0A0B0C0D-0000-4000-8000-00000000000C";
  // This list names only boardC, and normally the save would delete the keys of boardA and boardB.
  // They are kept because the damaged copy may still hold those boards, and without their keys
  // mending the copy would be of no use.
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardC, "S3", "K3")})));
  EXPECT_EQ(secrets.records("boards"), (std::set<std::string>{boardA, boardB, boardC}));

  // A later run, which reads the new file well, still tells of the copy and keeps the keys while it is there.
  SharedStore later(folder.path(), "test.group");
  const LoadedRecords again = later.loadRecords(secretfields::boards());
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(again.value.size(), 1u);
  EXPECT_EQ(again.fault, fault);
  ASSERT_TRUE(later.saveRecords(secretfields::boards(), Json::array({board(boardC, "S3", "K3")})));
  EXPECT_EQ(secrets.records("boards"), (std::set<std::string>{boardA, boardB, boardC}));

  // Dealt with (here: removed), the copy is no longer told of.
  fs::remove(copy);
  EXPECT_EQ(SharedStore(folder.path(), "test.group").loadRecords(secretfields::boards()).fault, "");
}

// A folder that cannot be listed may hold a damaged copy that nobody can see: that is told too.
TEST_F(SharedStoreTest, AFolderThatCannotBeListedMayHoldAKeptCopy) {
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1")})));
  // Write and search permission without read: files can be opened by name, so the list loads, but
  // the folder's names cannot be listed. The copy's name is not known in advance, so listing is
  // the only way to find one.
  fs::permissions(privateFolder, fs::perms::owner_write | fs::perms::owner_exec);  // searched, not listed
  // The lambda ends the helper's effect before the permissions are put back. It uses EXPECT
  // because the fatal assertions cannot stand in a function that returns a value.
  const LoadedRecords loaded = [&] {
    const test::FileModesApply asAUser;
    EXPECT_TRUE(asAUser.holds()) << "this root keeps its power over file modes";
    return store.loadRecords(secretfields::boards());
  }();
  fs::permissions(privateFolder, fs::perms::owner_all);
  // A fault does not mean a failed load: the list is complete and usable, and the fault only tells
  // that a copy may be there unseen.
  EXPECT_FALSE(loaded.failed);
  EXPECT_EQ(loaded.value.size(), 1u);
  EXPECT_EQ(loaded.fault, (privateFolder / "boards").string() + ": " + privateFolder.string() +
                              " cannot be listed, and a damaged copy of it may be kept there");
}

// A stored key that cannot be read is told by the file at fault and why: the key's own file, or the keys' folder
// when that is what cannot be reached.
TEST_F(SharedStoreTest, AKeyThatCannotBeReadIsToldByItsFileAndReason) {
  const fs::path keys = secrets.folder();
  const fs::path entry = keys / ("boards." + boardA + ".symk");
  const fs::path kept = folder.path() / "kept";
  // The path is copied into the returned function because the parameter is gone by the time a case
  // runs its repair; the other variables belong to the test and outlive it.
  const auto putBack = [&](const fs::path& path) -> std::function<void()> {
    return [&, path] {
      fs::remove(path);
      fs::rename(kept, path);
    };
  };
  struct Case {
    std::string name;
    std::function<void()> damage, repair;
    // The path the fault must name: the key's own file or, when the way to it is blocked, the
    // folder of the keys.
    fs::path at;
    std::string reason;
  };
  // Each case moves the good entry or folder aside, or shuts it off, so that its repair brings
  // back the same bytes. The FIFO must be recognised before it is read, since opening one for
  // reading normally waits for a writer. The copied boardKey entry is well formed in itself, but
  // it stands under the symk's name and is refused for that.
  std::vector<Case> cases{
      {"a FIFO in place of the key",
       [&] {
         fs::rename(entry, kept);
         ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
       },
       putBack(entry), entry, "it is not a regular file"},
      {"a folder in place of the key",
       [&] {
         fs::rename(entry, kept);
         fs::create_directory(entry);
       },
       putBack(entry), entry, "a folder stands in its place"},
      {"the key not JSON",
       [&] {
         fs::rename(entry, kept);
         writeText(entry, "garbage");
       },
       putBack(entry), entry, "it does not hold a well-formed entry"},
      {"the key another record's",
       [&] {
         fs::rename(entry, kept);
         fs::copy_file(keys / ("boards." + boardA + ".boardKey"), entry);
       },
       putBack(entry), entry, "it does not hold a well-formed entry"},
      {"the keys' folder a file",
       [&] {
         fs::rename(keys, kept);
         writeText(keys, "not a folder");
       },
       putBack(keys), keys, "it is not a folder"},
      {"the keys' folder a link to itself",
       [&] {
         fs::rename(keys, kept);
         fs::create_directory_symlink(keys.filename(), keys);
       },
       putBack(keys), keys, std::strerror(ELOOP)},
      {"the keys' folder unreadable", [&] { fs::permissions(keys, fs::perms::none); },
       [&] { fs::permissions(keys, fs::perms::owner_all); }, keys, std::strerror(EACCES)},
      {"the key's file mode 000", [&] { fs::permissions(entry, fs::perms::none); },
       [&] { fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write); }, entry,
       std::strerror(EACCES)},
  };
  // Saved before the helper takes effect and before the first damage, so every case starts from
  // the same good entry.
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1")})));
  const test::FileModesApply asAUser;
  ASSERT_TRUE(asAUser.holds()) << "this root keeps its power over file modes";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // The same text, path and reason, must come back three ways: as the load's fault, under the
    // board's id among the unreadable records, and in the exception of a direct read, whose
    // message ends with it.
    const std::string fault = c.at.string() + ": " + c.reason;
    const LoadedRecords loaded = store.loadRecords(secretfields::boards());
    EXPECT_TRUE(loaded.failed);
    EXPECT_EQ(loaded.fault, fault);
    EXPECT_EQ(loaded.unreadable, (std::map<std::string, std::string>{{boardA, fault}}));
    try {
      secrets.get("boards", boardA, "symk");
      ADD_FAILURE() << "read";
    } catch (const SecretStoreError& error) {
      EXPECT_EQ(error.fault(), fault);
      EXPECT_TRUE(std::string(error.what()).ends_with(": " + fault)) << error.what();
    }
    c.repair();
    // Reading S1 again after the repair shows that neither the failed load nor the failed read
    // changed or replaced the entry.
    EXPECT_EQ(secrets.get("boards", boardA, "symk"), "S1");
  }
}

// The device identities, or one identity's key, that cannot be read: the error says which file and why.
TEST_F(SharedStoreTest, UnreadableIdentitiesAreToldByTheirFileAndReason) {
  ASSERT_TRUE(store.saveIdentity(DeviceIdentity{"https://a.example", "d", false, "a2V5"}));
  const fs::path devices = privateFolder / "devices";
  const fs::path kept = folder.path() / "kept";
  // Turns the outcome into text, so that a missing exception appears as "no error" beside the
  // message that was expected.
  const auto errorOf = [&] {
    try {
      store.storedIdentity("https://a.example");
    } catch (const SecretStoreError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };

  // First the list itself is at fault, then, with the list put back, only the key. The two
  // messages differ in their opening words as well as in the file they name.
  fs::rename(devices, kept);
  ASSERT_EQ(::mkfifo(devices.c_str(), 0600), 0);
  EXPECT_EQ(errorOf(), "The stored device identities cannot be read: " + devices.string() + ": it is not a regular file");
  fs::remove(devices);
  fs::rename(kept, devices);

  const fs::path key = secrets.folder() / "devices.https:%2F%2Fa%2Eexample.key";
  ASSERT_TRUE(fs::exists(key)) << "the key's file is named as the secret store names it";
  fs::rename(key, kept);
  fs::create_directory(key);
  EXPECT_EQ(errorOf(), "The key of this device cannot be read: " + key.string() + ": a folder stands in its place");
  fs::remove(key);
  fs::rename(kept, key);
  EXPECT_EQ(store.storedIdentity("https://a.example")->key, "a2V5");
}

TEST_F(SharedStoreTest, AListThatDoesNotDecodeReadsAsEmptyEvenWithAGoodDefaultsCopy) {
  // Valid JSON, but the join lacks its other fields, so it does not decode. The good copy in the
  // defaults is neither used in its place nor removed, as falling back to it would hide the
  // damage.
  writeText(privateFolder / "joins", R"([{"invite":"a"}])");
  ASSERT_TRUE(store.sharedDefaults().setData("joins", bytes("[]")));
  const auto loaded = store.loadJoins();
  EXPECT_TRUE(loaded.failed);
  EXPECT_TRUE(loaded.records.empty());
  EXPECT_EQ(store.sharedDefaults().data("joins"), bytes("[]"));
}

TEST_F(SharedStoreTest, ASecretThatCannotBeReadIsNeitherDroppedNorPurged) {
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1"), board(boardB, "S2", "K2")})));
  // Damage A's symk entry in place.
  writeText(secrets.folder() / ("boards." + boardA + ".symk"), "garbage");
  EXPECT_THROW(secrets.get("boards", boardA, "symk"), SecretStoreError);

  const LoadedRecords loaded = store.loadRecords(secretfields::boards());
  EXPECT_TRUE(loaded.failed);
  const fs::path entry = secrets.folder() / ("boards." + boardA + ".symk");
  EXPECT_EQ(loaded.unreadable,
            (std::map<std::string, std::string>{{boardA, entry.string() + ": it does not hold a well-formed entry"}}));
  EXPECT_EQ(loaded.fault, loaded.unreadable.at(boardA));
  EXPECT_FALSE(loaded.value[0].contains("symk"));
  EXPECT_EQ(loaded.value[0]["boardKey"], "K1");
  EXPECT_EQ(loaded.value[1]["symk"], "S2");

  // Even a save that leaves A out removes none of its entries in this run.
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({loaded.value[1]})));
  EXPECT_EQ(secrets.records("boards"), (std::set<std::string>{boardA, boardB}));
  EXPECT_EQ(secrets.get("boards", boardA, "boardKey"), "K1");
}

TEST_F(SharedStoreTest, ASaveWhoseSecretCannotBeStoredChangesNothing) {
  ASSERT_TRUE(store.saveRecords(secretfields::boards(), Json::array({board(boardA, "S1", "K1")})));
  const std::string before = fileText(privateFolder / "boards");
  // A folder in the place of the new entry's file makes storing the secret fail. The secrets have
  // to be stored before the list is written and before old ones are purged: only then do the list
  // and boardA's key survive a failure at this point.
  const fs::path blocked = secrets.folder() / "boards.0A0B0C0D-0000-4000-8000-00000000000B.symk";
  fs::create_directory(blocked);  // the entry's file cannot be written
  EXPECT_FALSE(store.saveRecords(secretfields::boards(), Json::array({board(boardB, "S2", "K2")})));
  EXPECT_EQ(fileText(privateFolder / "boards"), before);
  EXPECT_EQ(secrets.get("boards", boardA, "symk"), "S1");
}

TEST_F(SharedStoreTest, ASecretWithoutARecordIdNeverReachesTheJson) {
  Json noID = board(boardA, "S1", "K1");
  // Without an id there is no name to file the keys under. The save must fail as a whole, since
  // the other way out would be to leave the keys in clear in the list.
  noID.erase("id");
  EXPECT_FALSE(store.saveRecords(secretfields::boards(), Json::array({noID})));
  EXPECT_FALSE(fs::exists(privateFolder / "boards"));
}

// Joins and invites.

TEST_F(SharedStoreTest, AJoinsKeyLivesInTheSecretStore) {
  const Uuid server = Uuid::random();
  PendingJoin a{"inv-a", "board", server, "link", "xa", "a-b-c-d", Date::fromReferenceSeconds(3), "declined", {}};
  PendingJoin b{"inv-b", "board", server, "link", "xb", "e-f-g-h", Date::fromReferenceSeconds(4), {}, "Ann"};
  ASSERT_TRUE(store.saveJoins({a, b}));
  // Searched with its quotes, so it is the field's name that must be missing from the file and not
  // merely a letter.
  EXPECT_EQ(fileText(privateFolder / "joins").find("\"x\""), std::string::npos);
  EXPECT_EQ(secrets.get("joins", "inv-a", "x"), "xa");
  const auto loaded = store.loadJoins();
  EXPECT_FALSE(loaded.failed);
  EXPECT_EQ(loaded.records, (std::vector<PendingJoin>{a, b}));

  // A key in neither place reads as empty, and an empty key is never stored over a good one.
  secrets.remove("joins", "inv-b");
  EXPECT_EQ(store.loadJoins().records.at(1).x, "");
  ASSERT_TRUE(store.saveJoins({PendingJoin{a.invite, a.board, server, a.link, "", a.phrase, a.started, {}, {}}}));
  EXPECT_EQ(secrets.get("joins", "inv-a", "x"), "xa");
  // An empty list is a valid list, and saving it removes the keys of every join.
  ASSERT_TRUE(store.saveJoins({}));
  EXPECT_TRUE(secrets.records("joins").empty());
}

TEST_F(SharedStoreTest, OpenInvitesRoundTrip) {
  const std::vector<OpenInvite> invites{{"inv", Uuid::random(), "link", Date::fromReferenceSeconds(10)}};
  ASSERT_TRUE(store.saveInvites(invites));
  EXPECT_EQ(store.loadInvites().records, invites);
  // An invite has no field that is split off, so saving one leaves no record in the secret store.
  EXPECT_TRUE(store.secretStore().records("invites").empty());
}

// Device identities.

TEST_F(SharedStoreTest, IdentitiesAreKeptPerExactAddressAndTheirKeysNeverReachTheFile) {
  const DeviceIdentity first{"https://a.example", "dev-1", false, "a2V5MQ"};
  // The second identity has no device id yet, which must survive the round trip as absent.
  const DeviceIdentity second{"https://b.example:8443", std::nullopt, false, "a2V5Mg"};
  ASSERT_TRUE(store.saveIdentity(first));
  ASSERT_TRUE(store.saveIdentity(second));
  EXPECT_EQ(store.loadIdentities(), (std::map<std::string, DeviceIdentity>{{first.server, first}, {second.server, second}}));
  EXPECT_EQ(store.storedIdentity("https://a.example"), first);
  // Addresses are compared as exact text: a slash at the end makes it another server, for which
  // nothing is stored.
  EXPECT_FALSE(store.storedIdentity("https://a.example/"));
  const std::string file = fileText(privateFolder / "devices");
  // Both keys begin with "a2V5", so this one search would find either of them in the file.
  EXPECT_EQ(file.find("a2V5"), std::string::npos);
  EXPECT_EQ(secrets.get("devices", "https://b.example:8443", "key"), "a2V5Mg");

  // A replacement for the same server keeps only its new key.
  const DeviceIdentity replaced{"https://a.example", std::nullopt, false, "bmV3"};
  ASSERT_TRUE(store.saveIdentity(replaced));
  EXPECT_EQ(store.storedIdentity("https://a.example"), replaced);
  EXPECT_EQ(secrets.get("devices", "https://a.example", "key"), "bmV3");
}

TEST_F(SharedStoreTest, AnIdentityStillCarryingItsKeyMovesItAtTheNextSave) {
  // Written by hand to get a list with the key still inside an entry. Reading accepts it there.
  writeText(privateFolder / "devices",
            R"({"https://a.example":{"server":"https://a.example","uuid":"d","enclave":false,"key":"a2V5"}})");
  const auto identity = store.storedIdentity("https://a.example");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->key, "a2V5");
  // The save is for another server, yet it moves the first one's key as well, because the whole
  // list is written anew without keys.
  ASSERT_TRUE(store.saveIdentity(DeviceIdentity{"https://b.example", std::nullopt, false, "b3RoZXI"}));
  EXPECT_EQ(fileText(privateFolder / "devices").find("a2V5"), std::string::npos);
  EXPECT_EQ(store.storedIdentity("https://a.example"), identity);
}

TEST_F(SharedStoreTest, AnIdentityWhoseKeyIsMissingOrUnreadable) {
  ASSERT_TRUE(store.saveIdentity(DeviceIdentity{"https://a.example", "d", false, "a2V5"}));
  ASSERT_TRUE(store.saveIdentity(DeviceIdentity{"https://b.example", "e", false, "b3RoZXI"}));

  // A missing key and an unreadable one have different results. Missing: the identity reads as
  // absent, so the caller may make a new one. Unreadable: asking for it throws, because a new
  // identity would take the place of a key that may still be recovered. The full listing throws in
  // neither case and just leaves the identity out.
  secrets.remove("devices", "https://a.example");
  EXPECT_FALSE(store.storedIdentity("https://a.example"));  // as for a server never used
  EXPECT_EQ(store.loadIdentities().size(), 1u);

  for (const auto& entry : fs::directory_iterator(secrets.folder())) writeText(entry.path(), "{");
  EXPECT_THROW(store.storedIdentity("https://b.example"), SecretStoreError);
  EXPECT_TRUE(store.loadIdentities().empty());
}

TEST_F(SharedStoreTest, ADamagedDevicesFileIsKeptAside) {
  ASSERT_TRUE(store.saveIdentity(DeviceIdentity{"https://a.example", "d", false, "a2V5"}));
  writeText(privateFolder / "devices", "not json");
  EXPECT_TRUE(store.loadIdentities().empty());
  const DeviceIdentity b{"https://b.example", "e", false, "b3RoZXI"};
  // Saving the second identity writes a new list. The first is not in the damaged file's successor
  // by itself; its key, still in the secret store, brings it back, without the device id "d" that
  // only the list held.
  ASSERT_TRUE(store.saveIdentity(b));
  EXPECT_EQ(secrets.get("devices", "https://a.example", "key"), "a2V5");
  // Listed again from its key, to be registered afresh.
  const DeviceIdentity a{"https://a.example", std::nullopt, false, "a2V5"};
  EXPECT_EQ(store.loadIdentities(), (std::map<std::string, DeviceIdentity>{{a.server, a}, {b.server, b}}));
}

// A devices list that does not decode is kept aside and told; every identity whose key is still stored comes back
// from that key, without its device id (so it is registered again, and the same key gets the same id), and the key
// is never replaced. A server never used still has none, and a key that cannot be read is an error, not a new key.
TEST_F(SharedStoreTest, AnIdentityComesBackFromItsStoredKeyWhileTheListIsDamaged) {
  const DeviceIdentity a{"https://a.example", "d", false, "a2V5"};
  const DeviceIdentity b{"https://b.example", "e", false, "b3RoZXI"};
  const fs::path devices = privateFolder / "devices";
  ASSERT_TRUE(store.saveIdentity(a));
  ASSERT_TRUE(store.saveIdentity(b));
  // Variants of damage made from the bytes of a good list, plus one that is valid JSON with an
  // entry of the wrong type. All must lead to the same behaviour.
  std::vector<test::DamagedList> kinds = test::damagedObjectLists(fileText(devices));
  kinds.push_back({"an entry that is no identity", R"({"https://a.example":5})"});
  // Takes its argument by value, so the caller's identity keeps its device id and can still be
  // compared in full later.
  const auto unregistered = [](DeviceIdentity identity) {
    identity.uuid.reset();
    return identity;
  };

  for (const auto& damage : kinds) {
    SCOPED_TRACE(damage.kind);
    fs::remove_all(container);
    SharedStore fresh{folder.path(), "test.group"};  // nothing remembered of an earlier round
    ASSERT_TRUE(fresh.saveIdentity(a));
    ASSERT_TRUE(fresh.saveIdentity(b));
    // Reads the good list first, so the store has something in memory when the file is damaged.
    // The checks below then also show that a remembered list is not served in place of the damaged
    // file.
    ASSERT_EQ(fresh.storedIdentity(a.server), a);  // the list read whole is remembered
    std::map<std::string, std::string> keys;
    for (const auto& entry : fs::directory_iterator(secrets.folder())) keys[entry.path().string()] = fileText(entry.path());
    ASSERT_EQ(keys.size(), 2u);
    writeText(devices, damage.bytes);

    EXPECT_EQ(fresh.storedIdentity(a.server), unregistered(a));
    EXPECT_EQ(fresh.storedIdentity(b.server), unregistered(b));
    // No key is stored for this server, so it must read as absent and not as an error, although
    // the list is damaged.
    EXPECT_EQ(fresh.storedIdentity("https://c.example"), std::nullopt);
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(privateFolder))
      if (entry.path().filename().string().starts_with("devices.damaged-")) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fileText(copies[0]), damage.bytes);
    const std::string fault = fresh.identitiesFault();
    EXPECT_TRUE(fault.starts_with(devices.string() + ": it did not decode and was moved to " + copies[0].string()))
        << fault;

    // Registered again under the same key: listed once more, the other key still waiting in the secret store.
    ASSERT_TRUE(fresh.saveIdentity(a));
    EXPECT_EQ(fresh.storedIdentity(a.server), a);
    EXPECT_EQ(fresh.storedIdentity(b.server), unregistered(b));
    EXPECT_EQ(fresh.identitiesFault(), fault);  // told until the copy is dealt with
    std::map<std::string, std::string> keysNow;
    for (const auto& entry : fs::directory_iterator(secrets.folder())) keysNow[entry.path().string()] = fileText(entry.path());
    EXPECT_EQ(keysNow, keys);

    const fs::path keyB = secrets.folder() / "devices.https:%2F%2Fb%2Eexample.key";
    ASSERT_TRUE(keys.contains(keyB.string()));
    // A folder now stands in place of the second key. An empty result would tell the caller to
    // create an identity and overwrite the key, so an exception is required.
    fs::remove(keyB);
    fs::create_directory(keyB);
    EXPECT_THROW(fresh.storedIdentity(b.server), SecretStoreError);
  }
}

// A devices list deleted, or lacking an entry, while the secret store still holds the keys of two servers: the
// first registration afterwards lists the other server's identity again from its key (without its device id, so it
// is registered afresh), and neither key is replaced or removed.
TEST_F(SharedStoreTest, ASaveKeepsTheStoredKeysOfIdentitiesTheListLacks) {
  const DeviceIdentity a{"https://a.example", "d", false, "a2V5"};
  const DeviceIdentity b{"https://b.example", "e", false, "b3RoZXI"};
  const fs::path devices = privateFolder / "devices";
  const auto unregistered = [](DeviceIdentity identity) {
    identity.uuid.reset();
    return identity;
  };
  const auto keyFiles = [&] {
    std::map<std::string, std::string> texts;
    for (const auto& entry : fs::directory_iterator(secrets.folder())) texts[entry.path().string()] = fileText(entry.path());
    return texts;
  };
  // Both losses leave valid files or none at all, so nothing about them looks damaged. What the
  // list lacks can be noticed only by comparing it with the keys in the secret store.
  const std::vector<std::pair<std::string, std::function<void()>>> losses = {
      {"the list deleted", [&] { fs::remove(devices); }},
      {"the list lacking an entry", [&] {
         Json listed = json::parse(fileText(devices));
         listed.erase(b.server);
         writeText(devices, json::dump(listed));
       }}};

  for (const auto& [loss, lose] : losses) {
    SCOPED_TRACE(loss);
    fs::remove_all(container);
    SharedStore fresh{folder.path(), "test.group"};
    ASSERT_TRUE(fresh.saveIdentity(a));
    ASSERT_TRUE(fresh.saveIdentity(b));
    const std::map<std::string, std::string> keys = keyFiles();
    ASSERT_EQ(keys.size(), 2u);
    lose();
    // Even before a save the missing identity is given from its key. Its device id was held by the
    // list alone and is gone.
    ASSERT_EQ(fresh.storedIdentity(b.server), unregistered(b));

    // The critical step: by the rule for boards, a save removes the keys of records the list does
    // not name. For identities it has to list them again instead, so the key files stay the same
    // byte for byte.
    ASSERT_TRUE(fresh.saveIdentity(a));  // the first server's registration saved
    EXPECT_EQ(keyFiles(), keys);
    EXPECT_EQ(fresh.storedIdentity(a.server), a);
    EXPECT_EQ(fresh.storedIdentity(b.server), unregistered(b));
    // Reads what the save left on disk, without the help of anything the first store has in
    // memory.
    const SharedStore later{folder.path(), "test.group"};  // nothing remembered
    EXPECT_EQ(later.loadIdentities(),
              (std::map<std::string, DeviceIdentity>{{a.server, a}, {b.server, unregistered(b)}}));
    EXPECT_EQ(later.identitiesFault(), "");  // nothing was kept aside
  }
}

// The typed records of other files through the same rules.

TEST_F(SharedStoreTest, BoardConfigsKeepTheirKeysInTheSecretStore) {
  BoardConfig config;
  config.name = "Team";
  config.author = "Ann";
  config.symk = "c3ltaw";
  config.boardKey = "Ym9hcmQ";
  // A board without keys stands next to one with keys: it must load back equal and may not turn
  // the load into a failure merely because the secret store has nothing for it.
  BoardConfig keyless;
  keyless.name = "Keyless";
  ASSERT_TRUE(store.saveList(secretfields::boards(), std::vector<BoardConfig>{config, keyless}));
  EXPECT_EQ(fileText(privateFolder / "boards").find("c3ltaw"), std::string::npos);
  EXPECT_EQ(secrets.get("boards", config.id.text(), "symk"), "c3ltaw");
  const auto loaded = store.loadList<BoardConfig>(secretfields::boards());
  EXPECT_FALSE(loaded.failed);
  EXPECT_EQ(loaded.records, (std::vector<BoardConfig>{config, keyless}));
}

TEST_F(SharedStoreTest, ContentIsEmptyWhenMissingOrUndecodable) {
  const Uuid id = *Uuid::parse(boardA);
  // Missing content and content that does not decode both read as the default value; the caller
  // gets no error for either. The cases below write the file directly to reach the second.
  EXPECT_EQ(store.loadContent(id), BoardContent{});
  BoardContent content;
  content.etag = "\"v7\"";
  content.settings = SettingsRecord{"s", "Team", {"\U0001F44D"}, 1000};
  ASSERT_TRUE(store.saveContent(content, id));
  EXPECT_TRUE(fs::exists(privateFolder / ("content." + boardA)));
  EXPECT_EQ(store.loadContent(id), content);
  // What follows a NUL byte is no less a part of the text.
  const std::string saved = fileText(privateFolder / ("content." + boardA));
  writeText(privateFolder / ("content." + boardA), saved + std::string(1, '\0') + "{}");
  EXPECT_EQ(store.loadContent(id), BoardContent{});
  // White space after the document is accepted, so the result depends on what follows the text,
  // not on the file having grown.
  writeText(privateFolder / ("content." + boardA), saved + " \n");
  EXPECT_EQ(store.loadContent(id), content);
  // Well-formed JSON whose "notes" is a number: the wrong type empties the whole content instead
  // of skipping that one field.
  writeText(privateFolder / ("content." + boardA), "{\"notes\":7}");
  EXPECT_EQ(store.loadContent(id), BoardContent{});
}

// Content, identities and servers read whole are kept in memory until their file is another version. Each change
// below comes after the reader has kept the old value, and keeps the size of the file, as another process (the
// widget) or another store on the same container could make it.
TEST_F(SharedStoreTest, KeptContentIsReadAgainAfterAnyChangeOfItsFile) {
  const Uuid id = *Uuid::parse(boardA);
  const fs::path file = privateFolder / ("content." + boardA);
  SharedStore other{folder.path(), "test.group"};
  // Contents for different single-digit numbers dump to the same length: the tag, the note's text
  // and its time (1000 + n) each change one digit. A number of two digits would change the size
  // and give the change away.
  const auto tagged = [](int n) {
    BoardContent content;
    content.etag = "\"v" + std::to_string(n) + "\"";
    NoteRecord note;
    note.name = "Ann";
    note.t = "Note " + std::to_string(n);
    note.a = 1000 + n;
    note.id = "id";
    content.notes.emplace("slot", note);
    return content;
  };
  struct Change {
    const char* what;
    std::function<void(const BoardContent&)> apply;
  };
  const std::vector<Change> changes{
      {"saved by another store", [&](const BoardContent& next) { ASSERT_TRUE(other.saveContent(next, id)); }},
      {"overwritten in place", [&](const BoardContent& next) { overwriteInPlace(file, json::dump(next.toJson())); }},
      {"saved by this store", [&](const BoardContent& next) { ASSERT_TRUE(store.saveContent(next, id)); }},
  };
  int n = 1;
  for (const auto& change : changes) {
    // Each round uses up two numbers, so three rounds take 1 to 6 and no value can be mistaken for
    // one left over from an earlier round.
    const BoardContent before = tagged(n++), after = tagged(n++);
    ASSERT_TRUE(other.saveContent(before, id));
    // Needed because the store keeps only what it read from a settled file. Without the wait the
    // next reads might keep nothing, and the test would pass without trying what it is meant to
    // try. The value is then read twice, once to be kept and once with it in memory.
    waitUntilSettled(file);
    ASSERT_EQ(store.loadContent(id), before) << change.what;
    ASSERT_EQ(store.loadContent(id), before) << change.what;
    change.apply(after);
    // Confirms that the change kept the file's size, so the size alone cannot have told the store
    // that its kept value was out of date.
    EXPECT_EQ(fs::file_size(file), json::dump(before.toJson()).size()) << change.what;
    EXPECT_EQ(store.loadContent(id), after) << change.what;
  }

  // Gone, or no longer decodable: empty, as without anything kept.
  waitUntilSettled(file);
  ASSERT_NE(store.loadContent(id), BoardContent{});
  fs::remove(file);
  EXPECT_EQ(store.loadContent(id), BoardContent{});
  ASSERT_TRUE(other.saveContent(tagged(9), id));
  waitUntilSettled(file);
  ASSERT_EQ(store.loadContent(id), tagged(9));
  std::string broken = json::dump(tagged(9).toJson());
  // Replaces the opening brace, which makes the text invalid at the same length. The kept content
  // must not be given for a file that no longer decodes.
  broken.front() = '[';
  overwriteInPlace(file, broken);
  EXPECT_EQ(store.loadContent(id), BoardContent{});
  store.forgetBoardData(id);
  EXPECT_EQ(store.loadContent(id), BoardContent{});
}

TEST_F(SharedStoreTest, KeptIdentitiesAndServersAreReadAgainAfterAnotherStoreWritesThem) {
  SharedStore other{folder.path(), "test.group"};
  const std::string address = "https://board.example";
  DeviceIdentity identity = DeviceIdentity::create(address);
  identity.uuid = "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f";
  ASSERT_TRUE(store.saveIdentity(identity));
  waitUntilSettled(privateFolder / "devices");
  ASSERT_EQ(store.storedIdentity(address), identity);
  EXPECT_FALSE(store.storedIdentity(address + "/"));

  // The new device id has the same length as the old one, so the list changes while its size does
  // not.
  DeviceIdentity renamed = identity;
  renamed.uuid = "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e10";
  ASSERT_TRUE(other.saveIdentity(renamed));
  EXPECT_EQ(store.storedIdentity(address), renamed);
  // Waits and reads again, so that the store keeps the renamed identity before the next change by
  // the other store; otherwise that change would not meet a kept value.
  waitUntilSettled(privateFolder / "devices");
  ASSERT_EQ(store.storedIdentity(address), renamed);
  const DeviceIdentity replaced = DeviceIdentity::create(address);
  ASSERT_TRUE(other.saveIdentity(replaced));
  EXPECT_EQ(store.storedIdentity(address), replaced);

  // Names and addresses are of equal length, so the two server lists have the same size. The
  // servers are kept in the defaults, which is why the wait below is for the file that fileOf
  // names.
  const ServerConfig first{Uuid::random(), "First", "https://first.example"};
  const ServerConfig second{Uuid::random(), "Other", "https://other.example"};
  ASSERT_TRUE(store.saveServers({first}));
  waitUntilSettled(store.sharedDefaults().fileOf("servers"));
  ASSERT_EQ(store.loadServers(), std::vector<ServerConfig>{first});
  ASSERT_TRUE(other.saveServers({second}));
  EXPECT_EQ(store.loadServers(), std::vector<ServerConfig>{second});
}

TEST(SharedStoreDataHome, FollowsXdgDataHomeWhenItIsAnAbsolutePath) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  // Copied at once, because the pointer from getenv may no longer hold the old text after setenv.
  // The variable belongs to the whole process, so it is put back at the end; if it was not set
  // before, it stays unset.
  const std::string saved = savedXdg ? savedXdg : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(SharedStore::defaultDataHome(), fs::path("/data/home"));
  ::setenv("XDG_DATA_HOME", "relative/home", 1);
  // A relative path is ignored as if the variable were not set, and the folder below the home is
  // used. Without HOME that base is the root folder, matching the fallback above.
  EXPECT_EQ(SharedStore::defaultDataHome(), fs::path(home) / ".local" / "share");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(SharedStore::defaultDataHome(), fs::path(home) / ".local" / "share");
  if (savedXdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(SharedStoreTest, AServerListThatDoesNotDecodeIsKeptAsideBeforeTheNextSave) {
  // Put directly into the defaults, since saveServers would write only a list that decodes. The
  // text is cut off after its first key.
  store.sharedDefaults().setData("servers", bytesOf("[{\"id\":"));
  // It is the read that moves the damaged list aside, so the copy exists before any save. The save
  // after it then writes a new list and leaves the copy as it is.
  EXPECT_TRUE(store.loadServers().empty());
  EXPECT_TRUE(store.sharedDefaults().hasMovedAsideCopy("servers"));
  ASSERT_TRUE(store.saveServers({ServerConfig{Uuid::random(), "x", "https://x.example"}}));
  EXPECT_EQ(store.loadServers().size(), 1u);
  EXPECT_TRUE(store.sharedDefaults().hasMovedAsideCopy("servers"));  // the user's old list is still there
}
