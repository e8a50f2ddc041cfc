// The order in which a replacement reaches the disk, seen in the system calls it makes: the temporary file is flushed
// before it is renamed into place (else a crash just after the rename may leave an empty or torn file where the old
// one was), and the folder after the rename (else the rename itself may be lost).
//
// This program's own fsync, fdatasync and rename stand in for the C library's (a program's definitions come before
// those of the shared libraries it loads): each notes the calls of the thread that listens, then passes them on.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

struct Call {
  std::string what;  // "flush" or "rename"
  fs::path path;     // what was flushed, or renamed
  fs::path to;       // the new name
};

thread_local std::vector<Call>* listening = nullptr;

fs::path pathOf(int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
}

template <typename Function>
Function libraryCall(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void noteFlush(int fd) {
  if (listening) listening->push_back({"flush", pathOf(fd), {}});
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto call = libraryCall<int (*)(int)>("fsync");
  noteFlush(fd);
  return call(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto call = libraryCall<int (*)(int)>("fdatasync");
  noteFlush(fd);
  return call(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto call = libraryCall<int (*)(const char*, const char*)>("rename");
  if (listening) listening->push_back({"rename", from, to});
  return call(from, to);
}

namespace vosperine::platform {
namespace {

std::string listing(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& call : calls) text += call.what + " " + call.path.string() + " " + call.to.string() + "\n";
  return text;
}

TEST(FlushOrder, AReplacementIsFlushedBeforeItTakesThePlaceAndItsFolderAfter) {
  test::TemporaryFolder folder;
  const fs::path place = fs::canonical(folder.path());
  const fs::path target = place / "boards";
  writeFileAtomically(target, bytesOf("old"));

  std::vector<Call> calls;
  listening = &calls;
  writeFileAtomically(target, bytesOf("new"));
  listening = nullptr;
  ASSERT_EQ(textOf(readFile(target).bytes), "new");

  const auto renamed = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
    return call.what == "rename" && fs::absolute(call.to) == target;
  });
  ASSERT_NE(renamed, calls.end()) << listing(calls);
  const fs::path temporary = fs::absolute(renamed->path);
  EXPECT_EQ(temporary.parent_path(), place);
  const auto flushed = [&](const fs::path& path) {
    return [&path](const Call& call) { return call.what == "flush" && call.path == path; };
  };
  EXPECT_TRUE(std::any_of(calls.begin(), renamed, flushed(temporary)))
      << "the temporary is flushed before the rename:\n" << listing(calls);
  EXPECT_TRUE(std::any_of(renamed, calls.end(), flushed(place))) << "the folder after it:\n" << listing(calls);
}

}  // namespace
}  // namespace vosperine::platform
