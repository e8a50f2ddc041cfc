#include <algorithm>
#include <utility>

#include "core/Base64Url.h"
#include "core/InviteSecret.h"
#include "core/SharedStore.h"
#include "platform/MainQueue.h"
#include "platform/Toast.h"
#include "store/BoardModel.h"
#include "sync/BoardAPI.h"

namespace vosperine {
namespace {

const char* const vanishedJoinText = "This invite was declined, or it expired. Ask for a new one.";

// An invite this young (a day's life less 300 seconds still ahead) is checked on even while another app is in front:
// the other side is likely opening it right now.
constexpr double freshInviteSeconds = 86100;

bool anyJoinPending(const std::vector<PendingJoin>& joins) {
  return std::any_of(joins.begin(), joins.end(), [](const PendingJoin& join) { return !join.problem; });
}

// The four words of a device that redeemed one of this device's invites; nothing when the stored link secret does
// not give an invite secret.
std::optional<std::string> askPhrase(const OpenInvite& invite, const BoardAPI::SentInvite::Receiver& receiver) {
  auto link = base64urlDecode(invite.link);
  if (!link) return std::nullopt;
  try {
    const InviteSecret secret = InviteSecret::derive(*link);
    wipe(*link);
    return secret.phrase(receiver.dpk, receiver.x);
  } catch (...) {
    wipe(*link);
    return std::nullopt;
  }
}

}  // namespace

bool BoardModel::needsInvitePolling() const {
  return !asks.get().empty() || !invitesWithoutAsk().empty() || anyJoinPending(joins.get());
}

bool BoardModel::isInviteCheckDue(bool appActive) const {
  const Date now = Date::now();
  for (const auto& invite : invitesWithoutAsk())
    if (invite.expires.secondsSince(now) > freshInviteSeconds) return true;
  if (!appActive) return false;
  return !asks.get().empty() || anyJoinPending(joins.get());
}

void BoardModel::checkIn() {
  if (checking_) return;
  checking_ = true;
  std::vector<BoardConfig> waiting;
  for (const auto& b : boards.get())
    if (b.isWaiting()) waiting.push_back(b);
  std::set<std::string> openInviteIDs, joinIDs;
  for (const auto& invite : openInvites.get()) openInviteIDs.insert(invite.invite);
  for (const auto& join : joins.get()) joinIDs.insert(join.invite);
  checkInJob(std::move(waiting), serversToCheck(), std::move(openInviteIDs), std::move(joinIDs));
}

std::set<Uuid> BoardModel::serversToCheck() const {
  std::set<Uuid> servers;
  for (const auto& b : boards.get()) servers.insert(b.server.value_or(ServerConfig::defaultServerID));
  for (const auto& join : joins.get()) servers.insert(join.server);
  return servers;
}

void BoardModel::checkInJob(std::vector<BoardConfig> waiting, std::set<Uuid> servers,
                            std::set<std::string> openInviteIDs, std::set<std::string> joinIDs) {
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  checks_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, waiting = std::move(waiting),
                 servers = std::move(servers), openInviteIDs = std::move(openInviteIDs),
                 joinIDs = std::move(joinIDs)] {
    std::vector<Uuid> approved;
    for (const auto& board : waiting) {
      try {
        if (BoardAPI::fetchApproved(*store, board)) approved.push_back(board.id);
      } catch (...) {
        // Asked again at the next pass.
      }
    }
    InviteLists lists;
    for (const auto& id : servers) {
      try {
        lists[id] = BoardAPI::fetchMyInvites(*store, ServerConfig::resolveServer(id, *store));
      } catch (...) {
        // This server's joins and invites stay as they are until a pass reaches it.
      }
    }
    mainQueue->post([weak, approved = std::move(approved), lists = std::move(lists),
                     openInviteIDs = std::move(openInviteIDs), joinIDs = std::move(joinIDs)] {
      if (auto self = weak.lock()) self->finishCheckIn(approved, lists, openInviteIDs, joinIDs);
    });
  });
}

void BoardModel::finishCheckIn(const std::vector<Uuid>& approved, const InviteLists& lists,
                               const std::set<std::string>& openInviteIDs, const std::set<std::string>& joinIDs) {
  checking_ = false;
  for (const auto& id : approved) markApproved(id);
  applyInvites(lists, openInviteIDs, joinIDs);
  if (std::exchange(approvalAskOwed_, false)) {
    const auto& list = boards.get();
    if (std::any_of(list.begin(), list.end(), [](const BoardConfig& b) { return b.isWaiting(); })) checkIn();
  }
}

void BoardModel::askForApproval(const Uuid& id, std::size_t step) {
  const auto b = board(id);
  if (!b || !b->isWaiting()) return;  // approved, removed or changed meanwhile: nothing more to ask
  if (checking_) approvalAskOwed_ = true;
  else checkIn();
  if (step >= approvalAskPauses.size()) return;
  environment_.mainQueue->postAfter(approvalAskPauses[step], [weak = weak_from_this(), id, step] {
    if (const auto self = weak.lock()) self->askForApproval(id, step + 1);
  });
}

void BoardModel::markApproved(const Uuid& id) {
  if (!changeBoard(id, [](BoardConfig& b) { b.approved = true; })) return;
  storeBoards();
  const BoardConfig approved = *board(id);
  startWatcher(approved);
  reloadWidgets();
  showToast(approved.displayName() + " is approved.");
}

void BoardModel::applyInvites(const InviteLists& lists, const std::set<std::string>& openInviteIDs,
                              const std::set<std::string>& joinIDs) {
  // Joins: start collecting accepted ones, mark the ones their server no longer lists.
  std::vector<PendingJoin> newJoins;
  for (PendingJoin join : joins.get()) {
    const auto answer = lists.find(join.server);
    if (!joinIDs.contains(join.invite) || answer == lists.end()) {
      newJoins.push_back(std::move(join));
      continue;
    }
    const auto& received = answer->second.received;
    const auto entry = std::find_if(received.begin(), received.end(),
                                    [&](const BoardAPI::ReceivedInvite& r) { return r.invite == join.invite; });
    if (entry != received.end()) {
      if (entry->state == "accepted" && entry->sealed && collecting_.insert(join.invite).second)
        collect(join, *entry->sealed);
      if (join.problem == vanishedJoinText) join.problem.reset();
    } else if (!join.problem) {
      join.problem = vanishedJoinText;
    }
    newJoins.push_back(std::move(join));
  }
  joins.set(std::move(newJoins));
  storeJoins();

  // Open invites and the devices that ask to be let in through them.
  const std::vector<InviteAsk> oldAsks = asks.get();
  // The list in memory is the truth: the stored one may still wait for a queued write. Only this store writes it.
  const std::vector<OpenInvite> source = openInvites.get();
  const Date now = Date::now();
  std::vector<OpenInvite> newInvites;
  std::vector<InviteAsk> newAsks;
  for (const auto& invite : source) {
    const auto b = board(invite.board);
    const auto answer = b ? lists.find(b->server.value_or(ServerConfig::defaultServerID)) : lists.end();
    const bool asked = b && openInviteIDs.contains(invite.invite) && answer != lists.end();
    const BoardAPI::SentInvite* listed = nullptr;
    if (asked) {
      const auto& sent = answer->second.sent;
      const auto entry = std::find_if(sent.begin(), sent.end(),
                                      [&](const BoardAPI::SentInvite& s) { return s.invite == invite.invite; });
      if (entry != sent.end()) listed = &*entry;
    }
    // A used link is never offered as open again, and an admission whose answer was lost is reported as the
    // success it was.
    if (asked && admissionWentThrough(invite, listed, now)) {
      // The toast that the failed admission could not give; an admission whose answer is still on its way gives
      // its own.
      if (unsettledAdmissions_.erase(invite.invite)) showToast("Let in.");
      admittedLate_.insert(invite.invite);
      continue;
    }
    if (!(invite.expires > now) || !b) {
      unsettledAdmissions_.erase(invite.invite);
      continue;
    }
    if (!asked) {
      newInvites.push_back(invite);
      for (const auto& ask : oldAsks)
        if (ask.invite == invite.invite) newAsks.push_back(ask);
      continue;
    }
    if (!listed) {
      unsettledAdmissions_.erase(invite.invite);
      continue;
    }
    const auto entry = listed;
    newInvites.push_back(invite);
    if (entry->state != "pending" || !entry->receiver) continue;
    if (auto phrase = askPhrase(invite, *entry->receiver))
      newAsks.push_back(InviteAsk{invite.invite, invite.board, std::move(*phrase), entry->receiver->device,
                                  entry->receiver->x});
  }
  saveOpenInvites(std::move(newInvites));
  asks.set(std::move(newAsks));
}

bool BoardModel::admissionWentThrough(const OpenInvite& invite, const BoardAPI::SentInvite* listed, Date now) const {
  // Only this device accepts its own invites, so an accepted one was let in by this device, whether or not it heard
  // the answer.
  if (listed) return listed->state == "accepted";
  // Gone before its time after an admission was sent: the joining device collected the board and deleted it.
  return unsettledAdmissions_.contains(invite.invite) && invite.expires > now;
}

void BoardModel::showToast(std::string message) {
  if (environment_.toast) environment_.toast->show(std::move(message), 2.4);
}

}  // namespace vosperine
