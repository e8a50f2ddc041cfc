/*
 * Makes invite links for a board, lets in the devices that ask through them and takes invites
 * back. The lists openInvites and asks and the set unsettledAdmissions_ are shared with the
 * check-in, which rebuilds them from what the servers list. Server calls for creating and
 * admitting run on work_ with copied values, and their results return through the main queue,
 * where the lists are changed. A link is handed out only once its open invite is saved, because
 * admitting a device needs the link secret again. A failed admission keeps its invite, and a later
 * check-in settles it.
 */
#include <algorithm>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/CryptoPrimitives.h"
#include "core/InviteSecret.h"
#include "core/RandomBytes.h"
#include "core/SharedStore.h"
#include "platform/MainQueue.h"
#include "store/BoardModel.h"
#include "sync/BoardAPI.h"

namespace vosperine {
namespace {

// Swallows every error, so a failed delete cannot replace the error that createInviteJob throws
// right after it.
void deleteQuietly(const SharedStore& store, const ServerConfig& server, const std::string& invite) {
  try {
    BoardAPI::deleteInvite(store, server, invite);
  } catch (...) {
    // Unused invites lapse on the server in any case.
  }
}

}  // namespace

// With open invites A and B and an ask for B, this gives A alone. The check-in polls for these
// even when no ask or join is waiting.
std::vector<OpenInvite> BoardModel::invitesWithoutAsk() const {
  std::vector<OpenInvite> out;
  const auto& all = asks.get();
  for (const auto& invite : openInvites.get())
    if (std::none_of(all.begin(), all.end(), [&](const InviteAsk& a) { return a.invite == invite.invite; }))
      out.push_back(invite);
  return out;
}

void BoardModel::createInvite(const Uuid& id, ResultCompletion<std::string> completion) {
  const auto config = board(id);
  const auto boardID = config ? boardUUID(config->boardID.value_or("")) : std::nullopt;
  if (!boardID) {
    failResult(completion, std::make_exception_ptr(BackendError::notConfigured()));
    return;
  }
  createInviteJob(*config, *boardID, id, std::move(completion));
}

// The job holds the model only weakly and works on copies, so it can finish after the model is
// gone. The completion is answered from the main queue on success and on failure.
void BoardModel::createInviteJob(BoardConfig config, std::string boardID, Uuid id,
                                 ResultCompletion<std::string> completion) {
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, config = std::move(config),
               boardID = std::move(boardID), id, completion = std::move(completion)] {
    std::exception_ptr failure;
    try {
      Bytes link = randomBytes(64);
      const InviteSecret secret = InviteSecret::derive(link);
      // The call is given just the SHA-256 of the redeem secret. The link itself goes into the URL
      // and, base64url-encoded, into the open invite, from which admit decodes it again.
      const auto created = BoardAPI::createInvite(*store, config, sha256(secret.redeem));
      const ServerConfig server = ServerConfig::resolveServer(config.server, *store);
      const auto url = BoardInvite{boardID, created.invite, link, server}.url();
      const OpenInvite invite{created.invite, id, base64urlEncode(link), created.expires};
      // Both the URL and the open invite are built from these bytes, so the wipe has to come after
      // them.
      wipe(link);
      // An invite that this device cannot keep a record of could never be admitted: it goes at once.
      if (!url) {
        deleteQuietly(*store, server, created.invite);
        throw BackendError::malformed("no link");
      }
      if (weak.expired()) {
        deleteQuietly(*store, server, created.invite);
        std::rethrow_exception(notKeptError());
      }
      mainQueue->post([weak, invite, url = *url, server, completion] {
        if (auto self = weak.lock()) self->finishCreateInvite(invite, url, server, completion);
        else failResult(completion, notKeptError());
      });
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted once this thread has let go of the exception, so the main queue, which reads it, frees it last.
    if (failure) mainQueue->post([error = std::move(failure), completion] { failResult(completion, error); });
  });
}

void BoardModel::finishCreateInvite(const OpenInvite& invite, const std::string& url, const ServerConfig& server,
                                    const ResultCompletion<std::string>& completion) {
  // Listed in memory before the write, since the list to be stored is taken from openInvites. The
  // URL is reported only when the write has succeeded.
  openInvites.modify([&](std::vector<OpenInvite>& list) { list.push_back(invite); });
  onDisk([list = invitesToStore(openInvites.get())](const SharedStore& store) { return store.saveInvites(list); },
         [weak = weak_from_this(), invite, url, server, completion](bool saved) {
           if (saved) {
             if (completion) completion(Result<std::string>::success(url));
             return;
           }
           // Not kept here, so nobody could ever let a device in through it.
           if (auto self = weak.lock()) {
             // Removed by its id instead of putting an earlier list back, so other invites that
             // came or went during the write are left as they are.
             self->openInvites.modify([&](std::vector<OpenInvite>& list) {
               std::erase_if(list, [&](const OpenInvite& i) { return i.invite == invite.invite; });
             });
             self->deleteInviteJob(server, invite.invite);
           }
           failResult(completion, notKeptError());
         });
}

void BoardModel::admit(InviteAsk ask, TextCompletion completion) {
  const auto config = board(ask.board);
  const auto keys = config ? config->boardKeys() : std::nullopt;
  const auto& open = openInvites.get();
  const auto invite =
      std::find_if(open.begin(), open.end(), [&](const OpenInvite& i) { return i.invite == ask.invite; });
  // An invite no longer listed and a link that does not decode both leave this empty, and the
  // caller gets the same answer for either.
  auto link = invite == open.end() ? std::nullopt : base64urlDecode(invite->link);
  if (!keys || !link) {
    if (completion) completion(std::string("This invite is no longer open."));
    return;
  }
  admitJob(std::move(*link), *keys, std::move(ask), *config, std::move(completion));
}

void BoardModel::admitJob(Bytes link, BoardKeys keys, InviteAsk ask, BoardConfig config, TextCompletion completion) {
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  // The lambda is mutable so that the job can wipe its own captured link.
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, link = std::move(link),
               keys = std::move(keys), ask = std::move(ask), config = std::move(config),
               completion = std::move(completion)]() mutable {
    std::exception_ptr failure;
    try {
      const InviteSecret secret = InviteSecret::derive(link);
      wipe(link);
      // ask.x is the value from which the check-in computed the four words shown for this ask.
      // Taking a newer one from the server here could seal the keys to a device whose words nobody
      // has compared.
      const Bytes sealed = secret.sealBoardKeys(keys, ask.x, ask.invite, ask.receiverDevice);
      BoardAPI::acceptInvite(*store, config, ask.invite, sealed);
      mainQueue->post([weak, ask, completion] {
        if (auto self = weak.lock()) self->finishAdmit(ask, completion);
        else if (completion) completion(std::nullopt);
      });
    } catch (...) {
      // Needed when deriving the secret throws, as the wipe in the try block is then not reached.
      wipe(link);
      failure = std::current_exception();
    }
    // Posted once this thread has let go of the exception, so the main queue, which reads it, frees it last.
    if (failure)
      mainQueue->post([weak, invite = ask.invite, error = std::move(failure), completion] {
        if (auto self = weak.lock()) self->failAdmit(invite, completion, error);
        else reportError(completion, error);
      });
  });
}

void BoardModel::finishAdmit(const InviteAsk& ask, const TextCompletion& completion) {
  // The invite stays on the server, accepted, until the joining device has collected the keys and deletes it.
  dropInvite(ask.invite);
  if (completion) completion(std::nullopt);
}

// Every failure is noted, whatever its cause. If the next list shows the invite as accepted, or
// lacks it before its expiry, applyInvites reports it as let in and drops it; if it is still
// pending, the ask stays and can be admitted again.
void BoardModel::failAdmit(const std::string& invite, const TextCompletion& completion,
                           const std::exception_ptr& error) {
  // A request whose answer was lost may have been carried out: the next check-in finds out.
  unsettledAdmissions_.insert(invite);
  reportError(completion, error);
}

void BoardModel::reportError(const TextCompletion& completion, const std::exception_ptr& error) {
  if (completion) completion(errorDescription(error));
}

void BoardModel::dropInvite(std::string invite) {
  // applyInvites clears these ids just for invites still in openInvites, so one left behind here
  // would stay in the set.
  unsettledAdmissions_.erase(invite);
  asks.modify([&](std::vector<InviteAsk>& list) {
    std::erase_if(list, [&](const InviteAsk& a) { return a.invite == invite; });
  });
  std::vector<OpenInvite> remaining;
  for (const auto& open : openInvites.get())
    if (open.invite != invite) remaining.push_back(open);
  saveOpenInvites(std::move(remaining));
}

void BoardModel::decline(const InviteAsk& ask) { retractInvite(ask.invite, ask.board); }

void BoardModel::withdraw(const OpenInvite& invite) { retractInvite(invite.invite, invite.board); }

// Takes copies, because decline and withdraw may be given references into the very lists that
// dropInvite changes.
void BoardModel::retractInvite(std::string invite, Uuid boardID) {
  const auto config = board(boardID);
  // When the board is gone, this resolves the same way as for a board that names no server.
  const ServerConfig server =
      ServerConfig::resolveServer(config ? config->server : std::nullopt, sharedStore());
  dropInvite(invite);
  deleteInviteJob(server, invite);
}

}  // namespace vosperine
