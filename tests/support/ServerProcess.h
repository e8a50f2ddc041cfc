#pragma once
// Runs the real vosperine-server binary for a test: on 127.0.0.1, a free port, a fresh database in its own
// temporary folder. The server's stderr (its request log) goes to a file that failure messages can quote.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vosperine::test {

struct CommandResult {
  int exitCode = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

class ServerProcess {
 public:
  // Starts the server with these extra flags (for instance "--auto-approve") and waits for its "listening on" line.
  // Under the tests the server writes each request's log line as it answers (--log-interval 0), so requests() sees
  // a request as soon as its answer is in.
  // Throws std::runtime_error, quoting the server's log, when it does not start in time: a sanitizer build on a
  // machine busy with other builds can take long to start, so the default wait is generous (a server that fails to
  // start exits, and that is seen at once).
  explicit ServerProcess(std::vector<std::string> extraArguments = {},
                         std::chrono::milliseconds startTimeout = std::chrono::seconds(180));
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  static std::string binaryPath();

  int port() const { return port_; }
  std::string baseURL() const;  // "http://127.0.0.1:PORT"
  const std::string& databasePath() const { return database_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // The server's stderr so far.
  std::string log() const;
  // The requests the server answered so far (it logs one line "DATE METHOD TARGET STATUS DURATION" per request as
  // it answers), those with this method and a target that starts with `targetPrefix`.
  // The lines are returned as logged, oldest first.
  std::vector<std::string> requests(const std::string& method, const std::string& targetPrefix) const;

  // Runs the binary with "--db <this database>" and the arguments, and waits for it.
  CommandResult command(const std::vector<std::string>& arguments) const;
  // Operator commands; approve and reject throw std::runtime_error when the command fails.
  void approve(const std::string& board) const;
  void reject(const std::string& board) const;
  std::vector<std::string> pending() const;  // ids of the boards waiting for approval

  // SIGTERM, then waits (SIGKILL after a grace period). Returns the exit status as CommandResult::exitCode does;
  // calling it again returns the same status. Without a call, the destructor stops the server and fails the
  // running test when it did not exit with 0.
  int stop();
  // SIGKILL at once, as a crash would end it; returns the exit status.
  int kill();
  // Stops the server if it runs and starts it again on the same database (on a new port), with the same flags.
  void restart();
  // The same on the port it had, at once: as an operator restarts a server its clients know.
  void restartOnTheSamePort();

 private:
  void launch(int port = 0);

  std::vector<std::string> extraArguments_;
  std::chrono::milliseconds startTimeout_;
  std::string folder_;
  std::string database_;
  std::string logPath_;
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int port_ = 0;
  int exitStatus_ = -1;
  bool statusSeen_ = false;
};

}  // namespace vosperine::test
