#pragma once
// Runs one of our programs the way a user's shell runs it under `prlimit --fsize=N`: no file it writes may grow past
// N bytes, and SIGXFSZ has its default action (it ends the program), whatever the test process has set up. Its
// stdout and stderr go to one pipe that output() reads, so the limit does not hold back what it says.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vosperine::test {

class LimitedProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;                            // the program's absolute path first
    std::vector<std::pair<std::string, std::string>> environment;  // set on top of the test's own
    std::uint64_t fileSizeLimit = 0;                               // bytes
  };

  // Throws std::runtime_error when the program cannot be started.
  explicit LimitedProcess(const Options& options);
  // Kills the program if it still runs.
  ~LimitedProcess();
  LimitedProcess(const LimitedProcess&) = delete;
  LimitedProcess& operator=(const LimitedProcess&) = delete;

  // The exit code, or 128 + the signal that ended it; nothing while it still runs at the end of the wait.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  // SIGTERM, then waits for it (SIGKILL after a grace period); the status as waitFor gives it.
  int terminate();
  pid_t pid() const { return pid_; }
  // What it wrote to stdout and stderr: so far, or once it has ended, all of it.
  std::string output();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int outputFd_ = -1;
  mutable std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

}  // namespace vosperine::test
