// A store started on a container that cannot be read whole loses nothing: it drops, retires, moves, rewrites or
// deletes nothing, and once the container is put right every board is back with its keys, its content and its
// open invites.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/CryptoPrimitives.h"
#include "sync/BoardAPI.h"
#include "support/BoardModelTestSeam.h"
#include "support/DamagedLists.h"
#include "support/ServerProcess.h"
#include "support/TestBoards.h"
#include "support/TextFiles.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;
using vosperine::test::ServerProcess;
namespace fs = std::filesystem;

using vosperine::test::fileText;
using vosperine::test::writeText;

namespace {

std::string hashOf(const std::string& text) { return lowercaseHex(sha256(bytesOf(text))); }

// Every file and folder of the device's container and defaults, by path, with its mode and its content's hash.
std::map<std::string, std::string> listing(const Device& device) {
  std::map<std::string, std::string> out;
  for (const std::string top : {"test.group", "test.group.defaults"}) {
    for (const auto& entry : fs::recursive_directory_iterator(device.folder.path() / top)) {
      const auto status = entry.symlink_status();
      std::ostringstream what;
      what << std::oct << static_cast<unsigned>(status.permissions()) << ' ';
      if (fs::is_symlink(status)) what << "link " << fs::read_symlink(entry.path());
      else if (fs::is_directory(status)) what << "folder";
      else what << hashOf(fileText(entry.path()));
      out[fs::relative(entry.path(), device.folder.path()).string()] = what.str();
    }
  }
  return out;
}

bool isRoot() { return ::geteuid() == 0; }

// Breaking a file or folder so that it cannot be read, and putting it right. Mode 000 does not stop root: there a
// file gives way to a folder (EISDIR) and a folder to a link to itself (ELOOP), the original waiting outside the
// container.
struct Breakage {
  fs::path path, kept;

  void unreadable() {
    if (!isRoot()) {
      fs::permissions(path, fs::perms::none);
      return;
    }
    const bool folder = fs::is_directory(path);
    fs::rename(path, kept);
    if (folder) fs::create_directory_symlink(path.filename(), path);
    else fs::create_directory(path);
  }
  void fileInstead() {
    fs::rename(path, kept);
    writeText(path, "not a folder");
  }
  void repair() {
    if (!fs::exists(kept)) {
      fs::permissions(path, fs::is_directory(path) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
      return;
    }
    fs::remove(path);  // not remove_all: anything the store put in its place makes this fail
    fs::rename(kept, path);
  }
};

struct Expected {
  BoardConfig board;
  BoardContent content;
  std::string invite;  // the id of the board's open invite
};

// Leaves a local socket's file at the path, as a program that bound a socket there would.
void bindSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// Two boards with a note and an open invite each, made through the store against the real server, then the store
// closed.
std::vector<Expected> twoBoardsWithNotes(Device& device, const std::string& serverURL) {
  const ServerConfig server = test::customServer(*device.store, serverURL);
  std::vector<Expected> out;
  for (const std::string name : {"Team", "Family"}) {
    std::optional<Result<BoardConfig>> created;
    device.model->createBoard(name, defaultReactions(), server, "Ann", [&](Result<BoardConfig> r) { created = r; });
    if (!device.until([&] { return created.has_value(); })) return {};
    EXPECT_TRUE(created->ok()) << created->errorDescription();
    if (!created->ok()) return {};
    const Uuid id = created->value().id;
    std::optional<std::optional<std::string>> posted;
    device.model->post("Hello from " + name, id, [&](std::optional<std::string> error) { posted = error; });
    if (!device.until([&] { return posted.has_value(); })) return {};
    EXPECT_EQ(*posted, std::nullopt);
    // The server approves a new board at once, and the store asks for that at once; its watcher then fetches it.
    if (!device.until([&] {
          return device.model->state(id).status == WatchStatus::live() && !device.model->isCheckingIn();
        }))
      return {};
    // The watcher's first fetch may have come before the post reached the server, and a later poll then keeps the
    // server's newer tag: the content is taken once the watcher has the server's latest.
    const auto latest = BoardAPI::fetchBoard(*device.store, *device.model->board(id), std::nullopt, 8);
    if (!latest || !device.until([&] { return device.model->state(id).content.etag == latest->etag; })) return {};
    std::optional<Result<std::string>> invited;
    device.model->createInvite(id, [&](Result<std::string> r) { invited = r; });
    if (!device.until([&] { return invited.has_value(); })) return {};
    EXPECT_TRUE(invited->ok()) << invited->errorDescription();
    out.push_back({*device.model->board(id), device.model->state(id).content, device.model->openInvites.get().back().invite});
    EXPECT_EQ(out.back().content.notes.size(), 1u);
  }
  // The empty list of joins that a check-in pass leaves behind; each pass writes it again.
  EXPECT_TRUE(device.store->saveJoins({}));
  device.model.reset();
  return out;
}

std::vector<std::string> openInviteIDs(const BoardModel& model) {
  std::vector<std::string> ids;
  for (const auto& invite : model.openInvites.get()) ids.push_back(invite.invite);
  return ids;
}

fs::path secretEntryOf(const Device& device, const Uuid& board) {
  for (const auto& entry : fs::directory_iterator(device.store->secretStore().folder()))
    if (entry.path().filename().string().find(board.text()) != std::string::npos) return entry.path();
  ADD_FAILURE() << "no key entry of " << board.text();
  return {};
}

}  // namespace

TEST(BrokenContainer, AStoreOnAnUnreadableContainerLosesNothing) {
  ServerProcess server({"--auto-approve"});

  struct Case {
    std::string name;
    // The damage to do, on a container holding the boards; each breakage made is added to the list.
    std::function<void(Device&, const std::vector<Expected>&, std::vector<Breakage>&)> damage;
    bool boardsListed;  // the store still lists the boards (their records are readable, some keys are not)
    bool keptAside;     // the boards file was read whole but is garbage: it alone is moved aside
    // What the store tells the user it could not read: this path, then ": " and the reason.
    std::function<fs::path(Device&, const std::vector<Breakage>&)> faultAt;
  };
  std::string garbage;  // what a case wrote over the boards file
  const auto secretsFolder = [](Device& d, const std::vector<Breakage>& = {}) {
    return d.store->secretStore().folder();
  };
  const auto boardsFile = [](Device& d, const std::vector<Breakage>& = {}) {
    return d.folder.path() / "test.group" / "private" / "boards";
  };
  // The first board's key that was made unreadable.
  const auto firstBroken = [](Device&, const std::vector<Breakage>& all) { return all.at(0).path; };
  const auto keptPlace = [](Device& d, const std::vector<Breakage>& all) {
    return d.folder.path() / ("kept-" + std::to_string(all.size()));
  };
  const std::vector<Case> cases{
      {"the keys' folder replaced by a file",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{secretsFolder(d), keptPlace(d, all)});
         all.back().fileInstead();
       },
       true, false, secretsFolder},
      {"the keys' folder unreadable",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{secretsFolder(d), keptPlace(d, all)});
         all.back().unreadable();
       },
       true, false, secretsFolder},
      {"a key of each board unreadable",
       [&](Device& d, const std::vector<Expected>& boards, std::vector<Breakage>& all) {
         for (const auto& e : boards) {
           all.push_back(Breakage{secretEntryOf(d, e.board.id), keptPlace(d, all)});
           all.back().unreadable();
         }
       },
       true, false, firstBroken},
      {"the boards file unreadable",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d), keptPlace(d, all)});
         all.back().unreadable();
       },
       false, false, boardsFile},
      {"the boards file's folder replaced by a file",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d).parent_path(), keptPlace(d, all)});
         all.back().fileInstead();
       },
       false, false, boardsFile},
      {"the boards file's folder unreadable",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d).parent_path(), keptPlace(d, all)});
         all.back().unreadable();
       },
       false, false, boardsFile},
      {"a folder in place of the boards file",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d), keptPlace(d, all)});
         fs::rename(all.back().path, all.back().kept);
         fs::create_directory(all.back().path);
       },
       false, false, boardsFile},
      {"a FIFO in place of the boards file",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d), keptPlace(d, all)});
         fs::rename(all.back().path, all.back().kept);
         ASSERT_EQ(::mkfifo(all.back().path.c_str(), 0600), 0);
       },
       false, false, boardsFile},
      {"a socket in place of the boards file",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d), keptPlace(d, all)});
         fs::rename(all.back().path, all.back().kept);
         bindSocket(all.back().path);
       },
       false, false, boardsFile},
      {"the boards file garbage",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d), keptPlace(d, all)});
         auto& b = all.back();
         fs::copy_file(b.path, b.kept);
         garbage = "[{\"id\":";
         writeText(b.path, garbage);
       },
       false, true, boardsFile},
      {"the boards file cut short",
       [&](Device& d, const std::vector<Expected>&, std::vector<Breakage>& all) {
         all.push_back(Breakage{boardsFile(d), keptPlace(d, all)});
         auto& b = all.back();
         fs::copy_file(b.path, b.kept);
         const std::string whole = fileText(b.path);
         garbage = whole.substr(0, whole.size() / 2);
         writeText(b.path, garbage);
       },
       false, true, boardsFile},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    const std::vector<Expected> expected = twoBoardsWithNotes(device, server.baseURL());
    ASSERT_EQ(expected.size(), 2u);
    const auto before = listing(device);

    std::vector<Breakage> breakages;
    c.damage(device, expected, breakages);
    device.open();
    // The user is told what could not be read, where and why.
    const std::string faultPrefix =
        "The container could not be read: " + c.faultAt(device, breakages).string() + ": ";
    EXPECT_TRUE(device.model->readFault().starts_with(faultPrefix)) << device.model->readFault();
    EXPECT_GT(device.model->readFault().size(), faultPrefix.size());
    EXPECT_EQ(device.model->statusLine(expected[0].board.id), device.model->readFault());
    device.model->start();
    EXPECT_TRUE(device.until([&] { return !device.model->isCheckingIn(); }));  // the whole pass has run on it
    EXPECT_EQ(device.model->retiredBoards(), 0);
    EXPECT_EQ(device.model->boards.get().size(), c.boardsListed ? 2u : 0u);
    // Invites to boards it cannot see are neither offered nor dropped.
    EXPECT_EQ(device.model->openInvites.get().size(), c.boardsListed ? 2u : 0u);
    EXPECT_EQ(device.model->needsInvitePolling(), c.boardsListed);
    if (c.keptAside) {
      const std::string fault = device.model->readFault();
      EXPECT_NE(fault.find("was moved to " + boardsFile(device).string() + ".damaged-"), std::string::npos) << fault;
      // Started again before the rescue: the list is gone, but what is kept aside is still told, the same way.
      device.open();
      EXPECT_TRUE(device.model->boards.get().empty());
      EXPECT_EQ(device.model->readFault(), fault);
      device.model->start();
      EXPECT_TRUE(device.until([&] { return !device.model->isCheckingIn(); }));
    }
    device.model.reset();

    for (auto& breakage : breakages) {
      if (c.keptAside) {
        fs::rename(breakage.kept, breakage.path);  // the rescue by hand
        fs::permissions(breakage.path, fs::perms::owner_read | fs::perms::owner_write);
      } else {
        breakage.repair();
      }
    }
    auto after = listing(device);
    if (c.keptAside) {
      // The garbage, and only it, waits beside the list for a rescue; with the list mended the user removes it.
      int aside = 0;
      for (auto it = after.begin(); it != after.end();) {
        if (it->first.starts_with("test.group/private/boards.damaged-")) {
          EXPECT_EQ(it->second, "600 " + hashOf(garbage));
          ++aside;
          fs::remove(device.folder.path() / it->first);
          it = after.erase(it);
        } else {
          ++it;
        }
      }
      EXPECT_EQ(aside, 1);
    }
    EXPECT_EQ(after, before);

    device.open();
    EXPECT_EQ(device.model->readFault(), "");
    ASSERT_EQ(device.model->boards.get().size(), expected.size());
    for (const auto& e : expected) {
      const auto board = device.model->board(e.board.id);
      ASSERT_TRUE(board);
      EXPECT_EQ(*board, e.board);
      EXPECT_TRUE(board->boardKeys());
      EXPECT_EQ(device.model->state(e.board.id).content, e.content);
    }
    EXPECT_EQ(openInviteIDs(*device.model), (std::vector<std::string>{expected[0].invite, expected[1].invite}));
    // The keys are the real ones: the server approves both boards and their watchers go live.
    device.model->start();
    EXPECT_TRUE(device.until([&] {
      for (const auto& e : expected)
        if (device.model->state(e.board.id).status != WatchStatus::live()) return false;
      return true;
    }));
  }
}

// A board list that did not decode is moved aside. A board made meanwhile starts a new list, but that list is not the
// whole story: across restarts the fault names the copy, and nothing of the boards in it (content, snapshot, keys,
// open invites) is cleared, until the user puts the mended list back (or removes the copy).
TEST(BrokenContainer, ABoardMadeBesideADamagedListLeavesTheOldBoardsWhole) {
  ServerProcess server({"--auto-approve"});
  Device device;
  const std::vector<Expected> old = twoBoardsWithNotes(device, server.baseURL());
  ASSERT_EQ(old.size(), 2u);
  const fs::path privateFolder = device.folder.path() / "test.group" / "private";
  const fs::path boards = privateFolder / "boards";
  const fs::path mended = device.folder.path() / "boards-mended";
  fs::copy_file(boards, mended);
  writeText(boards, "[{\"id\":");
  const auto oldData = [&] {
    std::vector<fs::path> files;
    for (const auto& e : old) {
      files.push_back(privateFolder / ("content." + e.board.id.text()));
      files.push_back(privateFolder / ("snapshot." + e.board.id.text()));
      files.push_back(secretEntryOf(device, e.board.id));
    }
    return files;
  };
  const std::vector<fs::path> kept = oldData();
  const std::string invites = fileText(privateFolder / "invites");

  device.open();
  const std::string fault = device.model->readFault();
  fs::path copy;
  for (const auto& entry : fs::directory_iterator(privateFolder))
    if (entry.path().filename().string().starts_with("boards.damaged-")) copy = entry.path();
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(fault, "The container could not be read: " + boards.string() + ": it did not decode and was moved to " +
                       copy.string() +
                       "; what the copy holds is not shown, and nothing of it is deleted, until the copy is mended "
                       "and put back, or removed");

  const ServerConfig config = test::customServer(*device.store, server.baseURL());
  std::optional<Result<BoardConfig>> created;
  device.model->createBoard("Third", defaultReactions(), config, "Ann", [&](Result<BoardConfig> r) { created = r; });
  ASSERT_TRUE(device.until([&] { return created.has_value(); }));
  ASSERT_TRUE(created->ok()) << created->errorDescription();
  const Uuid third = created->value().id;
  device.model->start();
  EXPECT_TRUE(device.until([&] { return !device.model->isCheckingIn(); }));
  device.saved();

  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    device.open();
    ASSERT_EQ(device.model->boards.get().size(), 1u);
    EXPECT_EQ(device.model->boards.get()[0].id, third);
    EXPECT_EQ(device.model->readFault(), fault);
    EXPECT_EQ(device.model->statusLine(third), fault);
    EXPECT_TRUE(device.model->openInvites.get().empty());
    device.model->start();
    EXPECT_TRUE(device.until([&] { return !device.model->isCheckingIn(); }));
    device.saved();
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fileText(privateFolder / "invites"), invites);
  }
  device.model.reset();

  // The user puts the mended list back in place of the new one and the copy: every old board is back whole.
  fs::rename(mended, boards);
  fs::remove(copy);
  device.open();
  EXPECT_EQ(device.model->readFault(), "");
  ASSERT_EQ(device.model->boards.get().size(), 2u);
  for (const auto& e : old) {
    const auto board = device.model->board(e.board.id);
    ASSERT_TRUE(board);
    EXPECT_EQ(*board, e.board);
    EXPECT_TRUE(board->boardKeys());
    EXPECT_EQ(device.model->state(e.board.id).content, e.content);
  }
  EXPECT_EQ(openInviteIDs(*device.model), (std::vector<std::string>{old[0].invite, old[1].invite}));
}

// A device list that does not decode is moved aside and told at every start as the board list is, but this device
// stays the same device: its key is never replaced, it is registered again under that key (the server gives the same
// id back), so its boards stay available and the check-in keeps its open invites.
TEST(BrokenContainer, ADamagedDeviceListKeepsThisDevice) {
  ServerProcess server({"--auto-approve"});
  const std::string base = ServerConfig{{}, "", server.baseURL()}.baseURL();
  const std::size_t kinds = test::damagedObjectLists("").size();
  for (std::size_t kind = 0; kind < kinds; ++kind) {
    Device device;
    const std::vector<Expected> expected = twoBoardsWithNotes(device, server.baseURL());
    ASSERT_EQ(expected.size(), 2u);
    const fs::path privateFolder = device.folder.path() / "test.group" / "private";
    const fs::path devices = privateFolder / "devices";
    fs::path keyFile;
    for (const auto& entry : fs::directory_iterator(device.store->secretStore().folder()))
      if (entry.path().filename().string().starts_with("devices.")) keyFile = entry.path();
    ASSERT_FALSE(keyFile.empty());
    const std::string key = hashOf(fileText(keyFile));  // compared by hash: no key in the output
    const std::optional<std::string> id = device.store->storedIdentity(base).value().uuid;
    ASSERT_TRUE(id);
    const std::string invites = hashOf(fileText(privateFolder / "invites"));
    const test::DamagedList damage = test::damagedObjectLists(fileText(devices)).at(kind);
    SCOPED_TRACE(damage.kind);
    writeText(devices, damage.bytes);

    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      device.open();
      std::vector<fs::path> copies;
      for (const auto& entry : fs::directory_iterator(privateFolder))
        if (entry.path().filename().string().starts_with("devices.damaged-")) copies.push_back(entry.path());
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(fileText(copies[0]), damage.bytes);
      EXPECT_EQ(device.model->readFault(),
                "The container could not be read: " + devices.string() + ": it did not decode and was moved to " +
                    copies[0].string() +
                    "; what the copy holds is not shown, and nothing of it is deleted, until the copy is mended "
                    "and put back, or removed");
      EXPECT_EQ(device.model->statusLine(expected[0].board.id), device.model->readFault());
      ASSERT_EQ(device.model->boards.get().size(), 2u);

      device.model->start();
      EXPECT_TRUE(device.until([&] { return !device.model->isCheckingIn(); }));
      EXPECT_TRUE(device.until([&] {
        for (const auto& e : expected)
          if (device.model->state(e.board.id).status != WatchStatus::live()) return false;
        return true;
      })) << device.model->state(expected[0].board.id).status.message;
      for (const auto& e : expected) EXPECT_EQ(device.model->state(e.board.id).content.notes, e.content.notes);
      EXPECT_EQ(openInviteIDs(*device.model), (std::vector<std::string>{expected[0].invite, expected[1].invite}));
      device.saved();
      EXPECT_EQ(hashOf(fileText(privateFolder / "invites")), invites);
      EXPECT_EQ(hashOf(fileText(keyFile)), key);
      EXPECT_EQ(device.store->storedIdentity(base).value().uuid, id);
    }
  }
}
