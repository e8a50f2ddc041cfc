/*
 * Runs one operator command on the store and turns the outcome into a message and an exit code.
 * The caller must have checked the command's name and length: a name other than "pending" or
 * "approve" is handled as a reject, and at() throws std::out_of_range when a word is missing. An
 * unknown board leaves either switch and ends in the shared message at the bottom.
 */
#include "server/OperatorCommands.h"

#include <ostream>

#include "core/Uuid.h"
#include "platform/InternetTime.h"
#include "server/HttpTime.h"

namespace vosperine::server {

int runOperatorCommand(ServerStore& store, const std::vector<std::string>& command, std::ostream& out,
                       std::ostream& err) {
  const std::string& name = command.at(0);
  if (name == "pending") {
    for (const auto& board : store.pendingBoards())
      out << board.board << "  created " << internetDate(board.created) << "  by device " << board.creator << "\n";
    return exitOk;
  }

  const auto id = Uuid::parse(command.at(1));
  if (!id) {
    err << "vosperine-server: not a board id: " << command.at(1) << "\n";
    return exitUsage;
  }
  const std::string board = id->lowercase();
  if (name == "approve") {
    switch (store.approveBoard(board)) {
      case ServerStore::ApprovalResult::done:
        out << "approved " << board << "\n";
        return exitOk;
      // Approving again still exits with 0, so a repeated command does no harm; rejecting an
      // approved board exits with 1.
      case ServerStore::ApprovalResult::already:
        out << board << " was approved already\n";
        return exitOk;
      case ServerStore::ApprovalResult::unknown:
        break;
    }
  } else {
    switch (store.rejectBoard(board)) {
      case ServerStore::ApprovalResult::done:
        out << "rejected and deleted " << board << "\n";
        return exitOk;
      case ServerStore::ApprovalResult::already:
        err << "vosperine-server: " << board << " is approved and in use; only waiting boards can be rejected\n";
        return exitFailed;
      case ServerStore::ApprovalResult::unknown:
        break;
    }
  }
  err << "vosperine-server: no board " << board << "\n";
  return exitFailed;
}

}  // namespace vosperine::server
