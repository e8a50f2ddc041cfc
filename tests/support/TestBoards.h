#pragma once
// Boards on a running server for sync and store tests: made on the server by the given device (store) and
// described by a BoardConfig that finds that server through the store's custom servers.
#include <string>

#include "core/BoardKeys.h"
#include "core/BoardRecords.h"
#include "core/ServerConfig.h"

namespace vosperine {
class SharedStore;
}

namespace vosperine::test {

// The server at this address as one of the store's custom servers (added on first use).
ServerConfig customServer(const SharedStore& store, const std::string& baseURL);

// Stores an identity that the server at this address knows (a fixed device id), so that a scripted server sees the
// requests themselves and no registration.
void registerDeviceAt(const SharedStore& store, const std::string& baseURL);

// Fresh board keys.
BoardKeys freshBoardKeys();

// Creates a board named "Board" on the server and returns its config with the keys, the server's board id, the
// server and the author. `approved` is only what this device believes; the server approves on its own terms
// (--auto-approve, or ServerProcess::approve).
BoardConfig createTestBoard(const SharedStore& store, const std::string& baseURL, const std::string& author = "Ann",
                            bool approved = true);

// The same board under another local id (so another cached content) and author, as a second writer on this device.
BoardConfig sameBoardAs(const BoardConfig& board, const std::string& author);

// Lets the joining device onto the board through the server's invite calls, as an invitation does, and returns the
// board as the joiner keeps it: under its own local id, with its author, on the joiner's record of that server.
BoardConfig letIn(const SharedStore& inviter, const BoardConfig& board, const SharedStore& joiner,
                  const std::string& author);

}  // namespace vosperine::test
