// scripts/install-desktop run for a user whose home is a temporary folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "app/LoginItem.h"
#include "support/LimitedProcess.h"
#include "support/TemporaryFolder.h"

namespace vosperine::ui {
namespace {

namespace fs = std::filesystem;

// From the build's own record of the sources: __FILE__ may be relative to the compiler's folder (ccache).
const fs::path repository = fs::path(QT_TESTCASE_SOURCEDIR).parent_path();

// A run that ended other than by a normal exit (killed after the timeout, crashed or never
// started) keeps exitCode at -1, so a check for 0 fails for it too.
struct Finished {
  int exitCode = -1;
  QString output;
};

// GoogleTest makes a new fixture for each test, so the tests share no folder. Programs run with
// the locations below as the user's own, and the entry is then looked for under dataHome().
class InstallDesktop : public ::testing::Test {
 protected:
  fs::path home() const { return folder.path() / "home"; }
  fs::path dataHome() const { return folder.path() / "data"; }
  fs::path configHome() const { return folder.path() / "config"; }
  fs::path entry() const { return dataHome() / "applications" / "vosperine.desktop"; }

  // Starts from the test's own environment, so that PATH still leads to bash and the desktop
  // tools, and then moves the user's folders into the temporary one.
  QProcessEnvironment environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(dataHome().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome().string()));
    // The generic path of xdg-mime, whatever desktop the tests run under.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      environment.remove(name);
    return environment;
  }

  // Waits at most 60 seconds and answers standard output and error as one text, which failed
  // checks print. An empty workingFolder leaves the process in the test's own.
  Finished run(const QString& program, const QStringList& arguments, const fs::path& workingFolder = {}) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingFolder.empty()) process.setWorkingDirectory(QString::fromStdString(workingFolder.string()));
    process.start(program, arguments);
    Finished result;
    // False also when the program could not be started. After a timeout the process is killed and
    // waited for, and its output is dropped: the caller gets -1 and an empty text.
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    // exitCode() means something only after a normal exit; a crash keeps the -1.
    if (process.exitStatus() == QProcess::NormalExit) result.exitCode = process.exitCode();
    return result;
  }

  // Hands the script to bash as a file, so the script's own execute permission does not matter.
  Finished install(const QStringList& arguments, const fs::path& workingFolder = {}) const {
    return run(QStringLiteral("bash"),
               QStringList{QString::fromStdString((repository / "scripts" / "install-desktop").string())} + arguments,
               workingFolder);
  }

  // A stand-in for the built program: the script only needs an executable file.
  fs::path fakeProgram(const std::string& folderName) const {
    const fs::path program = folder.path() / folderName / "vosperine";
    fs::create_directories(program.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement. It is created
    // without execute permission, which the next step adds.
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  // A file that cannot be opened gives no lines, an empty one gives a single empty line, so a
  // check for any lines tells that the entry exists. Text ending in a newline has an empty last
  // element.
  static std::vector<QByteArray> linesOf(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::vector<QByteArray> lines;
    for (const QByteArray& line : file.readAll().split('\n')) lines.push_back(line);
    return lines;
  }

  static bool has(const std::vector<QByteArray>& lines, const QByteArray& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test::TemporaryFolder folder;
};

// The two desktop tools are optional: without one its check is left out and the test says so at
// the end, while the checks of the entry's text and mode still run.
TEST_F(InstallDesktop, PutsTheEntryInPlaceWithTheProgramsAbsolutePathAndTheSchemeHandler) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  // Folder names that need no quoting, that need quotes, and that need every escape of a quoted argument.
  for (const std::string& name : {std::string("bin"), std::string("my apps"), std::string("odd $`\"\\%'&;(x)")}) {
    SCOPED_TRACE(name);
    // Without this, a run that wrote nothing could pass on the entry left by the name before.
    fs::remove_all(dataHome());
    const fs::path program = fakeProgram(name);
    const Finished result = install({QString::fromStdString(program.string())});
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();

    const auto lines = linesOf(entry());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[Desktop Entry]");
    // The script quotes the path the way the app does for its autostart entry.
    const auto argument = desktopExecArgument(QString::fromStdString(program.string()));
    ASSERT_TRUE(argument);
    // %U is the field code that the desktop replaces with the links to open. It stands outside the
    // quotes: for "my apps" the line ends in my apps/vosperine" %U.
    EXPECT_TRUE(has(lines, "Exec=" + argument->toUtf8() + " %U")) << result.output.toStdString();
    for (const QByteArray& line : {QByteArray("MimeType=x-scheme-handler/vosperine;"), QByteArray("Name=Vosperine"),
                                   QByteArray("Type=Application"), QByteArray("Categories=Office;Utility;"),
                                   QByteArray("Terminal=false")}) {
      EXPECT_TRUE(has(lines, line)) << line.toStdString();
    }
    struct stat info {};
    ASSERT_EQ(::stat(entry().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    for (const auto& file : fs::directory_iterator(entry().parent_path()))
      EXPECT_FALSE(file.path().filename().string().starts_with(".")) << "a temporary file was left: " << file.path();

    if (!validator.isEmpty()) {
      const Finished validation = run(validator, {QString::fromStdString(entry().string())});
      EXPECT_EQ(validation.exitCode, 0) << validation.output.toStdString();
      // Hints are fine (two main categories are what we want); errors and warnings are not.
      EXPECT_FALSE(validation.output.contains(QStringLiteral("error:")) ||
                   validation.output.contains(QStringLiteral("warning:")))
          << validation.output.toStdString();
    }
    if (!xdgMime.isEmpty()) {
      // Asked in the same environment as the script, so the answer comes from the temporary data
      // and config folders and shows what was registered there. trimmed() drops the line end after
      // the name.
      const Finished query = run(xdgMime, {"query", "default", "x-scheme-handler/vosperine"});
      EXPECT_EQ(query.output.trimmed(), QStringLiteral("vosperine.desktop"));
    }
  }
  if (validator.isEmpty()) std::cout << "desktop-file-validate is not installed: entries not validated\n";
  if (xdgMime.isEmpty()) std::cout << "xdg-mime is not installed: the scheme handler not checked\n";
}

// Under a file-size limit (`prlimit --fsize=0`) the entry cannot be written: the script says so and fails, keeps the
// entry that was there and leaves no temporary file, instead of SIGXFSZ ending it halfway.
TEST_F(InstallDesktop, AnEntryThatCannotBeWrittenIsReportedAndLeavesNothingBehind) {
  const std::string program = fakeProgram("bin").string();
  ASSERT_EQ(install({QString::fromStdString(program)}).exitCode, 0);
  const auto before = linesOf(entry());
  ASSERT_FALSE(before.empty());
  const std::string moved = fakeProgram("other").string();  // a new Exec line to write

  test::LimitedProcess script(
      {.arguments = {QStandardPaths::findExecutable(QStringLiteral("bash")).toStdString(),
                     (repository / "scripts" / "install-desktop").string(), moved},
       .environment = {{"HOME", home().string()}, {"XDG_DATA_HOME", dataHome().string()},
                       {"XDG_CONFIG_HOME", configHome().string()}},
       .fileSizeLimit = 0});
  EXPECT_EQ(script.waitFor(std::chrono::seconds(60)), 1);
  const std::string output = script.output();
  EXPECT_NE(output.find("install-desktop: cannot write " + entry().string()), std::string::npos) << output;
  // All lines are compared, so a truncated or half replaced entry shows as well as a missing one.
  EXPECT_EQ(linesOf(entry()), before);
  for (const auto& file : fs::directory_iterator(entry().parent_path()))
    EXPECT_FALSE(file.path().filename().string().starts_with(".")) << "a temporary file was left: " << file.path();
}

TEST_F(InstallDesktop, ARelativePathIsMadeAbsoluteAndAMissingProgramIsRefused) {
  // Creates work/build/vosperine. The script then runs in work and is given build/vosperine, so
  // the expected path is the two joined.
  fakeProgram("work/build");
  const Finished relative = install({"build/vosperine"}, folder.path() / "work");
  ASSERT_EQ(relative.exitCode, 0) << relative.output.toStdString();
  EXPECT_TRUE(has(linesOf(entry()), "Exec=" + QByteArray::fromStdString((folder.path() / "work/build/vosperine").string()) +
                                        " %U"));

  // The install above left an entry. It has to go first, or the checks that no entry exists would
  // fail even after a correct refusal.
  fs::remove_all(dataHome());
  const Finished missing = install({QString::fromStdString((folder.path() / "nothing" / "vosperine").string())});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_FALSE(fs::exists(entry()));

  // This file exists but loses its execute permission, so the script has to check more than
  // existence.
  const fs::path notExecutable = fakeProgram("plain");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(install({QString::fromStdString(notExecutable.string())}).exitCode, 0);
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace vosperine::ui
