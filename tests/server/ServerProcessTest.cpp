#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include "support/ServerProcess.h"

using vosperine::test::ServerProcess;

// The fixture that runs the real server for the other tests must not hide how it ended: a sanitizer's report
// ends the server with a non-zero status, and that has to fail the test.
TEST(ServerProcessFixture, AServerThatEndsBadlyFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        ServerProcess server;
        ::kill(server.pid(), SIGKILL);
      },
      "vosperine-server ended with status 137");

  // A test that ends the server itself and looks at the status is left to judge it.
  ServerProcess server;
  ::kill(server.pid(), SIGKILL);
  EXPECT_EQ(server.stop(), 128 + SIGKILL);
}
