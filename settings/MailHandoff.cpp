#include "settings/MailHandoff.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/MainQueue.h"

extern char** environ;

namespace vosperine::ui {
namespace {

// More than any desktop entry's name; the rest is not read.
constexpr std::size_t longestAnswer = 4096;

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Runs `program query default x-scheme-handler/mailto` and waits for it until the deadline or until `stopFd` is
// readable. Whatever happens, the child and its process group are gone when this returns. `stopped` tells a stop.
MailHandler askXdgMime(const std::string& program, int stopFd, std::chrono::steady_clock::time_point deadline,
                       bool& stopped) {
  stopped = false;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return MailHandler::unanswered;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that what it starts ends with it; signals as a fresh program expects them (the app ignores
  // some, and its threads block others).
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (const int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals, signal);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string query = "query", kind = "default", scheme = "x-scheme-handler/mailto";
  std::string path = program;
  char* arguments[] = {path.data(), query.data(), kind.data(), scheme.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  closeQuietly(output[1]);
  if (spawned != 0) {
    closeQuietly(output[0]);
    return MailHandler::unanswered;
  }

  // Told when the child ends; without pidfds, looked at every few milliseconds instead.
  int exitFd = int(::syscall(SYS_pidfd_open, pid, 0));
  std::string answer;
  bool outputOpen = true;
  bool exited = false;
  bool late = false;
  const auto hasExited = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  // Reads what is there without waiting; false at the end of the output.
  const auto readOutput = [&] {
    char buffer[512];
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got > 0) {
      answer.append(buffer, std::min(std::size_t(got), longestAnswer - std::min(answer.size(), longestAnswer)));
      return true;
    }
    return got < 0 && errno == EINTR;
  };
  while (!exited) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd watched[3] = {{stopFd, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}, {exitFd, POLLIN, 0}};
    const int wait = exitFd >= 0 ? int(left.count()) : int(std::min<std::int64_t>(left.count(), 10));
    if (::poll(watched, 3, wait) < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) {
      stopped = true;
      break;
    }
    if (watched[1].revents != 0 && !readOutput()) outputOpen = false;
    exited = exitFd >= 0 ? watched[2].revents != 0 : hasExited();
  }
  // What it wrote before it ended, even when that is still in the pipe.
  if (exited) {
    for (pollfd ready{output[0], POLLIN, 0}; outputOpen && ::poll(&ready, 1, 0) > 0; ready.revents = 0)
      if (!readOutput()) outputOpen = false;
  }
  closeQuietly(exitFd);
  closeQuietly(output[0]);
  // It and anything it started in its group; the group lasts while the ended child is not yet reaped.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped || late || !exited || !WIFEXITED(status)) return MailHandler::unanswered;
  // It names the desktop entry of the app, or nothing.
  return QByteArray::fromStdString(answer).trimmed().isEmpty() ? MailHandler::absent : MailHandler::present;
}

// Starts xdg-open with `mail`, its output and error sent nowhere: neither it nor the mail app it starts may write the
// link where the app's output is kept.
bool startSilenced(const QString& xdgOpen, const QUrl& mail) {
  QProcess opener;
  opener.setProgram(xdgOpen);
  opener.setArguments({QString::fromLatin1(mail.toEncoded())});
  opener.setStandardInputFile(QProcess::nullDevice());
  opener.setStandardOutputFile(QProcess::nullDevice());
  opener.setStandardErrorFile(QProcess::nullDevice());
  return opener.startDetached();
}

}  // namespace

struct MailHandlerQuery::Shared {
  std::function<void(MailHandler)> answered;
  bool stopped = false;  // main thread only
};

MailHandlerQuery::MailHandlerQuery(const QString& xdgMime, std::shared_ptr<platform::MainQueue> mainQueue,
                                   std::function<void(MailHandler)> answered, double limitSeconds)
    : shared_(std::make_shared<Shared>()) {
  shared_->answered = std::move(answered);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(0.0, limitSeconds)));
  const auto answer = [shared = shared_, mainQueue](MailHandler handler) {
    mainQueue->post([shared, handler] {
      if (!shared->stopped) shared->answered(handler);
    });
  };
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    answer(MailHandler::unanswered);
    return;
  }
  try {
    thread_ = platform::Thread("vosperine.mail", 0,
                               [program = xdgMime.toStdString(), stopFd = stopPipe_[0], deadline, answer] {
                                 bool stopped = false;
                                 const MailHandler handler = askXdgMime(program, stopFd, deadline, stopped);
                                 if (!stopped) answer(handler);
                               });
  } catch (const std::system_error&) {
    answer(MailHandler::unanswered);
  }
}

MailHandlerQuery::~MailHandlerQuery() {
  shared_->stopped = true;
  if (stopPipe_[1] >= 0) {
    const char byte = 1;
    while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (thread_.joinable()) thread_.join();
  closeQuietly(stopPipe_[0]);
  closeQuietly(stopPipe_[1]);
}

bool openInMailApp(const QUrl& mail, MailHandler handler) {
  if (handler == MailHandler::absent || handler == MailHandler::unanswered) return false;
  // With nothing to ask, xdg-open finds out for itself. Without it nothing is started: a launcher Qt would start in
  // its place (a browser, a desktop's own opener) would write where the app's output goes.
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  return !xdgOpen.isEmpty() && startSilenced(xdgOpen, mail);
}

}  // namespace vosperine::ui
