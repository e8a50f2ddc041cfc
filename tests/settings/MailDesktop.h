#pragma once
// The desktop as "Send" finds it: PATH holds only a folder with the stand-ins of xdg-utils that the case wants.
//
// The stand-in xdg-open first says on its standard error that it cannot open the URL, naming it, as the real one does
// when no app takes it, then writes the URL it was given to a file. The stand-in xdg-mime answers at once (naming a
// mail app or none), answers only once the test releases it, or never answers: then it is the tests' stand-in
// program, which runs until it is ended and notes its process id.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QtGlobal>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include "support/TemporaryFolder.h"
#include "support/TextFiles.h"

namespace vosperine::test {

class MailDesktop {
 public:
  enum class XdgMime { none, namesNoApp, namesMailApp, answersWhenReleased, neverAnswers };

  explicit MailDesktop(XdgMime xdgMime, bool xdgOpen = true)
      : savedPath_(qgetenv("PATH")), savedLog_(qgetenv("VOSPERINE_STAND_IN_LOG")) {
    const std::filesystem::path bin = folder_.path() / "bin";
    std::filesystem::create_directories(bin);
    switch (xdgMime) {
      case XdgMime::none:
        break;
      case XdgMime::namesNoApp:
        script(bin / "xdg-mime", "exit 0\n");
        break;
      case XdgMime::namesMailApp:
        script(bin / "xdg-mime", "printf '%s\\n' mail.desktop\n");
        break;
      case XdgMime::answersWhenReleased:
        script(bin / "xdg-mime", "while [ ! -e '" + releaseFile().string() + "' ]; do /bin/sleep 0.02; done\n"
                                 "printf '%s\\n' mail.desktop\n");
        break;
      case XdgMime::neverAnswers:
        std::filesystem::create_symlink(VOSPERINE_STAND_IN_PATH, bin / "xdg-mime");
        break;
    }
    if (xdgOpen) {
      script(bin / "xdg-open", "printf 'xdg-open: no method available for opening %s\\n' \"$1\" >&2\n"
                               "printf '%s' \"$1\" > '" + (folder_.path() / "opened").string() + "'\n");
    }
    qputenv("PATH", QByteArray::fromStdString(bin.string()));
    qputenv("VOSPERINE_STAND_IN_LOG", QByteArray::fromStdString(standInLog().string()));
  }
  ~MailDesktop() {
    qputenv("PATH", savedPath_);
    if (savedLog_.isNull()) qunsetenv("VOSPERINE_STAND_IN_LOG");
    else qputenv("VOSPERINE_STAND_IN_LOG", savedLog_);
  }
  MailDesktop(const MailDesktop&) = delete;
  MailDesktop& operator=(const MailDesktop&) = delete;

  // The URL xdg-open was given, once it has been.
  std::optional<std::string> opened() const {
    if (!std::filesystem::exists(folder_.path() / "opened")) return std::nullopt;
    return fileText(folder_.path() / "opened");
  }

  // Lets an xdg-mime that answers when released answer.
  void release() const { writeText(releaseFile(), ""); }

  // The process ids of the xdg-mime that never answers, one for each start, as it noted them once running.
  std::vector<pid_t> neverAnsweringStarts() const {
    std::vector<pid_t> pids;
    if (!std::filesystem::exists(standInLog())) return pids;
    std::istringstream lines(fileText(standInLog()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      pid_t pid = 0;
      std::string name;
      if (words >> pid >> name && name == "xdg-mime") pids.push_back(pid);
    }
    return pids;
  }

  // Whether a process is gone: ended and reaped by its parent.
  static bool isGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

 private:
  std::filesystem::path releaseFile() const { return folder_.path() / "release"; }
  std::filesystem::path standInLog() const { return folder_.path() / "stand-in.log"; }

  static void script(const std::filesystem::path& path, const std::string& body) {
    writeText(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  TemporaryFolder folder_;
  QByteArray savedPath_;
  QByteArray savedLog_;
};

// The names of this process's threads as the system keeps them.
inline QStringList threadNames() {
  QStringList names;
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
  }
  return names;
}

}  // namespace vosperine::test
