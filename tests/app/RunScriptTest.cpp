// scripts/run in a copy of the repository whose setup, build and programs are stand-ins, for a user whose data
// folder is a temporary one: the logs it makes hold board and invite ids, so only the user may read them.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "support/TemporaryFolder.h"

namespace vosperine::ui {
namespace {

namespace fs = std::filesystem;

// From the build's own record of the sources: __FILE__ may be relative to the compiler's folder (ccache).
const fs::path repository = fs::path(QT_TESTCASE_SOURCEDIR).parent_path();
constexpr quint16 serverPort = 8642;  // the port the script uses

void writeProgram(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(RunScript, MakesTheLogsAndTheirFoldersPrivateAlsoWhereAnEarlierRunLeftThemOpen) {
  test::TemporaryFolder folder;
  const fs::path root = folder.path() / "repository";
  fs::create_directories(root / "scripts");
  fs::copy_file(repository / "scripts" / "run", root / "scripts" / "run");
  writeProgram(root / "scripts" / "setup", "exit 0");
  writeProgram(folder.path() / "bin" / "cmake", "exit 0");
  // The server stand-in starts nothing: the test answers on the port once the server's log is there.
  writeProgram(root / "build" / "release" / "server" / "vosperine-server", "exit 0");
  writeProgram(root / "build" / "release" / "vosperine-widget", "exit 0");
  writeProgram(root / "build" / "release" / "vosperine", "exit 0");

  // What an earlier run left: folders 0755, logs 0644.
  const fs::path data = folder.path() / "data";
  const fs::path serverLog = data / "vosperine-server" / "server.log";
  const fs::path widgetLog = data / "vosperine" / "widget.log";
  fs::create_directories(widgetLog.parent_path());
  ::chmod(data.c_str(), 0755);
  ::chmod(widgetLog.parent_path().c_str(), 0755);
  std::ofstream(widgetLog) << "an earlier line\n";
  ::chmod(widgetLog.c_str(), 0644);

  QTcpServer answering;
  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PATH", QString::fromStdString((folder.path() / "bin").string()) + ":" +
                                 environment.value("PATH"));
  environment.insert("HOME", QString::fromStdString(folder.path().string()));
  environment.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
  environment.insert("DISPLAY", ":99");
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start("bash", {"-c", "umask 022 && exec \"$0\"", QString::fromStdString((root / "scripts" / "run").string())});
  ASSERT_TRUE(run.waitForStarted());
  // The script waits up to 10 s for a server to answer; it gets one as soon as it has made the log.
  (void)QTest::qWaitFor([&] { return fs::exists(serverLog) || run.state() == QProcess::NotRunning; }, 20000);
  if (fs::exists(serverLog)) {
    ASSERT_TRUE(answering.listen(QHostAddress::LocalHost, serverPort)) << "the port is taken";
  }
  ASSERT_TRUE(run.waitForFinished(30000));
  const QString output = QString::fromUtf8(run.readAll());
  if (output.contains("already answers")) GTEST_SKIP() << "another server answers on the port";
  EXPECT_EQ(run.exitCode(), 0) << output.toStdString();

  EXPECT_EQ(modeOf(serverLog.parent_path()), 0700u);
  EXPECT_EQ(modeOf(serverLog), 0600u);
  EXPECT_EQ(modeOf(widgetLog.parent_path()), 0700u);
  EXPECT_EQ(modeOf(widgetLog), 0600u);
  // An earlier log is kept, only closed.
  std::ifstream kept(widgetLog);
  std::string first;
  std::getline(kept, first);
  EXPECT_EQ(first, "an earlier line");
}

}  // namespace
}  // namespace vosperine::ui
