// The real app started as a user starts it under `prlimit --fsize=0`: no file of it can take a byte. Its first
// write (the login item of a ready board) fails like a write to a full disk, the app goes on, quits on SIGTERM as
// always, and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "vosperine/BuildConfig.h"
#include "core/SharedStore.h"
#include "support/LimitedProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

namespace vosperine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(AppUnderAFileSizeLimit, GoesOnWhenItsLoginItemCannotBeWrittenAndLeavesNoTemporaryFile) {
  test::TemporaryFolder folder;
  const fs::path data = folder.path() / "data", config = folder.path() / "config", runtime = folder.path() / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  // A ready board, so that the app registers its login item as it starts. Its server answers nothing.
  SharedStore store(data, buildconfig::appGroupID);
  BoardConfig board;
  board.name = "Team";
  board.author = "Ann";
  board.setKeys(test::freshBoardKeys());
  board.boardID = "0b7a1d2c-1111-4222-8333-944455556666";
  board.server = test::customServer(store, "http://127.0.0.1:9").id;
  board.approved = true;
  ASSERT_TRUE(board.isReady());
  ASSERT_TRUE(store.saveBoards({board}));

  test::LimitedProcess app({.arguments = {VOSPERINE_APP_PATH},
                            .environment = {{"HOME", (folder.path() / "home").string()},
                                            {"XDG_DATA_HOME", data.string()},
                                            {"XDG_CONFIG_HOME", config.string()},
                                            {"XDG_CACHE_HOME", (folder.path() / "cache").string()},
                                            {"XDG_RUNTIME_DIR", runtime.string()},
                                            {"QT_QPA_PLATFORM", "offscreen"},
                                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (runtime / "none").string()},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "none").string()}},
                            .fileSizeLimit = 0});
  // The autostart folder is made right before the entry is written, and the app handles SIGTERM only once it has
  // finished starting, so the signal comes after the write.
  const fs::path autostart = config / "autostart";
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (!fs::exists(autostart) && !app.waitFor(10ms) && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_TRUE(fs::exists(autostart)) << app.output();
  EXPECT_EQ(app.terminate(), 0) << app.output();
  EXPECT_EQ(namesIn(autostart), std::vector<std::string>{}) << "neither the entry nor its temporary file";
}

}  // namespace
}  // namespace vosperine
