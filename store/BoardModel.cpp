#include "store/BoardModel.h"

#include <algorithm>

#include "core/BoardUUID.h"
#include "core/SharedStore.h"
#include "core/Text.h"
#include "platform/MainQueue.h"
#include "platform/Toast.h"
#include "platform/WidgetReloads.h"
#include "sync/BoardAPI.h"

namespace vosperine {
namespace {

constexpr double widgetReloadPause = 300;

// Whether `shown` holds exactly the board's notes without its hidden authors, in their order.
bool showsNotes(const std::vector<BoardNote>& shown, const BoardConfig& board, const std::vector<BoardNote>& notes) {
  const bool hiding = board.muted && !board.muted->empty();
  auto next = shown.begin();
  for (const auto& note : notes) {
    if (hiding && containsText(*board.muted, note.author)) continue;
    if (next == shown.end() || !(*next == note)) return false;
    ++next;
  }
  return next == shown.end();
}

}  // namespace

const char* const boardsNotSavedText = "The board list could not be saved on this computer.";

std::string errorDescription(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred";
  }
}

std::shared_ptr<BoardModel> BoardModel::create(Environment environment) {
  std::shared_ptr<BoardModel> model(new BoardModel(std::move(environment)));
  model->load();
  return model;
}

ServerUsage BoardModel::serverUsage() const {
  ServerUsage usage;
  for (const auto& board : boards.get()) usage.boards.push_back(board.server);
  for (const auto& join : joins.get()) usage.joins.push_back(join.server);
  return usage;
}

BoardModel::BoardModel(Environment environment) : environment_(std::move(environment)) {}

BoardModel::~BoardModel() {
  // Loops end at their next generation test; nothing of this store is reached from them.
  for (auto& [id, watcher] : watchers_) watcher->stop();
}

void BoardModel::load() {
  SharedStore& store = sharedStore();
  const LoadedList<BoardConfig> loaded = store.loadBoards();
  boardsIncomplete_ = loaded.failed || !loaded.fault.empty();
  std::vector<BoardConfig> kept;
  std::vector<BoardConfig> dropped;
  for (const auto& board : loaded.records) {
    // When the list or its keys could not be read whole, a board without keys may only have lost them to that
    // failure: keep it, and rewrite nothing.
    if (board.boardKeys() || loaded.failed) kept.push_back(board);
    else dropped.push_back(board);
  }
  retired_ = static_cast<int>(dropped.size());
  boards.set(std::move(kept));
  if (!dropped.empty()) {
    for (const auto& board : dropped) store.forgetBoardData(board.id);
    storeBoards();
  }

  customServers_ = store.loadServers();

  const LoadedList<PendingJoin> storedJoins = store.loadJoins();
  joins.set(storedJoins.records);

  std::vector<OpenInvite> open;
  const Date now = Date::now();
  const LoadedList<OpenInvite> storedInvites = store.loadInvites();
  for (const auto& invite : storedInvites.records) {
    if (!(invite.expires > now)) continue;
    // An invite to a board the list may only have lost to a fault is kept as stored, but not offered.
    if (boardsIncomplete_ && !board(invite.board)) unseenInvites_.push_back(invite);
    else open.push_back(invite);
  }
  openInvites.set(std::move(open));

  // The device's identities belong to the transport, but what of them could not be read (or is kept aside) is the
  // user's to know as well.
  const std::string devicesFault = store.identitiesFault();
  for (const std::string* fault : {&loaded.fault, &storedJoins.fault, &storedInvites.fault, &devicesFault}) {
    if (fault->empty()) continue;
    readFault_ = "The container could not be read: " + *fault;
    break;
  }

  std::map<Uuid, BoardState> loadedStates;
  for (const auto& board : boards.get()) loadedStates[board.id] = stateFromCache(board.id);
  states.set(std::move(loadedStates));

  // Leftovers of boards that are no longer listed (a removal whose fetch or post finished late) go now; not while
  // the list is unreadable or a damaged copy of it is kept, when they may belong to boards that are not seen.
  if (!boardsIncomplete_) {
    for (const Uuid& id : store.boardDataIDs())
      if (!board(id)) store.forgetBoardData(id);
  }
}

BoardState BoardModel::stateFromCache(const Uuid& id) const {
  BoardState state;
  state.content = sharedStore().loadContent(id);
  state.notes = boardNotes(state.content);
  return state;
}

void BoardModel::onDisk(std::function<bool(const SharedStore&)> write, std::function<void(bool)> done) {
  if (!done) {
    disk_.async([store = environment_.store, write = std::move(write)] { write(*store); });
    return;
  }
  disk_.async([store = environment_.store, mainQueue = environment_.mainQueue, write = std::move(write),
               done = std::move(done)] {
    const bool ok = write(*store);
    mainQueue->post([done, ok] { done(ok); });
  });
}

void BoardModel::storeBoards(std::function<void(bool)> done) {
  onDisk([list = boards.get()](const SharedStore& store) { return store.saveBoards(list); }, std::move(done));
}

std::vector<OpenInvite> BoardModel::invitesToStore(std::vector<OpenInvite> shown) const {
  shown.insert(shown.end(), unseenInvites_.begin(), unseenInvites_.end());
  return shown;
}

void BoardModel::storeJoins(std::function<void(bool)> done) {
  onDisk([list = joins.get()](const SharedStore& store) { return store.saveJoins(list); }, std::move(done));
}

void BoardModel::reloadWidgets() {
  // After the writes queued before it, so that the widgets read what they are told about.
  if (environment_.widgetReloads)
    disk_.async([reloads = environment_.widgetReloads] { reloads->reloadAllTimelines(); });
}

void BoardModel::start() {
  for (const auto& board : boards.get())
    if (board.isReady()) startWatcher(board);
  checkIn();
}

void BoardModel::nudgeWatchers() {
  for (auto& [id, watcher] : watchers_) watcher->nudge();
}

std::optional<BoardConfig> BoardModel::board(const std::optional<Uuid>& id) const {
  if (!id) return std::nullopt;
  for (const auto& b : boards.get())
    if (b.id == *id) return b;
  return std::nullopt;
}

BoardState BoardModel::state(const std::optional<Uuid>& id) const {
  if (!id) return {};
  const BoardState* found = stateOf(*id);
  return found ? *found : BoardState{};
}

const BoardState* BoardModel::stateOf(const Uuid& id) const {
  const auto& all = states.get();
  const auto it = all.find(id);
  return it == all.end() ? nullptr : &it->second;
}

void BoardModel::refreshBoard(const Uuid& id) {
  const auto b = board(id);
  if (!b || !b->isReady()) return;
  if (auto it = watchers_.find(id); it != watchers_.end()) it->second->refresh(*b);
}

std::vector<BoardNote> BoardModel::visibleNotes(const std::optional<Uuid>& id) const {
  const auto b = board(id);
  if (!b) return {};
  return b->unmutedNotes(state(id).notes);
}

std::vector<std::string> BoardModel::authorSuggestions() const {
  std::vector<std::pair<std::string, int>> counts;
  for (const auto& b : boards.get()) {
    const std::string name = trimmedSpacesAndTabs(b.author);
    if (name.empty()) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == name; });
    if (it == counts.end()) counts.emplace_back(name, 1);
    else ++it->second;
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return textLess(a.first, b.first);
  });
  std::vector<std::string> names;
  for (auto& [name, count] : counts) names.push_back(std::move(name));
  return names;
}

void BoardModel::upsertBoard(BoardConfig c, TextCompletion saved) {
  c.name = trimmedSpacesAndTabs(c.name);
  c.author = trimmedSpacesAndTabs(c.author);
  if (!c.server) c.server = ServerConfig::defaultServerID;
  learnServersFor(c);

  const auto old = board(c.id);
  if (old) {
    // The earliest former name whose slots are not blanked yet is remembered until a post blanks them.
    if (old->staleAuthor) {
      c.staleAuthor = textEquals(*old->staleAuthor, c.author) ? std::nullopt : old->staleAuthor;
    } else if (!old->author.empty() && !textEquals(old->author, c.author)) {
      c.staleAuthor = old->author;
    } else {
      c.staleAuthor.reset();
    }
    changeBoard(c.id, [&](BoardConfig& b) { b = c; });
  } else {
    boards.modify([&](std::vector<BoardConfig>& list) { list.push_back(c); });
    const BoardState fresh = stateFromCache(c.id);
    states.modify([&](std::map<Uuid, BoardState>& all) { all[c.id] = fresh; });
  }
  storeBoards([weak = weak_from_this(), old, c, saved = std::move(saved)](bool ok) {
    const auto self = weak.lock();
    if (!ok && self) self->undoUpsert(old, c);
    if (saved) saved(ok ? std::nullopt : std::optional<std::string>(boardsNotSavedText));
  });
  lastPublished_.erase(c.id);
  publishSnapshot(c.id);
  if (c.isReady()) {
    startWatcher(c);
  } else if (auto it = watchers_.find(c.id); it != watchers_.end()) {
    it->second->stop();
  }
  reloadWidgets();
}

void BoardModel::undoUpsert(const std::optional<BoardConfig>& old, const BoardConfig& upserted) {
  if (board(upserted.id) != upserted) return;  // changed or removed since: that change has a write of its own
  if (old) {
    changeBoard(upserted.id, [&](BoardConfig& b) { b = *old; });
    if (old->isReady()) startWatcher(*old);
    else if (auto it = watchers_.find(old->id); it != watchers_.end()) it->second->stop();
  } else {
    if (auto it = watchers_.find(upserted.id); it != watchers_.end()) {
      it->second->stop();
      watchers_.erase(it);
    }
    boards.modify([&](std::vector<BoardConfig>& list) {
      std::erase_if(list, [&](const BoardConfig& b) { return b.id == upserted.id; });
    });
    states.modify([&](std::map<Uuid, BoardState>& all) { all.erase(upserted.id); });
    lastPublished_.erase(upserted.id);
    lastWritten_.erase(upserted.id);
    onDisk([id = upserted.id](const SharedStore& store) {
      store.forgetBoardData(id);
      return true;
    });
  }
  // A later write may have carried the change; the stored list follows the list in memory again.
  storeBoards();
  if (old) {
    lastPublished_.erase(old->id);
    publishSnapshot(old->id);
  }
  reloadWidgets();
}

std::shared_ptr<BoardWatcher> BoardModel::watcher(const Uuid& id) const {
  const auto it = watchers_.find(id);
  return it == watchers_.end() ? nullptr : it->second;
}

void BoardModel::startWatcher(const BoardConfig& c) {
  auto& slot = watchers_[c.id];
  if (!slot) slot = BoardWatcher::create(environment_.store, environment_.mainQueue, environment_.watcherTiming);
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  const Uuid id = c.id;
  slot->onContent = [weak, id](const BoardContent& content) {
    if (auto self = weak.lock()) self->contentAction(id, content);
  };
  slot->onHeard = [weak, id] {
    if (auto self = weak.lock()) self->heardAction(id);
  };
  slot->onStatus = [weak, id](const WatchStatus& status) {
    if (auto self = weak.lock()) self->statusAction(id, status);
  };
  slot->start(c);
}

void BoardModel::contentAction(const Uuid& id, const BoardContent& content) {
  setContent(id, content);
  // The newest settings the board has seen, which need not be the delivered ones.
  const auto st = states.get().find(id);
  applySettings(id, st == states.get().end() ? content.settings : st->second.content.settings);
  publishSnapshot(id);
}

void BoardModel::heardAction(const Uuid& id) {
  markHeard(id);
  publishSnapshot(id);
}

void BoardModel::statusAction(const Uuid& id, const WatchStatus& status) {
  // Every poll reports its status again; one that changes nothing publishes nothing.
  if (!setStatus(id, status)) return;
  publishSnapshot(id);
}

bool BoardModel::changeBoard(const Uuid& id, const std::function<void(BoardConfig&)>& change) {
  const auto& list = boards.get();
  const auto it = std::find_if(list.begin(), list.end(), [&](const BoardConfig& b) { return b.id == id; });
  if (it == list.end()) return false;
  const auto index = static_cast<std::size_t>(it - list.begin());
  boards.modify([&](std::vector<BoardConfig>& all) { change(all[index]); });
  return true;
}

// A board that is not (or no longer) in the list gets no state: a report or a finished job for a removed board
// must not bring anything of it back.
template <class F>
void BoardModel::changeState(const Uuid& id, F change) {
  if (!board(id)) return;
  states.modify([&](std::map<Uuid, BoardState>& all) { change(all[id]); });
}

void BoardModel::markHeard(const Uuid& id) {
  changeState(id, [](BoardState& s) { s.lastSync = Date::now(); });
}

bool BoardModel::setStatus(const Uuid& id, const WatchStatus& status) {
  if (!board(id)) return false;
  if (const BoardState* current = stateOf(id)) {
    const bool sameStatus = current->status.kind == status.kind && current->status.message == status.message;
    const bool sameError = status.kind == WatchStatus::Kind::live     ? current->lastError.empty()
                           : status.kind == WatchStatus::Kind::broken ? current->lastError == status.message
                                                                      : true;
    if (sameStatus && sameError) return false;
  }
  changeState(id, [&](BoardState& s) {
    s.status = status;
    if (status.kind == WatchStatus::Kind::live) s.lastError.clear();
    if (status.kind == WatchStatus::Kind::broken) s.lastError = status.message;
  });
  return true;
}

void BoardModel::markSaving(const Uuid& id) {
  changeState(id, [](BoardState& s) { s.isSaving = true; });
}

void BoardModel::postSucceeded(const Uuid& id, const BoardContent& content) {
  changeState(id, [&](BoardState& s) {
    s.isSaving = false;
    s.lastError.clear();
    s.lastSync = Date::now();
    takeContent(s, content);
  });
}

void BoardModel::postFailed(const Uuid& id, const std::string& errorText) {
  changeState(id, [&](BoardState& s) {
    s.isSaving = false;
    s.lastError = errorText;
  });
}

void BoardModel::setContent(const Uuid& id, const BoardContent& content) {
  changeState(id, [&](BoardState& s) { takeContent(s, content); });
}

// The board shows what its cache holds. A watcher's delivery and a post's, a reaction's or a settings write's result
// are copies of the cache made on different threads, and may reach the main queue in the other order than they were
// made: a copy older than the one shown is left out, so the board never goes back to an earlier state of its cache.
void BoardModel::takeContent(BoardState& state, const BoardContent& content) {
  if (content.cacheOrder != 0 && content.cacheOrder < state.content.cacheOrder) return;
  state.content = content;
  state.notes = boardNotes(state.content);
}

void BoardModel::applySettings(const Uuid& id, const std::optional<SettingsRecord>& settings, TextCompletion saved) {
  const auto b = settings ? board(id) : std::nullopt;
  const auto unchanged = [&] {
    if (saved) saved(std::nullopt);
  };
  if (!b) return unchanged();
  const bool sameName = textEquals(b->name, settings->name);
  const bool sameEmoji =
      b->emoji && std::equal(b->emoji->begin(), b->emoji->end(), settings->emoji.begin(), settings->emoji.end(),
                             [](const std::string& x, const std::string& y) { return textEquals(x, y); });
  const auto store = [&] {
    storeBoards([saved = std::move(saved)](bool ok) {
      if (saved) saved(ok ? std::nullopt : std::optional<std::string>(boardsNotSavedText));
    });
  };
  if (sameName && sameEmoji) {
    // A fetch may have brought the same settings in first, and its write may have failed: whoever asks whether the
    // change is kept hears it from a write of its own.
    if (saved) store();
    return;
  }
  changeBoard(id, [&](BoardConfig& entry) {
    entry.name = settings->name;
    entry.emoji = settings->emoji;
  });
  // Not put back on failure: the settings are on the server already and come back with every fetch.
  store();
  if (!sameName) reloadWidgets();
}

void BoardModel::publishSnapshot(const Uuid& id) {
  const auto b = board(id);
  if (!b) return;
  static const BoardState noState;
  const BoardState* found = stateOf(id);
  const BoardState& st = found ? *found : noState;
  const bool live = st.status.kind == WatchStatus::Kind::live;
  std::string problem = st.status.kind == WatchStatus::Kind::broken ? st.status.message : "";
  if (b->isWaiting()) problem = "Waiting for the server to approve this board.";

  // Every poll publishes; most find the notes as they were, so they are compared where they are, not copied.
  const auto last = lastPublished_.find(id);
  const bool notesChanged = last == lastPublished_.end() || !showsNotes(last->second, *b, st.notes);
  const auto reload = lastReload_.find(id);
  const Date now = Date::now();
  const bool due = notesChanged || reload == lastReload_.end() || now.secondsSince(reload->second) > widgetReloadPause;

  // A poll that finds the board unchanged moves nothing but its sync time, and that alone is written only with a
  // widget reload (at least every 300 seconds while the board is polled): the stored sync time stays well within the
  // age at which the widget fetches the board itself, and the widgets read it whenever they are told to.
  const auto written = lastWritten_.find(id);
  const bool asWritten = written != lastWritten_.end() && written->second.live == live &&
                         written->second.problem == problem && showsNotes(written->second.notes, *b, st.notes);
  if (!asWritten || (due && written->second.syncedAt != st.lastSync)) {
    BoardSnapshot snapshot;
    snapshot.board = id;
    snapshot.notes = b->unmutedNotes(st.notes);
    snapshot.syncedAt = st.lastSync;
    snapshot.live = live;
    snapshot.problem = std::move(problem);
    writeSnapshot(id, std::move(snapshot));
  }

  if (!due) return;
  lastPublished_[id] = b->unmutedNotes(st.notes);
  lastReload_[id] = now;
  reloadWidgets();
}

void BoardModel::writeSnapshot(const Uuid& id, BoardSnapshot snapshot) {
  lastWritten_[id] = snapshot;
  onDisk(
      [snapshot, name = "snapshot." + id.text()](const SharedStore& store) {
        try {
          return store.writeShared(bytesOf(json::dump(snapshot.toJson())), name);
        } catch (const Json::exception&) {
          return false;  // text that cannot be encoded leaves the stored snapshot as it was
        }
      },
      [weak = weak_from_this(), id, snapshot](bool ok) {
        const auto self = weak.lock();
        if (ok || !self) return;
        // Not stored: the next publication writes it again.
        if (const auto it = self->lastWritten_.find(id); it != self->lastWritten_.end() && it->second == snapshot)
          self->lastWritten_.erase(it);
      });
}

void BoardModel::removeBoard(Uuid id, TextCompletion completion) {
  const auto copy = board(id);
  if (!copy) return;
  Removed removed;
  removed.board = *copy;
  const auto& list = boards.get();
  removed.index = static_cast<std::size_t>(
      std::find_if(list.begin(), list.end(), [&](const BoardConfig& b) { return b.id == id; }) - list.begin());
  removed.state = state(id);
  if (auto it = watchers_.find(id); it != watchers_.end()) {
    it->second->stop();
    watchers_.erase(it);
  }
  boards.modify([&](std::vector<BoardConfig>& list) { std::erase_if(list, [&](const BoardConfig& b) { return b.id == id; }); });
  states.modify([&](std::map<Uuid, BoardState>& all) { all.erase(id); });
  lastWritten_.erase(id);  // its snapshot goes with its data
  asks.modify([&](std::vector<InviteAsk>& list) { std::erase_if(list, [&](const InviteAsk& a) { return a.board == id; }); });
  std::vector<OpenInvite> remaining;
  for (const auto& invite : openInvites.get()) {
    if (invite.board != id) remaining.push_back(invite);
    else removed.invites.push_back(invite);
  }
  openInvites.set(remaining);

  // The board's data and invites go only once the list without it is stored: a board whose removal cannot be
  // stored stays whole, here and on the server.
  disk_.async([store = environment_.store, mainQueue = environment_.mainQueue, reloads = environment_.widgetReloads,
               weak = weak_from_this(), list = boards.get(), remaining = invitesToStore(std::move(remaining)),
               removed = std::move(removed), completion = std::move(completion)] {
    const bool saved = store->saveBoards(list);
    if (saved) {
      store->forgetBoardData(removed.board.id);
      store->saveInvites(remaining);
      if (reloads) reloads->reloadAllTimelines();
    }
    mainQueue->post([weak, saved, removed, completion] {
      if (auto self = weak.lock()) self->finishRemove(saved, removed, completion);
      else if (completion) completion(saved ? std::nullopt : std::optional<std::string>(boardsNotSavedText));
    });
  });
}

void BoardModel::finishRemove(bool saved, const Removed& removed, const TextCompletion& completion) {
  const Uuid id = removed.board.id;
  if (!saved) {
    if (!board(id)) {
      boards.modify([&](std::vector<BoardConfig>& list) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(removed.index, list.size())), removed.board);
      });
      states.modify([&](std::map<Uuid, BoardState>& all) { all[id] = removed.state; });
      openInvites.modify([&](std::vector<OpenInvite>& list) {
        for (const auto& invite : removed.invites)
          if (std::none_of(list.begin(), list.end(), [&](const OpenInvite& i) { return i.invite == invite.invite; }))
            list.push_back(invite);
      });
      if (removed.board.isReady()) startWatcher(removed.board);
      // A later write may have stored the lists without it; the stored lists follow the lists in memory again.
      storeBoards();
      onDisk([list = invitesToStore(openInvites.get())](const SharedStore& store) { return store.saveInvites(list); });
      lastPublished_.erase(id);
      publishSnapshot(id);
      reloadWidgets();
    }
    if (completion) completion(removed.board.displayName() + " could not be removed: " + boardsNotSavedText);
    return;
  }

  // Leave on the server. A job queued before this one (a post, a reaction) may still write the board's cache; the
  // next load drops the data of every board no longer listed.
  work_.async([store = environment_.store, board = removed.board] {
    try {
      BoardAPI::leaveBoard(*store, board);
    } catch (...) {
      // Leaving is best effort: the board is gone here in any case.
    }
  });
  if (completion) completion(std::nullopt);
}

namespace {

// Every change of the stored custom servers goes through here: the list is read, changed and written whole. The
// list as written; nothing when it could not be written.
std::optional<std::vector<ServerConfig>> changeCustomServers(
    const SharedStore& store, const std::function<void(std::vector<ServerConfig>&)>& change) {
  std::vector<ServerConfig> custom = store.loadServers();
  change(custom);
  if (!store.saveServers(custom)) return std::nullopt;
  return custom;
}

// Adds the server, or replaces the one with its id.
void putServer(std::vector<ServerConfig>& custom, const ServerConfig& server) {
  const auto found =
      std::find_if(custom.begin(), custom.end(), [&](const ServerConfig& s) { return s.id == server.id; });
  if (found != custom.end()) *found = server;
  else custom.push_back(server);
}

bool knows(const std::vector<ServerConfig>& servers, const Uuid& id) {
  return std::any_of(servers.begin(), servers.end(), [&](const ServerConfig& s) { return s.id == id; });
}

// Ids that a custom server never carries (the default server's alias may be given a custom record).
bool isBuiltIn(const Uuid& id) { return id == ServerConfig::defaultServerID || id == ServerConfig::secondServerID; }

}  // namespace

bool storeCustomServer(const SharedStore& store, const ServerConfig& server) {
  return changeCustomServers(store, [&](std::vector<ServerConfig>& custom) { putServer(custom, server); }).has_value();
}

void BoardModel::saveCustomServer(const ServerConfig& server) {
  const auto written =
      changeCustomServers(sharedStore(), [&](std::vector<ServerConfig>& custom) { putServer(custom, server); });
  if (written) customServers_ = *written;
}

void BoardModel::removeCustomServer(const Uuid& id) {
  const auto written = changeCustomServers(sharedStore(), [&](std::vector<ServerConfig>& custom) {
    std::erase_if(custom, [&](const ServerConfig& s) { return s.id == id; });
  });
  if (written) customServers_ = *written;
}

void BoardModel::learnServer(const ServerConfig& server) {
  if (!isBuiltIn(server.id) && !knows(customServers_, server.id)) customServers_.push_back(server);
}

void BoardModel::learnServersFor(const BoardConfig& board) {
  // Only a server stored by someone else than this store can be missing here; the list is read again for it.
  if (board.server && !isBuiltIn(*board.server) && !knows(customServers_, *board.server))
    customServers_ = sharedStore().loadServers();
}

ServerConfig BoardModel::serverOf(const BoardConfig& board) const {
  return ServerConfig::resolveServer(board.server, customServers_);
}

void BoardModel::saveOpenInvites(std::vector<OpenInvite> invites) {
  openInvites.set(std::move(invites));
  onDisk([list = invitesToStore(openInvites.get())](const SharedStore& store) { return store.saveInvites(list); });
}

}  // namespace vosperine
