/*
 * Sets up boards on a server through BoardAPI and describes them as BoardConfig values. The
 * configs made by createTestBoard and letIn carry the id of a server entry that customServer finds
 * or adds in one store, so they belong together with that store. letIn plays both sides of an
 * invitation to carry an existing board over to a second store.
 */
#include "support/TestBoards.h"

#include <algorithm>

#include "core/CryptoPrimitives.h"
#include "core/InviteSecret.h"
#include "core/RandomBytes.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "sync/BoardAPI.h"

namespace vosperine::test {

ServerConfig customServer(const SharedStore& store, const std::string& baseURL) {
  std::vector<ServerConfig> servers = store.loadServers();
  // Both addresses go through baseURL(), so they are compared in the same form.
  const auto found = std::find_if(servers.begin(), servers.end(),
                                  [&](const ServerConfig& s) { return s.baseURL() == ServerConfig{{}, "", baseURL}.baseURL(); });
  if (found != servers.end()) return *found;
  // The random id is saved with the entry, so later calls for this address return the same id and
  // configs that refer to it stay valid.
  ServerConfig server{Uuid::random(), "Test server", baseURL};
  servers.push_back(server);
  store.saveServers(servers);
  return server;
}

void registerDeviceAt(const SharedStore& store, const std::string& baseURL) {
  DeviceIdentity identity = DeviceIdentity::create(ServerConfig{{}, "", baseURL}.baseURL());
  identity.uuid = "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f";
  store.saveIdentity(identity);
}

BoardKeys freshBoardKeys() { return BoardKeys::derive(randomBytes(64), EcPrivateKey::generate(Curve::p521).rawScalar()); }

BoardConfig createTestBoard(const SharedStore& store, const std::string& baseURL, const std::string& author,
                            bool approved) {
  const ServerConfig server = customServer(store, baseURL);
  const BoardKeys keys = freshBoardKeys();
  SettingsRecord settings;
  settings.name = "Board";
  settings.emoji = defaultReactions();
  settings.a = correctedMillis(store, server);
  BoardConfig config;
  config.name = "Board";
  config.author = author;
  config.setKeys(keys);
  config.boardID = BoardAPI::createBoard(store, server, keys, settings);
  config.server = server.id;
  config.approved = approved;
  return config;
}

BoardConfig sameBoardAs(const BoardConfig& board, const std::string& author) {
  BoardConfig other = board;
  other.id = Uuid::random();
  other.author = author;
  return other;
}

BoardConfig letIn(const SharedStore& inviter, const BoardConfig& board, const SharedStore& joiner,
                  const std::string& author) {
  // Each store has its own id for the server, so the inviter's entry is turned into an address and
  // looked up again in the joiner's store.
  const ServerConfig server = customServer(joiner, ServerConfig::resolveServer(board.server, inviter).url);
  const InviteSecret secret = InviteSecret::derive(randomBytes(64));
  // The invite is created with the hash of the redeem secret; the secret itself is first sent when
  // the joiner redeems.
  const auto invite = BoardAPI::createInvite(inviter, board, sha256(secret.redeem));
  const EcPrivateKey agreement = EcPrivateKey::generate(Curve::p521);
  BoardAPI::redeemInvite(joiner, server, invite.invite, secret.redeem, agreement.publicKeyDER());
  const auto device = BoardAPI::deviceCredentials(joiner, server, 8);
  const auto keys = *board.boardKeys();
  // Has to follow the redeeming calls, because the keys are sealed for the joiner's public key,
  // this invite and the joiner's device id. The board passed in must already hold its keys.
  BoardAPI::acceptInvite(inviter, board, invite.invite,
                         secret.sealBoardKeys(keys, agreement.publicKeyDER(), invite.invite, *device.identity.uuid));
  BoardConfig joined;
  joined.author = author;
  joined.setKeys(keys);
  joined.boardID = board.boardID;
  joined.server = server.id;
  joined.approved = true;
  return joined;
}

}  // namespace vosperine::test
