#include <algorithm>
#include <stdexcept>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/CryptoError.h"
#include "core/InviteSecret.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "platform/MainQueue.h"
#include "store/BoardModel.h"
#include "sync/BoardAPI.h"

namespace vosperine {
namespace {

constexpr double credentialsTimeout = 8;
constexpr double fetchTimeout = 8;

// What the server answers to a redeem of an invite it does not hold as open for this device.
const char* const notAvailableText =
    "This board isn't available \u2014 it may not be approved yet, or this device is not on it.";
const char* const usedInviteText =
    "This invite has been used already, has expired, or this device is on the board already. Ask for a new one.";
const char* const serverNotSavedText = "The invite's server could not be saved on this computer.";

// The known server with the server's base address; else that record, added to the stored custom servers. Nothing
// when it cannot be added.
std::optional<ServerConfig> keptServer(const SharedStore& store, const ServerConfig& server) {
  const std::string address = server.baseURL();
  for (const auto& known : ServerConfig::allServers(store))
    if (known.baseURL() == address) return known;
  if (!storeCustomServer(store, server)) return std::nullopt;
  return server;
}

}  // namespace

std::exception_ptr notKeptError() {
  return std::make_exception_ptr(std::runtime_error("This invite could not be kept on this device."));
}

void BoardModel::redeem(BoardInvite invite, std::string author, ResultCompletion<PendingJoin> completion) {
  if (!invite.server) {
    redeemJob(std::move(invite), ServerConfig::defaultServer(), std::move(author), std::move(completion));
    return;
  }
  // The invite's server is looked up, and kept when it is new, on the disk queue; the join starts once it is known
  // here, since a join whose server is forgotten could never be collected.
  disk_.async([weak = weak_from_this(), store = environment_.store, mainQueue = environment_.mainQueue,
               invite = std::move(invite), author = std::move(author), completion = std::move(completion)] {
    const auto server = keptServer(*store, *invite.server);
    mainQueue->post([weak, server, invite, author, completion] {
      const auto self = weak.lock();
      if (!server) failResult(completion, std::make_exception_ptr(std::runtime_error(serverNotSavedText)));
      else if (!self) failResult(completion, notKeptError());
      else {
        self->learnServer(*server);
        self->redeemJob(invite, *server, author, completion);
      }
    });
  });
}

void BoardModel::redeemJob(BoardInvite invite, ServerConfig server, std::string author,
                           ResultCompletion<PendingJoin> completion) {
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, invite = std::move(invite),
               server = std::move(server), author = std::move(author), completion = std::move(completion)] {
    std::exception_ptr failure;
    try {
      InviteSecret secret;
      try {
        secret = InviteSecret::derive(invite.link);
      } catch (...) {
        throw CryptoError::badInvite();
      }
      const DeviceCredentials device = BoardAPI::deviceCredentials(*store, server, credentialsTimeout);
      const EcPrivateKey x = EcPrivateKey::generate(Curve::p521);
      const Bytes xPublic = x.publicKeyDER();
      try {
        BoardAPI::redeemInvite(*store, server, invite.invite, secret.redeem, xPublic);
      } catch (const BackendError& error) {
        if (error.kind() == BackendError::Kind::refused && error.payload() == notAvailableText)
          throw BackendError::refused(usedInviteText);
        throw;
      }
      PendingJoin join;
      join.invite = invite.invite;
      join.board = invite.board;
      join.server = server.id;
      join.link = base64urlEncode(invite.link);
      Bytes scalar = x.rawScalar();
      join.x = base64urlEncode(scalar);
      wipe(scalar);
      join.phrase = secret.phrase(device.publicKey, xPublic);
      join.started = Date::now();
      join.author = author;
      mainQueue->post([weak, join = std::move(join), completion] {
        if (auto self = weak.lock()) self->finishRedeem(join, completion);
        else failResult(completion, notKeptError());
      });
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted once this thread has let go of the exception, so the main queue, which reads it, frees it last.
    if (failure) mainQueue->post([error = std::move(failure), completion] { failResult(completion, error); });
  });
}

void BoardModel::finishRedeem(const PendingJoin& join, const ResultCompletion<PendingJoin>& completion) {
  joins.modify([&](std::vector<PendingJoin>& list) {
    std::erase_if(list, [&](const PendingJoin& j) { return j.invite == join.invite; });
    list.push_back(join);
  });
  storeJoins([weak = weak_from_this(), join, completion](bool saved) {
    if (saved) {
      if (completion) completion(Result<PendingJoin>::success(join));
      return;
    }
    // Its key exists nowhere else: the redeemed invite could never be collected, so it goes from the server too.
    if (auto self = weak.lock()) {
      if (std::any_of(self->joins.get().begin(), self->joins.get().end(), [&](const PendingJoin& j) { return j == join; }))
        self->removeJoins(join.invite);
      self->deleteInviteJob(ServerConfig::resolveServer(join.server, self->sharedStore()), join.invite);
    }
    failResult(completion, notKeptError());
  });
}

void BoardModel::collect(const PendingJoin& join, Bytes sealed) {
  collectJob(join, std::move(sealed), ServerConfig::resolveServer(join.server, sharedStore()));
}

void BoardModel::collectJob(PendingJoin join, Bytes sealed, ServerConfig server) {
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, join = std::move(join),
               sealed = std::move(sealed), server = std::move(server)] {
    std::exception_ptr failure;
    try {
      auto link = base64urlDecode(join.link);
      auto scalar = base64urlDecode(join.x);
      // Stored secrets of any other size cannot be this join's (an empty key is one the secret store lost).
      const bool usable = link && scalar && link->size() == 64 && scalar->size() == scalarSize(Curve::p521);
      if (!usable) {
        if (link) wipe(*link);
        if (scalar) wipe(*scalar);
        throw CryptoError::badInvite();
      }
      const InviteSecret secret = InviteSecret::derive(*link);
      wipe(*link);
      const EcPrivateKey x = EcPrivateKey::fromRawScalar(Curve::p521, *scalar);
      wipe(*scalar);
      const DeviceCredentials device = BoardAPI::deviceCredentials(*store, server, credentialsTimeout);
      const BoardKeys keys = secret.openBoardKeys(sealed, x, join.invite, device.identity.uuid.value_or(""));

      // The keys count only once they open the board's own settings.
      BoardConfig probe;
      probe.setKeys(keys);
      probe.boardID = join.board;
      probe.server = join.server;
      probe.approved = true;
      const auto board = BoardAPI::fetchBoard(*store, probe, std::nullopt, fetchTimeout);
      if (!board || !board->settings || !openSettingsRecord(*board->settings, keys)) throw CryptoError::badInvite();

      mainQueue->post([weak, join, keys, server] {
        if (auto self = weak.lock()) self->finishJoin(join, keys, server);
      });
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted once this thread has let go of the exception, so the main queue, which reads it, frees it last.
    if (failure)
      mainQueue->post([weak, join, error = std::move(failure)] {
        if (auto self = weak.lock()) self->failJoin(join, error);
      });
  });
}

void BoardModel::finishJoin(const PendingJoin& join, const BoardKeys& keys, const ServerConfig& server) {
  const bool pending = std::any_of(joins.get().begin(), joins.get().end(),
                                   [&](const PendingJoin& j) { return j.invite == join.invite; });
  if (!pending) {
    // Cancelled while the keys were on their way: no board, and the used invite goes from the server.
    collecting_.erase(join.invite);
    deleteInviteJob(server, join.invite);
    return;
  }

  BoardConfig joined;
  for (const auto& b : boards.get()) {
    if (boardUUID(b.boardID.value_or("")) == join.board &&
        b.server.value_or(ServerConfig::defaultServerID) == join.server) {
      joined = b;
      break;
    }
  }
  joined.setKeys(keys);
  joined.boardID = join.board;
  joined.server = join.server;
  joined.approved = true;
  if (!joined.added) joined.added = Date::now();
  if (join.author && !join.author->empty()) joined.author = *join.author;
  else if (joined.author.empty()) joined.author = defaultUserName();
  // The join and the invite on the server go only once the board and its keys are stored; until then the join
  // stays among the joins being collected, so no other pass collects it again.
  upsertBoard(joined, [weak = weak_from_this(), join, server, name = joined.displayName()](
                          std::optional<std::string> error) {
    const auto self = weak.lock();
    if (!self) return;
    self->collecting_.erase(join.invite);
    if (error) {
      // Kept as a pending join with the reason: the next check-in collects it again.
      self->failJoin(join, std::make_exception_ptr(std::runtime_error(*error)));
      return;
    }
    self->removeJoins(join.invite);
    self->deleteInviteJob(server, join.invite);
    self->showToast("You are on " + name + ".");
  });
}

void BoardModel::failJoin(const PendingJoin& join, const std::exception_ptr& error) {
  collecting_.erase(join.invite);
  const auto& list = joins.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const PendingJoin& j) { return j.invite == join.invite; });
  if (it == list.end()) return;
  const auto index = static_cast<std::size_t>(it - list.begin());
  joins.modify([&](std::vector<PendingJoin>& all) {
    all[index].problem = "Could not open the invite: " + errorDescription(error);
  });
  storeJoins();
}

void BoardModel::cancelJoin(std::string invite) { removeJoins(invite); }

void BoardModel::removeJoins(const std::string& invite) {
  joins.modify([&](std::vector<PendingJoin>& list) {
    std::erase_if(list, [&](const PendingJoin& j) { return j.invite == invite; });
  });
  storeJoins();
}

void BoardModel::deleteInviteJob(ServerConfig server, std::string invite) {
  work_.async([store = environment_.store, server = std::move(server), invite = std::move(invite)] {
    try {
      BoardAPI::deleteInvite(*store, server, invite);
    } catch (...) {
      // The server forgets unused invites when they expire.
    }
  });
}

}  // namespace vosperine
