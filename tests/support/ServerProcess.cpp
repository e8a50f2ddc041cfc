/*
 * Runs vosperine-server as a child process with a temporary folder of its own, which holds its
 * database and log. The constructor makes the folder and calls launch, which returns once the
 * server has printed its port. A restart stops the child and launches another on the same folder,
 * so the data and the log carry on. pid_ goes back to -1 once the child is reaped, which lets stop
 * and kill be called again and return the last status. command runs the same binary as a separate
 * process on the same database, and approve, reject and pending build on it.
 */
#include "support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef VOSPERINE_TEST_SUPPORT_GTEST
#include <gtest/gtest.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vosperine::test {
namespace {

using Clock = std::chrono::steady_clock;

// ADD_FAILURE marks the test as failed without throwing or returning, so it can be used from the
// destructor. Without GoogleTest the message goes to stderr and nothing fails.
void reportUncleanExit(int status, const std::string& log) {
  const std::string message = "vosperine-server ended with status " + std::to_string(status) + "; its log:\n" + log;
#ifdef VOSPERINE_TEST_SUPPORT_GTEST
  ADD_FAILURE() << message;
#else
  std::fprintf(stderr, "%s\n", message.c_str());
#endif
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An exit code of 3 stays 3; an end by SIGTERM (15) gives 143 and by SIGKILL (9) gives 137, as in
// a shell.
int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// waitpid with a deadline; the status code, or nothing when the process still runs at the deadline.
std::optional<int> waitFor(pid_t pid, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return statusCode(status);
    // An error other than an interruption, such as a child already reaped, counts as an end with
    // status -1, so the loop does not run to the deadline.
    if (done < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so even a zero time-out looks at the process once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Ends a child for good: SIGTERM, a grace period, then SIGKILL; always reaps it.
int terminate(pid_t pid, Clock::duration grace) {
  ::kill(pid, SIGTERM);
  if (const auto code = waitFor(pid, grace)) return *code;
  ::kill(pid, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught or ignored, so this wait needs no deadline; it is repeated only when
  // a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return statusCode(status);
}

// Starts arguments[0] as a path, without a search in PATH. The dup2 copies on 1 and 2 survive the
// exec, while the descriptors passed in were opened close-on-exec and vanish in the child. The
// caller still owns its own copies and has to close them.
pid_t spawn(const std::vector<std::string>& arguments, int stdoutFd, int stderrFd) {
  std::vector<char*> argv;
  // The pointers refer to the caller's strings, which outlive the spawn call.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  // The child starts with default signal handling and nothing blocked, whatever the test process set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error code, so the text is made from that and not from errno.
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
  return pid;
}

int openForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

std::string ServerProcess::binaryPath() {
#ifdef VOSPERINE_SERVER_PATH
  return VOSPERINE_SERVER_PATH;
#else
  throw std::runtime_error("this build has no vosperine-server");
#endif
}

ServerProcess::ServerProcess(std::vector<std::string> extraArguments, std::chrono::milliseconds startTimeout)
    : extraArguments_(std::move(extraArguments)), startTimeout_(startTimeout) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vosperine-server-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards. Each fixture
  // gets a new folder, so several can run side by side.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  folder_ = pattern;
  database_ = folder_ + "/server.db";
  logPath_ = folder_ + "/server.log";
  try {
    launch();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the folder is removed here. launch
    // has already copied the log into its exception if the server failed to come up.
    std::filesystem::remove_all(folder_);
    throw;
  }
}

// Passes the wanted port to the server, but takes the real one from the line it prints.
void ServerProcess::launch(int port) {
  int pipeFds[2];
  // Close-on-exec keeps the write end out of other children; a copy left in one of them would hide
  // the end of file that tells of an early exit.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // Appends, so the log of an earlier run on the same database stays readable.
  const int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logFd < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    throw std::runtime_error("cannot create " + logPath_ + ": " + std::strerror(errno));
  }
  std::vector<std::string> arguments = {binaryPath(), "--listen", "127.0.0.1", "--port", std::to_string(port),
                                        "--db", database_};
#ifdef VOSPERINE_TEST_SUPPORT_GTEST
  // Tests read the request log right after a request is answered; benchmarks keep the server's gathered writes.
  arguments.insert(arguments.end(), {"--log-interval", "0"});
#endif
  arguments.insert(arguments.end(), extraArguments_.begin(), extraArguments_.end());
  try {
    pid_ = spawn(arguments, pipeFds[1], logFd);
  } catch (...) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(logFd);
    throw;
  }
  ::close(pipeFds[1]);
  ::close(logFd);
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  // The read end stays open until the next launch or the destructor, so later output of the server
  // does not meet a closed pipe.
  stdoutFd_ = pipeFds[0];
  exitStatus_ = -1;
  statusSeen_ = false;  // a new run: its end is checked again (and a restarted server is stopped with the fixture)
  port_ = 0;

  // Read stdout up to the first line break: "listening on 127.0.0.1:PORT".
  std::string line;
  const auto deadline = Clock::now() + startTimeout_;
  std::string failure;
  // A read may bring just part of the line, so the pieces are gathered until the line break.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Checked before poll, because a negative time-out would make poll wait without end. Less than
    // a millisecond left rounds down to 0 and counts as too late.
    if (left <= 0) {
      failure = "did not report listening in time";
      break;
    }
    pollfd fd{stdoutFd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file means that the write end is closed, normally because the server has exited.
    if (got <= 0) {
      failure = "exited before listening";
      break;
    }
    line.append(buffer, static_cast<std::size_t>(got));
  }
  constexpr std::string_view prefix = "listening on ";
  if (failure.empty()) {
    const auto colon = line.rfind(':');
    if (!line.starts_with(prefix) || colon == std::string::npos) failure = "printed \"" + line + "\"";
    else port_ = std::atoi(line.c_str() + colon + 1);
    if (failure.empty() && port_ <= 0) failure = "printed no port";
  }
  if (!failure.empty()) {
    // Also works for a server that has already exited: it is still unreaped, so its own exit
    // status comes back for the message.
    const int status = terminate(pid_, std::chrono::seconds(5));
    pid_ = -1;
    ::close(stdoutFd_);
    stdoutFd_ = -1;
    throw std::runtime_error("vosperine-server " + failure + " (status " + std::to_string(status) + "); its log:\n" +
                             readFile(logPath_));
  }
}

int ServerProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waits until the child is reaped, so the server is gone when this returns.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus_ = statusCode(status);
    pid_ = -1;
  }
  return exitStatus_;
}

void ServerProcess::restart() {
  // The old server has to end first, so that two servers do not run on the same database.
  stop();
  launch();
}

// Asks for the old port again, so a client that kept the base URL can reach the new run.
void ServerProcess::restartOnTheSamePort() {
  const int port = port_;
  stop();
  launch(port);
}

ServerProcess::~ServerProcess() {
  // A server that ends badly (a crash, or a sanitizer's report and its exit code) fails the test that ran it,
  // unless the test stopped it itself and looked at the status.
  if (!statusSeen_) {
    // The log is read before the folder is removed below.
    if (const int status = stop(); status != 0) reportUncleanExit(status, log());
  }
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  // With an error code remove_all reports a failure instead of throwing, which in a destructor
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ServerProcess::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ServerProcess::log() const { return readFile(logPath_); }

// Returns whole log lines in log order, from earlier runs on this folder too. The target is
// compared by prefix: "/a" also finds "/a/1" and "/ab".
std::vector<std::string> ServerProcess::requests(const std::string& method, const std::string& targetPrefix) const {
  std::vector<std::string> found;
  std::istringstream lines(log());
  std::string line;
  while (std::getline(lines, line)) {
    // Method and target are logged as printable ASCII without blanks, so the fields split on spaces.
    std::istringstream fields(line);
    std::string date, loggedMethod, target, status;
    // A line with fewer than four fields is not a request line and is passed over.
    if (!(fields >> date >> loggedMethod >> target >> status)) continue;
    if (loggedMethod == method && target.starts_with(targetPrefix)) found.push_back(line);
  }
  return found;
}

int ServerProcess::stop() {
  // The caller gets the status from here, so the destructor leaves the judgement to it.
  statusSeen_ = true;
  if (pid_ > 0) {
    exitStatus_ = terminate(pid_, std::chrono::seconds(60));
    pid_ = -1;
  }
  return exitStatus_;
}

CommandResult ServerProcess::command(const std::vector<std::string>& arguments) const {
  // Shared by all fixtures and threads, so each command gets its own pair of output files,
  // beginning with command-1.
  static std::atomic<int> counter = 0;
  const std::string stem = folder_ + "/command-" + std::to_string(++counter);
  const int outFd = openForWriting(stem + ".out");
  const int errFd = openForWriting(stem + ".err");
  std::vector<std::string> all = {binaryPath(), "--db", database_};
  all.insert(all.end(), arguments.begin(), arguments.end());
  pid_t pid = -1;
  try {
    pid = spawn(all, outFd, errFd);
  } catch (...) {
    ::close(outFd);
    ::close(errFd);
    throw;
  }
  ::close(outFd);
  ::close(errFd);
  CommandResult result;
  // A command gets 60 seconds, then SIGTERM and 5 more before SIGKILL; the exit code then tells
  // how it ended, such as 143.
  if (const auto code = waitFor(pid, std::chrono::seconds(60))) result.exitCode = *code;
  else result.exitCode = terminate(pid, std::chrono::seconds(5));
  // The output goes through files, so a command that writes a lot does not block on a full pipe
  // while nobody reads.
  result.out = readFile(stem + ".out");
  result.err = readFile(stem + ".err");
  return result;
}

void ServerProcess::approve(const std::string& board) const {
  const auto result = command({"approve", board});
  if (result.exitCode != 0) throw std::runtime_error("approve " + board + " failed: " + result.err);
}

void ServerProcess::reject(const std::string& board) const {
  const auto result = command({"reject", board});
  if (result.exitCode != 0) throw std::runtime_error("reject " + board + " failed: " + result.err);
}

std::vector<std::string> ServerProcess::pending() const {
  const auto result = command({"pending"});
  if (result.exitCode != 0) throw std::runtime_error("pending failed: " + result.err);
  std::vector<std::string> boards;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) boards.push_back(line.substr(0, line.find(' ')));
  return boards;
}

}  // namespace vosperine::test
