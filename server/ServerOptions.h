#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vosperine::server {

// A command line that cannot be run as given; the text says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything the command line sets. Defaults suit a small server; the limits are generous enough for tests.
struct ServerOptions {
  static constexpr int defaultPort = 8642;

  std::string listen = "127.0.0.1";
  int port = defaultPort;
  std::string database;  // empty: the default file under the user's data folder
  std::string tlsCertificate;
  std::string tlsKey;
  bool autoApprove = false;

  std::size_t maxBodyBytes = 64 * 1024;
  std::int64_t maxSlotsPerBoard = 1000;
  double addressRate = 50;  // requests per second per client address, after the burst; 0 turns it off
  double addressBurst = 1000;
  double deviceRate = 20;  // requests per second per device
  double deviceBurst = 400;
  int threads = 64;  // network threads; a write waiting for its disk sync holds none of them
  // Open connections one client address may hold; at the limit the address's longest-idle kept connection makes
  // room for a new one. A household or an office behind one address keeps many.
  int connectionsPerAddress = 256;
  int logIntervalMilliseconds = 250;  // request log lines are gathered this long at most; 0: written one by one
  int headTimeoutSeconds = 10;     // from a request's first byte (a new connection's start) until its head is complete
  int idleTimeoutSeconds = 90;     // a connection with no traffic for this long is closed

  bool help = false;
  // An operator command instead of serving: "pending", "approve BOARD", "reject BOARD".
  std::vector<std::string> command;

  // Throws UsageError.
  static ServerOptions parse(const std::vector<std::string>& arguments);
  static std::string usage();

  // The database file to open: `database`, or <data home>/vosperine-server/server.db where data home is
  // $XDG_DATA_HOME or ~/.local/share. Throws UsageError when neither that nor HOME is set.
  std::string databasePath() const;
  bool usesDefaultDatabase() const { return database.empty(); }
};

}  // namespace vosperine::server
