#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "support/LimitedProcess.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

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

// Under a file-size limit the server cannot write its database. It says which database and why, and ends with a
// failure, instead of SIGXFSZ ending it in the middle of a write.
TEST(ServerUnderAFileSizeLimit, SaysItCannotWriteItsDatabase) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime writes a file of its own before main, which the limit cannot take";
#endif
  vosperine::test::TemporaryFolder folder;
  const std::string fresh = (folder.path() / "new" / "server.db").string();
  std::filesystem::create_directories(folder.path() / "new");
  ServerProcess server;  // only for its database, which the limited runs open while it is stopped
  ASSERT_EQ(server.stop(), 0);
  struct Case {
    const char* what;
    std::string database;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"serving a new database", fresh, {"--listen", "127.0.0.1", "--port", "0"}},
      {"an operator command on a database in use before", server.databasePath(), {"pending"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {ServerProcess::binaryPath(), "--db", c.database};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    vosperine::test::LimitedProcess program({.arguments = arguments, .environment = {}, .fileSizeLimit = 0});
    const auto status = program.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    const std::string output = program.output();
    EXPECT_NE(output.find("vosperine-server: cannot open the database " + c.database + ": "), std::string::npos)
        << output;
    EXPECT_NE(output.find("(File too large)"), std::string::npos) << output;
  }
}
