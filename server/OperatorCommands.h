#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "server/ServerStore.h"

namespace vosperine::server {

// Exit codes of the program.
inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;  // the command could not be done (unknown board, database error)
inline constexpr int exitUsage = 2;   // the command line was wrong

// Runs "pending", "approve BOARD" or "reject BOARD" on the store; writes results to out, problems to err; returns
// the exit code.
int runOperatorCommand(ServerStore& store, const std::vector<std::string>& command, std::ostream& out,
                       std::ostream& err);

}  // namespace vosperine::server
