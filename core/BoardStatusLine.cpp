/*
 * Picks the line by first match: unusable keys or board ID, then waiting, then the author's name
 * on the default server, or the host on any other.
 */
#include "core/BoardStatusLine.h"

#include "core/BoardUUID.h"
#include "core/ServerConfig.h"
#include "core/SharedStore.h"

namespace vosperine {

std::string boardStatusLine(const BoardConfig& board, const SharedStore& store) {
  if (!board.boardKeys() || !boardUUID(board.boardID.value_or(""))) return "not set up";
  if (board.isWaiting()) return "waiting for approval";
  const ServerConfig server = ServerConfig::resolveServer(board.server, store);
  if (server.id == ServerConfig::defaultServerID) return board.author.empty() ? "no name set" : board.author;
  return server.displayHost();
}

}  // namespace vosperine
