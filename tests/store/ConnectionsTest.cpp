#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/ServerProcess.h"
#include "support/TestBoards.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;
using vosperine::test::ServerProcess;

namespace {

// The TCP connections the server on this port holds open (established) on loopback, as the kernel lists them.
int establishedAtServer(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01") ++count;
  }
  return count;
}

}  // namespace

// A device with many boards, once they are all fetched and its check-in is over, holds at most two connections to
// their server: the watchers, the check-in and the work queue share them.
TEST(Connections, ADeviceWithManyBoardsHoldsTwoAtRest) {
  ServerProcess server({"--auto-approve", "--address-rate", "0", "--device-rate", "0"});
  Device device;
  constexpr int boardCount = 20;
  std::vector<BoardConfig> boards;
  for (int i = 0; i < boardCount; ++i) boards.push_back(test::createTestBoard(*device.store, server.baseURL()));
  ASSERT_TRUE(device.store->saveBoards(boards));
  device.open(BoardWatcher::Timing{});  // the app's own timing: a poll a minute
  device.model->start();
  ASSERT_TRUE(device.until(
      [&] {
        if (device.model->isCheckingIn()) return false;
        for (const auto& board : boards)
          if (device.model->state(board.id).status != WatchStatus::live()) return false;
        return true;
      },
      120));
  const int held = establishedAtServer(server.port());
  EXPECT_GE(held, 1);
  EXPECT_LE(held, 2);
}
