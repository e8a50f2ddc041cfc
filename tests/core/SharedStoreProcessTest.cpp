// The app and the widget share the container from two processes; these tests fork to do the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/SharedStore.h"
#include "support/TemporaryFolder.h"

using namespace vosperine;
namespace fs = std::filesystem;

namespace {

// Runs the body in a child process; its result is the child's exit code.
pid_t spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  return pid;
}

int exitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SharedStoreProcessTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
  SharedStore store{folder.path(), "test.group"};
};

}  // namespace

TEST_F(SharedStoreProcessTest, ReadersSeeWholeDocumentsWhileTwoProcessesWriteTheSameItem) {
  const std::string item = "content.0A0B0C0D-0000-4000-8000-00000000000A";
  const fs::path stop = folder.path() / "stop";
  const auto writer = [&](int who) {
    return spawn([&, who] {
      for (int i = 0; i < 300; ++i) {
        const Json doc{{"writer", who}, {"i", i}, {"pad", std::string(static_cast<std::size_t>(i % 40) * 211, 'x')}};
        if (!store.writeShared(bytesOf(json::dump(doc)), item)) return 1;
      }
      return 0;
    });
  };
  const pid_t reader = spawn([&] {
    int reads = 0;
    while (!fs::exists(stop) || reads < 100) {
      const auto data = store.readShared(item);
      if (!data) continue;
      const Json doc = json::parse(textOf(*data));  // throws (exit 98) on a partial document
      if (!doc.contains("writer")) return 2;
      ++reads;
    }
    return 0;
  });
  const pid_t first = writer(1), second = writer(2);
  EXPECT_EQ(exitCode(first), 0);
  EXPECT_EQ(exitCode(second), 0);
  std::ofstream(stop) << "";
  EXPECT_EQ(exitCode(reader), 0);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path() / "test.group" / "private"))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{item});  // no temporary file left behind
}

TEST_F(SharedStoreProcessTest, SecretsPutByTwoProcessesAreAllKept) {
  const auto putter = [&](const std::string& prefix) {
    return spawn([&, prefix] {
      const SecretStore secrets = store.secretStore();
      for (int i = 0; i < 200; ++i) secrets.put("boards", prefix + std::to_string(i), "symk", prefix + "-value");
      return 0;
    });
  };
  const pid_t app = putter("app"), widget = putter("widget");
  EXPECT_EQ(exitCode(app), 0);
  EXPECT_EQ(exitCode(widget), 0);
  const SecretStore secrets = store.secretStore();
  EXPECT_EQ(secrets.records("boards").size(), 400u);
  for (const std::string prefix : {"app", "widget"})
    for (int i = 0; i < 200; ++i) EXPECT_EQ(secrets.get("boards", prefix + std::to_string(i), "symk"), prefix + "-value");
}

TEST_F(SharedStoreProcessTest, IdentitiesSavedByTwoProcessesAreAllKept) {
  const auto saver = [&](const std::string& prefix) {
    return spawn([&, prefix] {
      for (int i = 0; i < 40; ++i) {
        const DeviceIdentity identity{"https://" + prefix + std::to_string(i) + ".example", "id", false, "a2V5"};
        if (!store.saveIdentity(identity)) return 1;
      }
      return 0;
    });
  };
  const pid_t app = saver("app"), widget = saver("widget");
  EXPECT_EQ(exitCode(app), 0);
  EXPECT_EQ(exitCode(widget), 0);
  EXPECT_EQ(store.loadIdentities().size(), 80u);
  EXPECT_EQ(store.secretStore().records("devices").size(), 80u);
}

// The app (a post, its watcher) and the widget (its own fetch) change one board's cached content at the same time:
// each change starts from what the others wrote, so every record is kept.
TEST_F(SharedStoreProcessTest, ContentChangedByTwoProcessesKeepsEveryRecord) {
  const Uuid board = Uuid::random();
  const auto changer = [&](const std::string& prefix) {
    return spawn([&, prefix] {
      for (int i = 0; i < 100; ++i) {
        store.updateContent(board, [&](BoardContent& content) {
          content.notes[prefix + std::to_string(i)] = NoteRecord{"n", prefix, "text", i, "id"};
          return true;
        });
      }
      return 0;
    });
  };
  const pid_t app = changer("app"), widget = changer("widget");
  EXPECT_EQ(exitCode(app), 0);
  EXPECT_EQ(exitCode(widget), 0);
  EXPECT_EQ(store.loadContent(board).notes.size(), 200u);
}

TEST_F(SharedStoreProcessTest, AWriteThatNoPlaceCanTakeKeepsTheOldFile) {
  ASSERT_TRUE(store.writeShared(bytesOf("[\"old\"]"), "boards"));
  const pid_t child = spawn([&] {
    // Files may grow to 16 bytes at most: neither the item's file nor the defaults can take the new document.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    return store.writeShared(bytesOf("[\"a much longer new document\"]"), "boards") ? 1 : 0;
  });
  EXPECT_EQ(exitCode(child), 0);
  EXPECT_EQ(store.readShared("boards"), bytesOf("[\"old\"]"));
  EXPECT_FALSE(store.sharedDefaults().data("boards"));
}
