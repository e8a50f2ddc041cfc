#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Thread.h"
#include "platform/WidgetReloads.h"
#include "support/Signal.h"

using namespace vosperine::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class WidgetReloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vosperine-reloads.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    container = root / "container";
  }
  void TearDown() override { fs::remove_all(root); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  fs::path root, container;
};

// From now on every call of the calling thread that flushes files to disk fails with EIO; other threads are not
// touched. False when the kernel refuses the filter.
bool refuseFlushesOnThisThread() {
  constexpr int flushes[] = {__NR_fsync, __NR_fdatasync, __NR_syncfs, __NR_sync, __NR_sync_file_range};
  std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const int call : flushes) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // Without a flag asking for every thread, a filter applies to the calling thread alone.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

TEST_F(WidgetReloadsTest, EachRequestReplacesThePrivateTokenAndIsCounted) {
  WidgetReloads reloads(container);
  EXPECT_EQ(reloads.requestCount(), 0u);
  reloads.reloadAllTimelines();
  const auto token = container / widgetReloadTokenName;
  ASSERT_TRUE(fs::exists(token));
  EXPECT_EQ(mode(container), 0700u);
  EXPECT_EQ(mode(token), 0600u);
  const auto firstText = read(token);
  reloads.reloadAllTimelines();
  EXPECT_NE(read(token), firstText);
  EXPECT_EQ(reloads.requestCount(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(container), fs::directory_iterator()), 1);  // no temporaries left
}

// A reload request is a signal, not data to keep across a power cut: it flushes nothing to disk. Seen on a thread
// whose every flush fails: the request still replaces the token there, where a write that flushes cannot.
TEST_F(WidgetReloadsTest, ARequestFlushesNothingToDisk) {
  WidgetReloads reloads(container);
  reloads.reloadAllTimelines();
  const auto token = container / widgetReloadTokenName;
  const auto firstText = read(token);
  std::thread([&] {
    ASSERT_TRUE(refuseFlushesOnThisThread()) << std::strerror(errno);
    EXPECT_THROW(writeFileAtomically(root / "flushed", vosperine::bytesOf("x")), std::system_error);
    reloads.reloadAllTimelines();
  }).join();
  EXPECT_NE(read(token), firstText);
  EXPECT_EQ(reloads.requestCount(), 2u);
}

// Made private from the start, with every missing folder above it: never open to others for a moment.
TEST_F(WidgetReloadsTest, TheFoldersMadeForRequestsArePrivateWhateverTheUmask) {
  const fs::path requests = container / "group" / "reloads";
  const fs::path watched = container / "other" / "reloads";
  const mode_t saved = ::umask(0);
  WidgetReloads(requests).reloadAllTimelines();
  { WidgetReloadWatcher watcher(watched, [] {}); }
  ::umask(saved);
  for (const fs::path& folder : {container, container / "group", requests, container / "other", watched})
    EXPECT_EQ(mode(folder), 0700u) << folder;
}

TEST_F(WidgetReloadsTest, ReadersNeverSeeAHalfWrittenToken) {
  WidgetReloads reloads(container);
  reloads.reloadAllTimelines();
  std::atomic<bool> stop = false;
  std::atomic<int> bad = 0;
  std::thread reader([&] {
    while (!stop) {
      const auto text = read(container / widgetReloadTokenName);
      if (text.empty() || text.back() != '\n') ++bad;
    }
  });
  for (int i = 0; i < 200; ++i) reloads.reloadAllTimelines();
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(WidgetReloadsTest, AFailedWriteIsCountedAndDoesNotThrow) {
  std::ofstream(root / "file") << "not a folder";
  WidgetReloads reloads(root / "file");
  EXPECT_NO_THROW(reloads.reloadAllTimelines());
  EXPECT_EQ(reloads.requestCount(), 1u);
}

TEST_F(WidgetReloadsTest, TheWatcherFiresOncePerBurst) {
  std::atomic<int> fired = 0;
  std::atomic<bool> onOwnThread = false;
  WidgetReloadWatcher watcher(
      container,
      [&] {
        onOwnThread = Thread::currentName() == "vosperine.reloa";
        ++fired;
      },
      1000ms);  // far longer than the five requests take, however busy the machine
  WidgetReloads reloads(container);
  for (int i = 0; i < 5; ++i) reloads.reloadAllTimelines();
  ASSERT_TRUE(waitFor([&] { return fired == 1; }, 10000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(onOwnThread);

  reloads.reloadAllTimelines();
  EXPECT_TRUE(waitFor([&] { return fired == 2; }, 10000ms));
}

// Other items of the container, also those named like the token, are written and moved into place without a reload.
TEST_F(WidgetReloadsTest, OtherItemsOfTheContainerDoNotCount) {
  std::atomic<int> fired = 0;
  // Without a debounce, a reload the events ask for is made before they count as handled.
  WidgetReloadWatcher watcher(container, [&] { ++fired; }, 0ms);
  std::uint64_t events = 0;
  for (const std::string name : {"boards", "widget-reloads", "widget-reload.tmp", ".widget-reload.Ab12Cd"}) {
    SCOPED_TRACE(name);
    std::ofstream(container / name) << "[]";                      // closed after writing
    fs::rename(container / name, container / (name + ".moved"));  // moved into place
    events += 2;
    ASSERT_TRUE(waitFor([&] { return watcher.handledEventCount() >= events; }, 10000ms));
    EXPECT_EQ(fired, 0);
  }

  WidgetReloads(container).reloadAllTimelines();
  EXPECT_TRUE(waitFor([&] { return fired == 1; }, 10000ms));
}

TEST_F(WidgetReloadsTest, ASteadyStreamOfRequestsStillReloads) {
  std::atomic<int> fired = 0;
  WidgetReloadWatcher watcher(container, [&] { ++fired; }, 100ms);
  WidgetReloads reloads(container);
  // A request every 30 ms never leaves the 100 ms quiet that ends a burst.
  const auto end = std::chrono::steady_clock::now() + 1200ms;
  while (std::chrono::steady_clock::now() < end) {
    reloads.reloadAllTimelines();
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_GE(fired, 2);
}

TEST_F(WidgetReloadsTest, TheWatcherMayBeDestroyedFromItsCallback) {
  struct Holder {
    std::mutex mutex;
    std::unique_ptr<WidgetReloadWatcher> watcher;
  };
  auto holder = std::make_shared<Holder>();
  vosperine::test::Signal done;
  auto watcher = std::make_unique<WidgetReloadWatcher>(
      container,
      [holder, done] {
        std::unique_ptr<WidgetReloadWatcher> last;
        {
          std::lock_guard lock(holder->mutex);
          last = std::move(holder->watcher);
        }
        last.reset();
        done.notify();
      },
      10ms);
  {
    std::lock_guard lock(holder->mutex);
    holder->watcher = std::move(watcher);
  }
  WidgetReloads(container).reloadAllTimelines();
  EXPECT_TRUE(done.waitFor(10s));
}

TEST_F(WidgetReloadsTest, AFolderThatCannotBeWatchedIsAnError) {
  std::ofstream(root / "file") << "not a folder";
  EXPECT_THROW(WidgetReloadWatcher(root / "file", [] {}), std::system_error);
}

}  // namespace
