// The real app started by the desktop's URL handler with an invite link: every user of the machine can read a
// process's command line, so the app wipes the link (and the secret in it) from its own once it has read it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "support/LimitedProcess.h"
#include "support/TemporaryFolder.h"

namespace vosperine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string commandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AppCommandLine, AnInviteLinkIsWipedFromItOnceRead) {
  test::TemporaryFolder folder;
  const fs::path runtime = folder.path() / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string secret = "Zm9yLXRoZS1pbnZpdGVkLWRldmljZS1vbmx5";
  const std::string link = "vosperine://join#b=0b7a1d2c-1111-4222-8333-944455556666&i=7d1e2f30&s=" + secret;

  test::LimitedProcess app({.arguments = {VOSPERINE_APP_PATH, "--keep-me", link},
                            .environment = {{"HOME", (folder.path() / "home").string()},
                                            {"XDG_DATA_HOME", (folder.path() / "data").string()},
                                            {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                            {"XDG_CACHE_HOME", (folder.path() / "cache").string()},
                                            {"XDG_RUNTIME_DIR", runtime.string()},
                                            {"QT_QPA_PLATFORM", "offscreen"},
                                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (runtime / "none").string()},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "none").string()}},
                            .fileSizeLimit = std::uint64_t(1) << 40});
  // The first command lines read may still be the test's own, before the program is started.
  const auto wiped = [&](const std::string& commandLine) {
    return commandLine.find("--keep-me") != std::string::npos && commandLine.find(secret) == std::string::npos;
  };
  std::string seen = commandLineOf(app.pid());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!wiped(seen) && !app.waitFor(10ms) && std::chrono::steady_clock::now() < deadline)
    seen = commandLineOf(app.pid());
  EXPECT_NE(seen.find("--keep-me"), std::string::npos) << "what is not a link stays\n" << app.output();
  EXPECT_EQ(seen.find(secret), std::string::npos);
  EXPECT_EQ(seen.find("vosperine:"), std::string::npos);
  app.terminate();
}

}  // namespace
}  // namespace vosperine
