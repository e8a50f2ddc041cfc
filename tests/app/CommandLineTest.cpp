// The real app started by the desktop's URL handler with an invite link: every user of the machine can read a
// process's command line, so the app wipes the link (and the secret in it) from its own once it has read it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

const std::string secret = "Zm9yLXRoZS1pbnZpdGVkLWRldmljZS1vbmx5";
const std::string link = "vosperine://join#b=0b7a1d2c-1111-4222-8333-944455556666&i=7d1e2f30&s=" + secret;

// The app with a link and an argument that is none, in folders of the test's own.
test::LimitedProcess startApp(const test::TemporaryFolder& folder,
                              std::vector<std::pair<std::string, std::string>> display) {
  const fs::path runtime = folder.path() / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::vector<std::pair<std::string, std::string>> environment = {
      {"HOME", (folder.path() / "home").string()},
      {"XDG_DATA_HOME", (folder.path() / "data").string()},
      {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
      {"XDG_CACHE_HOME", (folder.path() / "cache").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (runtime / "none").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "none").string()}};
  environment.insert(environment.end(), display.begin(), display.end());
  return test::LimitedProcess({.arguments = {VOSPERINE_APP_PATH, "--keep-me", link},
                               .environment = std::move(environment),
                               .fileSizeLimit = std::uint64_t(1) << 40});
}

// An X display that takes a connection and never answers it: a program that connects waits there, in the middle of
// making its Qt application, for as long as the display is kept. Its socket is an abstract one (the name X clients
// try first), so nothing is left on disk, and a number in use by a real display is skipped.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 4400; number < 5400 && listening_ < 0; ++number) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      name.copy(address.sun_path + 1, name.size());  // sun_path[0] stays 0: the abstract namespace
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0) {
        listening_ = fd;
        number_ = number;
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentDisplay() {
    for (const int fd : {listening_, client_})
      if (fd >= 0) ::close(fd);
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  bool ready() const { return listening_ >= 0; }
  std::string name() const { return ":" + std::to_string(number_); }
  // Whether a client connected within the time.
  bool waitForClient(std::chrono::milliseconds timeout) {
    pollfd wanted{listening_, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(timeout.count())) != 1) return false;
    client_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

 private:
  int listening_ = -1;
  int client_ = -1;
  int number_ = 0;
};

}  // namespace

TEST(AppCommandLine, AnInviteLinkIsWipedFromItOnceRead) {
  test::TemporaryFolder folder;
  test::LimitedProcess app = startApp(folder, {{"QT_QPA_PLATFORM", "offscreen"}});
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

// Reaching the display (and loading Qt's plugins before) takes a while, longer on a busy machine: the link is gone
// before the app even tries.
TEST(AppCommandLine, AnInviteLinkIsWipedFromItBeforeTheAppReachesItsDisplay) {
  SilentDisplay display;
  ASSERT_TRUE(display.ready()) << "no free display number";
  test::TemporaryFolder folder;
  test::LimitedProcess app = startApp(folder, {{"QT_QPA_PLATFORM", "xcb"},
                                               {"DISPLAY", display.name()},
                                               {"XAUTHORITY", (folder.path() / "no-authority").string()}});
  ASSERT_TRUE(display.waitForClient(120s)) << app.output();
  const std::string seen = commandLineOf(app.pid());
  EXPECT_NE(seen.find("--keep-me"), std::string::npos) << "what is not a link stays";
  EXPECT_EQ(seen.find(secret), std::string::npos);
  EXPECT_EQ(seen.find("vosperine:"), std::string::npos);
  app.terminate();
}

}  // namespace vosperine
