/*
 * Turns the command line into options in one pass, then checks the rules that span several
 * arguments: the certificate with its key, and the command with its number of words. Words without
 * a leading "-" are gathered in order as the command, so options may stand before, between or
 * after them. Problems are thrown as UsageError. The database path is worked out separately, on
 * request, so parsing does not depend on the environment.
 */
#include "server/ServerOptions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vosperine::server {
namespace {

// Reads the whole text as one number of type T within low and high, both included. std::from_chars
// skips no leading spaces and takes no "+", and for an unsigned T it takes no "-" either.
template <class T>
T number(const std::string& flag, const std::string& text, T low, T high) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "80x" parses as 80 but stops before the end of the text, so it is refused. The range test is
  // written as a negated "inside" because NaN fails every comparison: asking "below low or above
  // high" would let it through.
  if (error != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high) ||
      (std::is_floating_point_v<T> && !std::isfinite(static_cast<double>(value))))
    throw UsageError(flag + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not \"" + text + "\"");
  return value;
}

}  // namespace

ServerOptions ServerOptions::parse(const std::vector<std::string>& arguments) {
  ServerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Returns the next argument and moves the loop's own index onto it, so the loop does not read
    // it again as an option. Whatever comes next is taken, even with a leading "-": after "--db
    // --help" the database is called "--help" and no help is asked for.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
      return arguments[++i];
    };
    // `argument` stays bound to the option's own element while value() moves the index, so
    // messages name the right flag. An option given twice keeps its last value. Help does not end
    // the parsing: a mistake elsewhere on the line still throws. The test for a leading "-" must
    // come after the known options, and the command words last.
    if (argument == "--help" || argument == "-h") options.help = true;
    else if (argument == "--listen") options.listen = value();
    else if (argument == "--port") options.port = number<int>(argument, value(), 0, 65535);
    else if (argument == "--db") options.database = value();
    else if (argument == "--tls-cert") options.tlsCertificate = value();
    else if (argument == "--tls-key") options.tlsKey = value();
    else if (argument == "--auto-approve") options.autoApprove = true;
    else if (argument == "--max-body") options.maxBodyBytes = number<std::size_t>(argument, value(), 1024, 64 << 20);
    else if (argument == "--max-slots") options.maxSlotsPerBoard = number<std::int64_t>(argument, value(), 1, 1000000);
    else if (argument == "--address-rate") options.addressRate = number<double>(argument, value(), 0, 1e9);
    else if (argument == "--address-burst") options.addressBurst = number<double>(argument, value(), 1, 1e9);
    else if (argument == "--device-rate") options.deviceRate = number<double>(argument, value(), 0, 1e9);
    else if (argument == "--device-burst") options.deviceBurst = number<double>(argument, value(), 1, 1e9);
    else if (argument == "--threads") options.threads = number<int>(argument, value(), 1, 1024);
    else if (argument == "--address-connections")
      options.connectionsPerAddress = number<int>(argument, value(), 1, 100000);
    else if (argument == "--head-timeout") options.headTimeoutSeconds = number<int>(argument, value(), 1, 3600);
    else if (argument == "--idle-timeout") options.idleTimeoutSeconds = number<int>(argument, value(), 1, 3600);
    else if (argument == "--log-interval") options.logIntervalMilliseconds = number<int>(argument, value(), 0, 10000);
    else if (argument.starts_with("-")) throw UsageError("unknown option " + argument);
    else options.command.push_back(argument);
  }
  // Reached with an empty text when the option was given as an empty argument.
  if (options.listen.empty()) throw UsageError("--listen needs an address");
  // The two sides differ when exactly one of the files is named; both or neither is accepted.
  if (options.tlsCertificate.empty() != options.tlsKey.empty())
    throw UsageError("--tls-cert and --tls-key go together");
  if (!options.command.empty()) {
    const std::string& name = options.command.front();
    // The expected number includes the command's name, and 0 marks an unknown name. "approve"
    // alone has one word where two are expected, so it is refused. runOperatorCommand relies on
    // this check when it reads its second word.
    const std::size_t expected = name == "pending" ? 1 : (name == "approve" || name == "reject") ? 2 : 0;
    if (expected == 0) throw UsageError("unknown command \"" + name + "\"");
    if (options.command.size() != expected)
      throw UsageError(name == "pending" ? "pending takes no argument" : name + " needs exactly one board id");
  }
  return options;
}

// Builds the path only; no directory or file is created here. An explicit --db wins and leaves the
// environment unread.
std::string ServerOptions::databasePath() const {
  if (!database.empty()) return database;
  std::string dataHome;
  // A relative XDG_DATA_HOME is passed over as if it were not set: with "data" there and HOME set
  // to "/srv/v", the result is "/srv/v/.local/share/vosperine-server/server.db".
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') dataHome = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') dataHome = std::string(home) + "/.local/share";
  else throw UsageError("no --db given and neither XDG_DATA_HOME nor HOME is set");
  return dataHome + "/vosperine-server/server.db";
}

// The raw string is returned exactly as laid out, line breaks and indentation included. Its
// defaults are plain text that nothing ties to the option fields, so a changed default or a new
// option has to be entered here by hand too.
std::string ServerOptions::usage() {
  return R"(Usage: vosperine-server [options]                 serve boards
       vosperine-server [--db FILE] pending         list boards waiting for approval
       vosperine-server [--db FILE] approve BOARD   approve a waiting board
       vosperine-server [--db FILE] reject BOARD    delete a waiting board

Options:
  --listen ADDR         address to listen on (default 127.0.0.1)
  --port N              port (default 8642; 0 picks a free port)
  --db FILE             database file (default $XDG_DATA_HOME/vosperine-server/server.db,
                        or ~/.local/share/vosperine-server/server.db)
  --tls-cert FILE       serve HTTPS with this certificate chain (PEM) ...
  --tls-key FILE        ... and this private key (PEM)
  --auto-approve        approve new boards at once (a personal server)
  --max-body BYTES      largest request body (default 65536)
  --max-slots N         most slots on one board (default 1000)
  --address-rate R      requests per second per client address after the burst (default 50; 0: no limit)
  --address-burst N     requests one address may make at once (default 1000)
  --device-rate R       requests per second per device after the burst (default 20; 0: no limit)
  --device-burst N      requests one device may make at once (default 400)
  --address-connections N
                        open connections one client address may hold (default 256); at the limit its
                        longest-idle kept connection makes room for a new one, which is refused only when
                        every connection of the address is inside a request
  --head-timeout S      seconds a client may take to send a request's headers, from its first byte (or from
                        connecting) (default 10)
  --idle-timeout S      seconds a connection may stay open with no traffic (default 90: longer than the apps'
                        poll interval, so a polling app keeps its connection)
  --threads N           network threads (default 64)
  --log-interval MS     request log lines are written together at least this often (default 250; 0: each one
                        as it is answered)
  --help                show this text

When it is ready, the server prints "listening on ADDR:PORT". SIGTERM or SIGINT stop it cleanly.
)";
}

}  // namespace vosperine::server
