// A stand-in for the built programs when a test runs the scripts: it notes how it was started, answers on the port
// of a "--port N" argument the way the board server would, and runs until SIGTERM or SIGINT ends it. SIGUSR1 makes
// it start the `vosperine` beside it with a link, the way the widget program starts the app for a click when none
// runs: detached (in a session of its own, not its child), with its own environment.
//
// With VOSPERINE_STAND_IN_LOG set, it appends one line to that file: its process id, its name (the last part of
// argv[0]) and its arguments, separated by single spaces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

int listenOnLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void startAppBeside(std::string_view self) {
  const std::string app = std::string(self.substr(0, self.rfind('/') + 1)) + "vosperine";
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl(app.c_str(), app.c_str(), "vosperine://edit", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything else, so a signal sent as soon as the log line is there is not lost.
  sigset_t takenSignals;
  sigemptyset(&takenSignals);
  sigaddset(&takenSignals, SIGTERM);
  sigaddset(&takenSignals, SIGINT);
  sigaddset(&takenSignals, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &takenSignals, nullptr);
  const int signals = ::signalfd(-1, &takenSignals, SFD_CLOEXEC);
  if (signals < 0) return 3;

  int listening = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--port") {
      listening = listenOnLoopback(std::atoi(argv[i + 1]));
      if (listening < 0) {
        std::perror("stand-in: cannot listen");
        return 4;
      }
    }
  }

  if (const char* logPath = std::getenv("VOSPERINE_STAND_IN_LOG")) {
    std::string line = std::to_string(::getpid()) + " ";
    const std::string_view program = argv[0];
    line += program.substr(program.rfind('/') + 1);
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    std::ofstream(logPath, std::ios::app) << line << "\n";
  }

  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {listening, POLLIN, 0}};
    if (::poll(fds, listening >= 0 ? 2 : 1, -1) < 0) continue;
    if (fds[0].revents != 0) {
      signalfd_siginfo received{};
      if (::read(signals, &received, sizeof received) == sizeof received && received.ssi_signo == SIGUSR1) {
        startAppBeside(argv[0]);
        continue;
      }
      return 0;
    }
    if (listening >= 0 && (fds[1].revents & POLLIN)) {
      const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) ::close(connection);
    }
  }
}
