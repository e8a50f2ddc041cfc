#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/ProcessSignals.h"
#include "support/FileModesApply.h"
#include "support/TemporaryFolder.h"

using namespace vosperine;
using namespace vosperine::platform;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const char* statusName(FileRead::Status status) {
  switch (status) {
    case FileRead::Status::found: return "found";
    case FileRead::Status::absent: return "absent";
    case FileRead::Status::failed: return "failed";
    case FileRead::Status::damaged: return "damaged";
  }
  return "?";
}

class FilesTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
  fs::path root = folder.path();
};

}  // namespace

// Only a missing file is absent: whatever else stands in the way may hide the file, and a caller that took it for
// absent would replace or forget what it holds.
TEST_F(FilesTest, OnlyAMissingFileIsAbsent) {
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    FileRead::Status expected;
  };
  const std::vector<Case> cases{
      {"a file", [&] { writeText(root / "a", "held"); return root / "a"; }, FileRead::Status::found},
      {"an empty file", [&] { writeText(root / "b", ""); return root / "b"; }, FileRead::Status::found},
      {"no file", [&] { return root / "c"; }, FileRead::Status::absent},
      {"no folder on the way", [&] { return root / "d" / "e"; }, FileRead::Status::absent},
      {"a file where a folder belongs",
       [&] { writeText(root / "f", "x"); return root / "f" / "g"; }, FileRead::Status::failed},
      {"a folder", [&] { fs::create_directory(root / "h"); return root / "h"; }, FileRead::Status::failed},
      {"a link to itself", [&] { fs::create_symlink("i", root / "i"); return root / "i"; }, FileRead::Status::failed},
      {"a file without read permission",
       [&] {
         writeText(root / "j", "held");
         fs::permissions(root / "j", fs::perms::none);
         return root / "j";
       },
       FileRead::Status::failed},
      {"a folder on the way without search permission",
       [&] {
         fs::create_directory(root / "k");
         writeText(root / "k" / "l", "held");
         fs::permissions(root / "k", fs::perms::none);
         return root / "k" / "l";
       },
       FileRead::Status::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::FileModesApply asAUser;
    ASSERT_TRUE(asAUser.holds()) << "this root keeps its power over file modes";
    const FileRead read = readFile(c.make());
    EXPECT_STREQ(statusName(read.status), statusName(c.expected));
    if (!read.found()) {
      EXPECT_TRUE(read.bytes.empty());
    }
  }
  EXPECT_EQ(readFile(root / "a").bytes, bytesOf("held"));
  if (fs::exists(root / "k")) fs::permissions(root / "k", fs::perms::owner_all);
}

// Something other than a regular file at an item's path is a failed read, found without waiting: a FIFO would hold a
// reader in open() until some writer came, and with it the lock the reader holds.
TEST_F(FilesTest, AFifoOrSocketIsAFailedReadThatDoesNotWait) {
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketFile = root / "socket";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  for (const fs::path& path : {fifo, socketFile}) {
    SCOPED_TRACE(path.filename().string());
    auto read = std::async(std::launch::async, [path] { return readFile(path); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits for a writer";
      // Let the stuck reader go, so that the test ends.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const FileRead result = read.get();
    EXPECT_STREQ(statusName(result.status), "failed");
    EXPECT_TRUE(result.bytes.empty());
  }
}

// A file that gives fewer bytes than its size said is not read whole. Kernel attribute files are such files: they
// say 4096 bytes and hold a few.
// A read tells which version of the file it found; a replacement is another version, and a version is settled only
// once its last change lies further back than the file clock's coarseness. A cache is written just as atomically as
// any other file, only without flushing.
TEST_F(FilesTest, VersionsOfAFileAndWritesOfCaches) {
  const fs::path path = root / "item";
  for (const Durability durability : {Durability::cache, Durability::flushed}) {
    const std::string text = durability == Durability::cache ? "cache" : "flushed";
    writeFileAtomically(path, bytesOf(text), durability);
    const FileRead read = readFile(path);
    ASSERT_TRUE(read.found()) << text;
    EXPECT_EQ(textOf(read.bytes), text);
    ASSERT_TRUE(read.version);
    EXPECT_EQ(read.version, fileVersion(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << text;
  }
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(root)) leftovers.push_back(entry.path());
  EXPECT_EQ(leftovers, std::vector<fs::path>{path});  // no temporary stays behind

  const FileVersion before = *fileVersion(path);
  writeFileAtomically(path, bytesOf("flushed"), Durability::cache);  // same size, same bytes
  const FileVersion after = *fileVersion(path);
  EXPECT_NE(after, before);
  EXPECT_NE(after.inode, before.inode);
  EXPECT_FALSE(fileVersion(root / "missing"));

  EXPECT_FALSE(after.settledBefore(after.changedNanoseconds));
  EXPECT_FALSE(after.settledBefore(after.changedNanoseconds + 500'000'000));
  EXPECT_TRUE(after.settledBefore(after.changedNanoseconds + 2'000'000'000));
  const std::int64_t now = fileClockNanoseconds();
  EXPECT_LE(after.changedNanoseconds, now + 1'000'000'000);
  EXPECT_FALSE(after.settledBefore(now));  // written moments ago
}

// A write that fails leaves the file as it was and takes its temporary file away, whatever step failed: writing the
// bytes (past the file-size limit, which programs meet as EFBIG, as they meet a full disk) or putting the file in
// place (a folder stands there).
TEST_F(FilesTest, AFailedWriteLeavesTheFileAndNoTemporary) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;  // the target
    std::uint64_t fileSizeLimit;                   // for the writing process; 0 leaves it as it is
    int error;
  };
  const Case cases[] = {
      {"a write past the file-size limit", [](const fs::path& target) { writeText(target, "old"); }, 4, EFBIG},
      {"a folder in the file's place",
       [](const fs::path& target) {
         fs::create_directory(target);
         writeText(target / "inside", "old");
       },
       0, EISDIR},
  };
  for (const auto& c : cases) {
    for (const Durability durability : {Durability::flushed, Durability::cache}) {
      SCOPED_TRACE(std::string(c.what) + (durability == Durability::cache ? ", a cache" : ", flushed"));
      const fs::path place = root / (std::string(c.what) + std::to_string(static_cast<int>(durability)));
      fs::create_directory(place);
      const fs::path target = place / "item";
      c.prepare(target);
      // In a process of its own, started as every program starts, so the limit holds for nobody else.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        platform::ignoreFileSizeLimitSignal();
        if (c.fileSizeLimit > 0) {
          const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(200);
        }
        try {
          writeFileAtomically(target, bytesOf("a new text longer than the limit"), durability);
        } catch (const std::system_error& error) {
          ::_exit(error.code().value() < 200 ? error.code().value() : 201);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), c.error);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(place)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"item"});
      const fs::path old = fs::is_directory(target) ? target / "inside" : target;
      EXPECT_EQ(textOf(readFile(old).bytes), "old");
    }
  }
}

TEST_F(FilesTest, AShortReadIsAFailedRead) {
  const fs::path attribute = "/sys/devices/system/cpu/online";
  struct stat info {};
  std::ifstream in(attribute, std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (::stat(attribute.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !in.is_open() ||
      held.size() >= static_cast<std::size_t>(info.st_size))
    GTEST_SKIP() << "no readable file here that holds fewer bytes than its size";
  const FileRead read = readFile(attribute);
  EXPECT_TRUE(read.failed());
  EXPECT_TRUE(read.bytes.empty());
}

TEST_F(FilesTest, AFolderThatCannotBeListedMayHoldAMovedAsideCopy) {
  writeText(root / "item", "x");
  EXPECT_FALSE(hasMovedAsideCopy(root / "item"));
  EXPECT_FALSE(hasMovedAsideCopy(root / "missing" / "item"));
  ASSERT_TRUE(moveAside(root / "item"));
  EXPECT_TRUE(hasMovedAsideCopy(root / "item"));

  writeText(root / "file", "x");
  EXPECT_TRUE(hasMovedAsideCopy(root / "file" / "item"));  // "file" may be a folder put away, holding one
}

TEST_F(FilesTest, FoldersAreMadePrivateWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  const bool made = makePrivateFolders(root / "a" / "b" / "c");
  ::umask(saved);
  ASSERT_TRUE(made);
  for (const fs::path& path : {root / "a", root / "a" / "b", root / "a" / "b" / "c"}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
  }
}

// A value read whole but of another kind is damaged (it may be kept aside); one that cannot be read is failed (it
// stays as it is).
TEST_F(FilesTest, DefaultsTellADamagedValueFromAnUnreadableOne) {
  const DefaultsSuite defaults(root / "defaults");
  ASSERT_TRUE(defaults.setReal("real", 1.5));
  ASSERT_TRUE(defaults.setData("data", bytesOf("d")));
  EXPECT_TRUE(defaults.readData("real").damaged());
  EXPECT_EQ(defaults.readData("data").bytes, bytesOf("d"));
  EXPECT_TRUE(defaults.readData("none").absent());
  fs::create_directory(defaults.fileOf("folder"));
  EXPECT_TRUE(defaults.readData("folder").failed());
}
