// scripts/run in a copy of the repository whose setup, build and desktop tools are stand-ins and whose programs are
// copies of a small stand-in program (tests/support/stand-in), on a port of the test's own, for a user whose folders
// are temporary ones.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/TemporaryFolder.h"

namespace vosperine::ui {
namespace {

namespace fs = std::filesystem;

// From the build's own record of the sources: __FILE__ may be relative to the compiler's folder (ccache).
const fs::path repository = fs::path(QT_TESTCASE_SOURCEDIR).parent_path();
const fs::path standIn = VOSPERINE_STAND_IN_PATH;

struct Finished {
  int exitCode = -1;
  std::string output;
};

// One start of the stand-in, as it noted it: its process id, the name it was started as and its arguments.
struct Started {
  pid_t pid = 0;
  std::string name;
  std::vector<std::string> arguments;
};

void writeProgram(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> linesOf(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The fields of /proc/PID/stat after the name, which may hold spaces; empty when there is no such process.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto nameEnd = stat.rfind(") ");
  if (nameEnd == std::string::npos) return {};
  std::istringstream rest(stat.substr(nameEnd + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// A process that has ended but is not yet reaped (a zombie) does not run.
bool isRunning(pid_t pid) {
  const auto fields = statFields(pid);
  return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

std::string startTimeOf(pid_t pid) {
  const auto fields = statFields(pid);
  return fields.size() > 19 ? fields[19] : std::string();
}

// A port nothing listens on: taken from the system and let go again.
quint16 freePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

// The targets a `cmake --build` call names (after --target or -t); none: it builds all of them.
std::set<std::string> builtTargets(const std::string& call) {
  std::istringstream words(call);
  std::set<std::string> targets;
  bool naming = false;
  for (std::string word; words >> word;) {
    if (word == "--target" || word == "-t") naming = true;
    else if (word.starts_with("-")) naming = false;
    else if (naming) targets.insert(word);
  }
  return targets;
}

bool answersOn(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  return socket.waitForConnected(3000);
}

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "packaging");
    for (const char* script : {"run", "install-desktop"})
      fs::copy_file(repository / "scripts" / script, root / "scripts" / script);
    fs::copy_file(repository / "packaging" / "vosperine.desktop.in", root / "packaging" / "vosperine.desktop.in");
    writeProgram(root / "scripts" / "setup", "exit 0");
    // The stand-ins of the build and of the desktop's tools note their arguments, one call a line.
    writeProgram(bin / "cmake", "printf '%s\\n' \"$*\" >>'" + cmakeCalls.string() + "'");
    writeProgram(bin / "xdg-mime", "printf '%s\\n' \"$*\" >>'" + xdgMimeCalls.string() + "'");
    writeProgram(bin / "update-desktop-database", "exit 0");
    for (const fs::path& program : {serverProgram, widgetProgram, appProgram}) {
      fs::create_directories(program.parent_path());
      fs::copy_file(standIn, program);
    }
    port = freePort();
    ASSERT_NE(port, 0);
  }

  // Nothing the test started outlives it, whatever the script did or did not end.
  void TearDown() override {
    for (const Started& program : startedPrograms()) {
      std::error_code error;
      const fs::path exe = fs::read_symlink("/proc/" + std::to_string(program.pid) + "/exe", error);
      if (!error && exe.string().starts_with(folder.path().string()) && isRunning(program.pid))
        ::kill(program.pid, SIGKILL);
    }
    for (auto& process : ownProcesses) {
      process->kill();
      process->waitForFinished();
    }
  }

  // With another data folder than `data`, another device of the same user.
  QProcessEnvironment environment(bool withDisplay = true, const fs::path& dataHome = {}) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", QString::fromStdString(bin.string()) + ":" + environment.value("PATH"));
    environment.insert("HOME", QString::fromStdString(folder.path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((dataHome.empty() ? data : dataHome).string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((folder.path() / "cache").string()));
    environment.insert("VOSPERINE_STAND_IN_LOG", QString::fromStdString(standInLog.string()));
    environment.remove("WAYLAND_DISPLAY");
    if (withDisplay) environment.insert("DISPLAY", ":99");
    else environment.remove("DISPLAY");
    return environment;
  }

  // Starts scripts/run with the given arguments under the mask 022 (so only the script makes files private).
  void start(QProcess& run, const QStringList& arguments, bool withDisplay = true,
             const fs::path& dataHome = {}) const {
    run.setProcessEnvironment(environment(withDisplay, dataHome));
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start("bash", QStringList{"-c", "umask 022 && exec \"$0\" \"$@\"",
                                  QString::fromStdString((root / "scripts" / "run").string())} +
                          arguments);
    ASSERT_TRUE(run.waitForStarted());
  }

  Finished script(const QStringList& arguments, bool withDisplay = true, const fs::path& dataHome = {}) const {
    QProcess run;
    start(run, arguments, withDisplay, dataHome);
    Finished result;
    if (!run.waitForFinished(60000)) {
      run.kill();
      run.waitForFinished();
      return result;
    }
    result.output = run.readAll().toStdString();
    if (run.exitStatus() == QProcess::NormalExit) result.exitCode = run.exitCode();
    return result;
  }

  QStringList portArguments() const { return {"--port", QString::number(port)}; }

  std::vector<Started> startedPrograms() const {
    std::vector<Started> programs;
    for (const std::string& line : linesOf(standInLog)) {
      std::istringstream words(line);
      Started program;
      words >> program.pid >> program.name;
      for (std::string argument; words >> argument;) program.arguments.push_back(argument);
      programs.push_back(std::move(program));
    }
    return programs;
  }

  std::optional<Started> started(const std::string& name) const {
    for (const Started& program : startedPrograms())
      if (program.name == name) return program;
    return std::nullopt;
  }

  // Every start of the program so far, the first first.
  std::vector<Started> startsOf(const std::string& name) const {
    std::vector<Started> starts;
    for (const Started& program : startedPrograms())
      if (program.name == name) starts.push_back(program);
    return starts;
  }

  // Starts one of the programs as the test's own process, not through the script; answers its process id.
  pid_t startOwn(const fs::path& program, const QStringList& arguments = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(QString::fromStdString(program.string()), arguments);
    EXPECT_TRUE(process->waitForStarted());
    const pid_t pid = static_cast<pid_t>(process->processId());
    ownProcesses.push_back(std::move(process));
    return pid;
  }

  test::TemporaryFolder folder;
  const fs::path root = folder.path() / "repository";
  const fs::path bin = folder.path() / "bin";
  const fs::path data = folder.path() / "data";
  const fs::path cmakeCalls = folder.path() / "cmake-calls";
  const fs::path xdgMimeCalls = folder.path() / "xdg-mime-calls";
  const fs::path standInLog = folder.path() / "started";
  const fs::path serverProgram = root / "build" / "release" / "server" / "vosperine-server";
  const fs::path widgetProgram = root / "build" / "release" / "vosperine-widget";
  const fs::path appProgram = root / "build" / "release" / "vosperine";
  const fs::path records = data / "vosperine" / "run.pids";
  quint16 port = 0;
  std::vector<std::unique_ptr<QProcess>> ownProcesses;
};

TEST_F(RunScript, RunsTheSystemOnTheChosenPortRegistersTheLinkHandlerAndStopEndsWhatItStarted) {
  QProcess run;
  start(run, portArguments() + QStringList{"vosperine://settings"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return started("vosperine") || run.state() == QProcess::NotRunning; }, 60000));
  ASSERT_TRUE(started("vosperine")) << run.readAll().toStdString();

  // The app is built for the server on the chosen port, which answers there.
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const auto cmake = linesOf(cmakeCalls);
  ASSERT_FALSE(cmake.empty());
  EXPECT_NE(cmake.front().find(" -DVOSPERINE_DEFAULT_SERVER_URL=" + url), std::string::npos) << cmake.front();
  // It builds the three programs it runs and nothing else (no test, no benchmark).
  std::vector<std::string> builds;
  std::copy_if(cmake.begin(), cmake.end(), std::back_inserter(builds),
               [](const std::string& call) { return call.starts_with("--build "); });
  ASSERT_EQ(builds.size(), 1u) << cmake.size();
  EXPECT_EQ(builtTargets(builds.front()), (std::set<std::string>{"vosperine", "vosperine-widget", "vosperine-server"}))
      << builds.front();
  const auto server = started("vosperine-server");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->arguments, (std::vector<std::string>{"--auto-approve", "--port", std::to_string(port)}));
  EXPECT_TRUE(answersOn(port));
  ASSERT_TRUE(started("vosperine-widget"));
  EXPECT_EQ(started("vosperine")->arguments, std::vector<std::string>{"vosperine://settings"});

  // The built app is the handler of vosperine:// links.
  const auto entry = linesOf(data / "applications" / "vosperine.desktop");
  EXPECT_TRUE(contains(entry, "Exec=" + fs::canonical(appProgram).string() + " %U"));
  EXPECT_TRUE(contains(entry, "MimeType=x-scheme-handler/vosperine;"));
  EXPECT_TRUE(contains(linesOf(xdgMimeCalls), "default vosperine.desktop x-scheme-handler/vosperine"));

  const Finished stop = script({"stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  for (const char* said : {"Stopped the app", "Stopped the widget program", "Stopped the board server"})
    EXPECT_NE(stop.output.find(said), std::string::npos) << stop.output;
  ASSERT_TRUE(run.waitForFinished(10000));
  EXPECT_EQ(run.exitCode(), 0);  // the app ended cleanly on SIGTERM
  for (const Started& program : startedPrograms()) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(program.pid); }, 5000)) << program.name;
  }
  EXPECT_FALSE(answersOn(port));
  EXPECT_FALSE(fs::exists(records));

  const Finished again = script({"stop"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("Nothing to stop"), std::string::npos) << again.output;
}

TEST_F(RunScript, MakesTheLogsAndTheirFoldersPrivateAlsoWhereAnEarlierRunLeftThemOpen) {
  // What an earlier run left: folders 0755, logs 0644.
  const fs::path serverLog = data / "vosperine-server" / "server.log";
  const fs::path widgetLog = data / "vosperine" / "widget.log";
  fs::create_directories(widgetLog.parent_path());
  ::chmod(data.c_str(), 0755);
  ::chmod(widgetLog.parent_path().c_str(), 0755);
  std::ofstream(widgetLog) << "an earlier line\n";
  ::chmod(widgetLog.c_str(), 0644);

  QProcess run;
  start(run, portArguments());
  ASSERT_TRUE(QTest::qWaitFor([&] { return started("vosperine") || run.state() == QProcess::NotRunning; }, 60000));
  ASSERT_TRUE(started("vosperine")) << run.readAll().toStdString();

  EXPECT_EQ(modeOf(serverLog.parent_path()), 0700u);
  EXPECT_EQ(modeOf(serverLog), 0600u);
  EXPECT_EQ(modeOf(widgetLog.parent_path()), 0700u);
  EXPECT_EQ(modeOf(widgetLog), 0600u);
  EXPECT_EQ(modeOf(records), 0600u);
  // An earlier log is kept, only closed.
  EXPECT_EQ(linesOf(widgetLog).front(), "an earlier line");

  EXPECT_EQ(script({"stop"}).exitCode, 0);
  EXPECT_TRUE(run.waitForFinished(10000));
}

TEST_F(RunScript, WithoutADisplayTheServerKeepsRunningUntilStopped) {
  const Finished run = script(portArguments(), false);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("No display here"), std::string::npos) << run.output;
  const auto server = started("vosperine-server");
  ASSERT_TRUE(server);
  EXPECT_FALSE(started("vosperine-widget"));
  EXPECT_FALSE(started("vosperine"));
  EXPECT_TRUE(isRunning(server->pid));
  EXPECT_TRUE(answersOn(port));

  const Finished stop = script({"stop"}, false);
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(server->pid); }, 5000));
  EXPECT_FALSE(answersOn(port));
}

// A server that answers already (another user's, or one started by hand) is used, not recorded, and left alone.
TEST_F(RunScript, AServerThatAlreadyAnswersIsUsedAndNotStopped) {
  QTcpServer answering;
  ASSERT_TRUE(answering.listen(QHostAddress::LocalHost, port));
  const Finished run = script(portArguments(), false);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("already answers"), std::string::npos) << run.output;
  EXPECT_FALSE(started("vosperine-server"));

  const Finished stop = script({"stop"}, false);
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  EXPECT_NE(stop.output.find("Nothing to stop"), std::string::npos) << stop.output;
  EXPECT_TRUE(answersOn(port));
}

// Stop acts only on a recorded process that is still the recorded program, started at the recorded time: not on a
// process that has taken over the id since, nor on another program.
TEST_F(RunScript, StopEndsOnlyTheProcessesItRecorded) {
  const pid_t recorded = startOwn(widgetProgram);
  const pid_t sameProgramLater = startOwn(widgetProgram);
  const pid_t otherProgram = startOwn("/bin/sleep", {"600"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return startedPrograms().size() == 2; }, 10000));  // the stand-ins are ready
  const std::string widget = fs::canonical(widgetProgram).string();
  const std::string server = fs::canonical(serverProgram).string();
  const auto line = [](const std::string& name, pid_t pid, const std::string& start, const std::string& program) {
    return name + " " + std::to_string(pid) + " " + start + " " + program + "\n";
  };

  // The same program under the id, but started at another time: the id has been taken over since.
  const std::string otherStart = std::to_string(std::stoull(startTimeOf(sameProgramLater)) + 1);

  fs::create_directories(records.parent_path());
  std::ofstream(records) << line("widget", recorded, startTimeOf(recorded), widget)
                         << line("widget", sameProgramLater, otherStart, widget)
                         << line("server", otherProgram, startTimeOf(otherProgram), server)
                         << line("app", 999999999, "1", fs::canonical(appProgram).string())  // no such process
                         << "widget abc 1 " << widget << "\n"
                         << "not a record\n";

  const Finished stop = script({"stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(recorded); }, 5000));
  EXPECT_TRUE(isRunning(sameProgramLater));
  EXPECT_TRUE(isRunning(otherProgram));
  EXPECT_NE(stop.output.find("Stopped the widget program (process " + std::to_string(recorded) + ")"),
            std::string::npos)
      << stop.output;
  EXPECT_NE(stop.output.find("The app (process 999999999) is not running any more"), std::string::npos) << stop.output;
  EXPECT_NE(stop.output.find("no record: not a record"), std::string::npos) << stop.output;
  // What is not the recorded program is not kept either: a later stop does not look at those ids again.
  EXPECT_FALSE(fs::exists(records));
}

// The widget program starts the app for a click when none runs (detached: not its child). Stop ends such an app too,
// as it ends everything that the runs with this data folder or their programs started, and nothing else: not an app
// started otherwise (by hand, or by the desktop for a link), nor what a run with another data folder started.
TEST_F(RunScript, StopAlsoEndsAnAppThatTheWidgetProgramStartedAndNothingElse) {
  QProcess run;
  start(run, portArguments());
  ASSERT_TRUE(QTest::qWaitFor([&] { return started("vosperine") || run.state() == QProcess::NotRunning; }, 60000));
  ASSERT_TRUE(started("vosperine")) << run.readAll().toStdString();
  // A second device of the user on the same machine, run the same way.
  const fs::path otherData = folder.path() / "other-data";
  const quint16 otherPort = freePort();
  ASSERT_NE(otherPort, port);
  QProcess otherRun;
  start(otherRun, {"--port", QString::number(otherPort)}, true, otherData);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return startsOf("vosperine").size() == 2 || otherRun.state() == QProcess::NotRunning; }, 60000));
  ASSERT_EQ(startsOf("vosperine").size(), 2u) << otherRun.readAll().toStdString();
  const auto widgets = startsOf("vosperine-widget");
  const auto servers = startsOf("vosperine-server");
  ASSERT_EQ(widgets.size(), 2u);
  ASSERT_EQ(servers.size(), 2u);

  // The first device's app quits; a click on a widget of each device starts an app.
  ASSERT_EQ(::kill(startsOf("vosperine")[0].pid, SIGTERM), 0);
  ASSERT_TRUE(run.waitForFinished(10000));
  std::vector<pid_t> clicked;
  for (const Started& widget : widgets) {
    ASSERT_EQ(::kill(widget.pid, SIGUSR1), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return startsOf("vosperine").size() == 3 + clicked.size(); }, 10000));
    const Started app = startsOf("vosperine").back();
    EXPECT_EQ(app.arguments, std::vector<std::string>{"vosperine://edit"});
    clicked.push_back(app.pid);
  }
  // And an app started otherwise.
  const pid_t byHand = startOwn(appProgram);
  ASSERT_TRUE(QTest::qWaitFor([&] { return startsOf("vosperine").size() == 5; }, 10000));

  const Finished stop = script({"stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  for (const pid_t pid : {clicked[0], widgets[0].pid, servers[0].pid}) {
    EXPECT_NE(stop.output.find("(process " + std::to_string(pid) + ")"), std::string::npos) << stop.output;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(pid); }, 5000)) << pid;
  }
  for (const pid_t pid : {clicked[1], widgets[1].pid, servers[1].pid, startsOf("vosperine")[1].pid, byHand})
    EXPECT_TRUE(isRunning(pid)) << pid << "\n" << stop.output;
  EXPECT_FALSE(answersOn(port));
  EXPECT_TRUE(answersOn(otherPort));

  // The other device's stop ends its own, the app its widget program started among them.
  const Finished otherStop = script({"stop"}, true, otherData);
  EXPECT_EQ(otherStop.exitCode, 0) << otherStop.output;
  EXPECT_NE(otherStop.output.find("Stopped the app (process " + std::to_string(clicked[1]) + ")"), std::string::npos)
      << otherStop.output;
  for (const pid_t pid : {clicked[1], widgets[1].pid, servers[1].pid})
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(pid); }, 5000)) << pid;
  EXPECT_TRUE(otherRun.waitForFinished(10000));
  EXPECT_TRUE(isRunning(byHand));
}

TEST_F(RunScript, ABadPortIsRefusedBeforeAnythingRuns) {
  for (const QStringList& arguments :
       {QStringList{"--port"}, QStringList{"--port", "0"}, QStringList{"--port", "65536"}, QStringList{"--port", "86x"},
        QStringList{"--port", ""}, QStringList{"--port=-1"}, QStringList{"--port", "99999999999999999999"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Finished run = script(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_FALSE(fs::exists(cmakeCalls));
    EXPECT_TRUE(startedPrograms().empty());
  }
}

}  // namespace
}  // namespace vosperine::ui
