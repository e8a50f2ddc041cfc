// vosperine-server: serves boards over HTTP(S), or runs an operator command on its database.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/ProcessSignals.h"
#include "server/BoardServer.h"
#include "server/OperatorCommands.h"
#include "server/ServerOptions.h"
#include "server/ServerStore.h"

using namespace vosperine::server;

namespace {

// Creates the missing folders of the default database path, each readable by the owner only.
void makePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot create " + built.string() + ": " + std::strerror(errno));
  }
}

// Each connection is a file descriptor: take all the process may have.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int serve(const ServerOptions& options, const std::string& databasePath) {
  raiseOpenFileLimit();
  // Every write frees the statement journal SQLite allocated for it; with the default threshold the allocator hands
  // that memory back to the system each time (madvise, then page faults to take it again on the next request).
  ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // SIGTERM and SIGINT are taken by one thread with sigwait; every other thread (the HTTP threads included) inherits
  // the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto store = std::make_shared<ServerStore>(databasePath);
  BoardServer server(options, store);
  server.bind();
  std::cout << "listening on " << server.boundAddress() << std::endl;

  std::atomic<bool> finished = false;
  std::thread signals([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (!finished) std::fprintf(stderr, "stopping on signal %d\n", signal);
    server.stop();
  });
  const bool served = server.run();
  finished = true;
  pthread_kill(signals.native_handle(), SIGTERM);  // ends the sigwait when the server stopped by itself
  signals.join();
  std::fprintf(stderr, "stopped\n");
  return served ? exitOk : exitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the server
  vosperine::platform::ignoreFileSizeLimitSignal();
  ServerOptions options;
  try {
    options = ServerOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "vosperine-server: " << error.what() << "\nTry: vosperine-server --help\n";
    return exitUsage;
  }
  if (options.help) {
    std::cout << ServerOptions::usage();
    return exitOk;
  }

  try {
    ::umask(077);
    const std::string databasePath = options.databasePath();
    const bool exists = std::filesystem::exists(databasePath);
    if (!options.command.empty()) {
      // An operator command never creates a database: a wrong path should not look like an empty server.
      if (!exists) {
        std::cerr << "vosperine-server: no database at " << databasePath << "\n";
        return exitFailed;
      }
      ServerStore store(databasePath);
      return runOperatorCommand(store, options.command, std::cout, std::cerr);
    }
    if (options.usesDefaultDatabase()) makePrivateFolders(std::filesystem::path(databasePath).parent_path());
    return serve(options, databasePath);
  } catch (const UsageError& error) {
    std::cerr << "vosperine-server: " << error.what() << "\n";
    return exitUsage;
  } catch (const std::exception& error) {
    std::cerr << "vosperine-server: " << error.what() << "\n";
    return exitFailed;
  }
}
