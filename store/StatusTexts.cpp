/*
 * Turns a board's state into one line of text and one tint. Both methods look the board up by id
 * and let waiting for approval outrank the watch status. They differ on a live board: the text
 * ignores the age of the last sync, the tint does not.
 */
#include "core/SharedStore.h"
#include "core/Text.h"
#include "core/Uri.h"
#include "store/BoardModel.h"

namespace vosperine {
namespace {

// In seconds: a live board synced 1799 seconds ago keeps its full colour, at 1800 it fades to
// 0.45.
constexpr double freshSyncSeconds = 1800;

}  // namespace

std::string BoardModel::statusLine(const std::optional<Uuid>& id) const {
  // Before anything else: what is shown may not be all that is stored.
  if (!readFault_.empty()) return readFault_;
  const auto b = board(id);
  if (!b) return "No board set up";
  const ServerConfig server = serverOf(*b);
  if (b->isWaiting()) return "Waiting for " + server.host() + " to approve it";
  const BoardState* st = stateOf(b->id);
  // A board without a state counts as idle, so it reads as not connected.
  const WatchStatus status = st ? st->status : WatchStatus::idle();
  switch (status.kind) {
    case WatchStatus::Kind::idle: return "Not connected";
    case WatchStatus::Kind::connecting: return "Checking " + server.host() + "\u2026";
    case WatchStatus::Kind::live: return "Up to date \u00b7 " + server.title();
    case WatchStatus::Kind::broken: return status.message;
  }
  return "Not connected";
}

platform::Colour BoardModel::statusTint(const std::optional<Uuid>& id, platform::Colour colour) const {
  const auto b = board(id);
  if (b && b->isWaiting()) return colour.withOpacity(0.45);
  static const BoardState noState;
  const BoardState* found = id ? stateOf(*id) : nullptr;
  const BoardState& st = found ? *found : noState;
  switch (st.status.kind) {
    // An earlier sync keeps the board's own colour, faded; without one the tint is white.
    case WatchStatus::Kind::idle: return st.lastSync ? colour.withOpacity(0.45) : platform::Colour::white().withOpacity(0.35);
    case WatchStatus::Kind::connecting: return colour.withOpacity(0.45);
    case WatchStatus::Kind::live:
      if (st.lastSync && Date::now().secondsSince(*st.lastSync) < freshSyncSeconds) return colour;
      return colour.withOpacity(0.45);
    case WatchStatus::Kind::broken: return colour.withOpacity(0.35);
  }
  return colour;
}

}  // namespace vosperine
