#pragma once
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/BoardContent.h"
#include "core/BoardInvite.h"
#include "core/BoardRecords.h"
#include "core/InvitationRecords.h"
#include "core/ServerConfig.h"
#include "platform/Colour.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "store/Result.h"
#include "sync/BoardAPI.h"
#include "sync/BoardWatcher.h"

namespace vosperine {

class SharedStore;
namespace platform {
class MainQueue;
class Toast;
class WidgetReloads;
}  // namespace platform

// One board's runtime state in the store.
struct BoardState {
  BoardContent content;
  std::vector<BoardNote> notes;  // always boardNotes(content)
  WatchStatus status = WatchStatus::idle();
  std::optional<Date> lastSync;
  std::string lastError;
  bool isSaving = false;

  friend bool operator==(const BoardState&, const BoardState&) = default;
};

// Completions: a text completion gets nothing on success and the error's text on failure; a result completion gets
// the value or the error unchanged. All are called on the main queue, exactly once.
using TextCompletion = std::function<void(std::optional<std::string>)>;
template <class T>
using ResultCompletion = std::function<void(Result<T>)>;

// The failure of an invite or a join that this device made on a server but could not keep: its record could not be
// stored, or the store was gone when the answer came.
std::exception_ptr notKeptError();

// What an operation reports when the board list it changed could not be written.
extern const char* const boardsNotSavedText;

// Adds the server to the stored custom servers, or replaces the one with its id; false when the list could not be
// written. The store's own operations and the lookup of a joining invite's server both change the list through it.
bool storeCustomServer(const SharedStore& store, const ServerConfig& server);

class BoardModel;
// Where tests put the store in a given state without the server round trips that make it; defined by the tests.
struct BoardModelTestSeam;

// A published value of the store: anyone reads it and subscribes to its changes; only the store changes it.
template <class T>
class StoreValue {
 public:
  using Subscriber = typename platform::Published<T>::Subscriber;
  const T& get() const { return value_.get(); }
  [[nodiscard]] platform::Subscription subscribe(Subscriber subscriber) { return value_.subscribe(std::move(subscriber)); }

 private:
  friend class BoardModel;
  friend struct BoardModelTestSeam;
  void set(T value) { value_.set(std::move(value)); }
  template <class F>
  void modify(F&& change) {
    value_.modify(std::forward<F>(change));
  }

  platform::Published<T> value_;
};

// What the settings form saves for a board: each field only when it changed.
struct BoardSettingsChange {
  std::optional<std::string> author;              // kept on this device
  std::optional<std::string> name;                // pushed to the board's settings, when the board is ready
  std::optional<std::vector<std::string>> emoji;  // likewise
};

// The board as the settings form saved it, and whether a push of its name or reactions is under way.
struct SavedBoardSettings {
  BoardConfig board;
  bool pushing = false;
};

// The app's one store of boards: the boards this device keeps, each board's runtime state and watcher, the widget
// snapshots, and both sides of invitations. A main-thread object: its fields are read and written on the main
// thread only; network and cryptographic work runs on its two serial queues, and the results come back through the
// main queue. Jobs hold the store weakly.
//
// Its writes (the stored lists, the widget snapshots, the widgets' reload requests, the removal of a board's data)
// run on one serial disk queue in the order they were asked for, so the main thread never waits for the disk; the
// fields in memory are the truth meanwhile. An operation that reports an outcome reports it once its write has been
// carried out; when that write fails it reports the failure and puts back what it changed. Destroying the store
// carries out every write already queued.
class BoardModel : public std::enable_shared_from_this<BoardModel> {
 public:
  // What a store runs on; injected so that two stores ("two devices") can run in one process.
  struct Environment {
    std::shared_ptr<SharedStore> store;
    std::shared_ptr<platform::MainQueue> mainQueue;
    std::shared_ptr<platform::WidgetReloads> widgetReloads;
    std::shared_ptr<platform::Toast> toast;
    BoardWatcher::Timing watcherTiming{};
  };

  // Makes and loads a store (nothing is asked of a server until start()).
  static std::shared_ptr<BoardModel> create(Environment environment);
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // Published state, read-only outside the store.
  StoreValue<std::vector<BoardConfig>> boards;
  StoreValue<std::map<Uuid, BoardState>> states;
  StoreValue<std::vector<PendingJoin>> joins;
  StoreValue<std::vector<InviteAsk>> asks;
  StoreValue<std::vector<OpenInvite>> openInvites;
  // How many stored boards the last load dropped because their keys do not derive.
  int retiredBoards() const { return retired_; }
  // What the load could not read, for the user ("The container could not be read: <path>: <reason>"), also while a
  // damaged copy of a list is kept aside (naming the copy); empty when everything read. While it is set, the lists
  // may lack what is stored: nothing is offered as a fresh start.
  const std::string& readFault() const { return readFault_; }
  // A check-in pass is running; further requests are dropped until it ends.
  bool isCheckingIn() const { return checking_; }
  // Invite ids of joins whose keys are being collected.
  const std::set<std::string>& collectingJoins() const { return collecting_; }

  const Environment& environment() const { return environment_; }
  SharedStore& sharedStore() const { return *environment_.store; }

  // Launch: starts the watcher of every ready board, then runs a check-in.
  void start();
  void nudgeWatchers();
  std::optional<BoardConfig> board(const std::optional<Uuid>& id) const;
  BoardState state(const std::optional<Uuid>& id) const;
  void refreshBoard(const Uuid& id);
  std::vector<BoardNote> visibleNotes(const std::optional<Uuid>& id) const;
  std::vector<std::string> authorSuggestions() const;
  // The servers of the boards and pending joins, for counting what lives on a server.
  ServerUsage serverUsage() const;
  // `saved`, when given, is called on the main queue once the board list is written: with nothing, or with the
  // error when it could not be written (the board is then as it was before, unless it has been changed since).
  void upsertBoard(BoardConfig board, TextCompletion saved = {});
  // Drops the board and its stored data here, and leaves it on its server in the background. `completion` is called
  // once the board list without the board is written; when that write fails the board is back, with its state,
  // watcher and open invites, nothing is left on the server, and it gets the error.
  void removeBoard(Uuid id, TextCompletion completion = {});

  // The custom servers: adds the server, or replaces the one with its id; removes the one with the id.
  void saveCustomServer(const ServerConfig& server);
  void removeCustomServer(const Uuid& id);

  // Board operations.
  std::optional<std::string> myReaction(const BoardNote& note, const Uuid& id) const;
  void post(std::string text, const Uuid& id, TextCompletion completion = {});
  void react(std::optional<std::string> emoji, const BoardNote& note, const Uuid& id, TextCompletion completion = {});
  void muteAuthor(const std::string& author, bool mute, const Uuid& id);
  // The settings form's save: the author at once, a changed name (trimmed) or reaction list of a ready board pushed
  // to the board's settings in the background; `pushed` hears how that push ended (only when there is one).
  // `authorSaved` hears whether a changed author was written (it is put back when not). Nothing when the board is no
  // longer listed.
  std::optional<SavedBoardSettings> saveSettingsDraft(const Uuid& id, const BoardSettingsChange& change,
                                                      TextCompletion pushed = {}, TextCompletion authorSaved = {});
  void createBoard(std::string name, std::vector<std::string> emoji, ServerConfig server, std::string author,
                   ResultCompletion<BoardConfig> completion);
  platform::SerialQueue& workQueue() { return work_; }
  // The queue that carries out the store's writes in order (tests and benchmarks wait on it).
  platform::SerialQueue& diskQueue() { return disk_; }

  // Approval and invitation check-in: asks every server concerned once, in the background, and applies the answers
  // in one main-queue step. Server failures are dropped silently and retried at the next pass.
  using InviteLists = std::map<Uuid, BoardAPI::MyInvites>;  // by server id, only the servers that answered
  void checkIn();
  // A board just created waits for its server's approval: a check-in asks for it at once, and again after each of
  // these pauses in turn while the board still waits (a personal server approves at once, an operator within
  // minutes); after the last one the app's periodic check-in asks.
  static constexpr std::array<double, 4> approvalAskPauses{2, 5, 15, 60};
  // The settings window polls the check-in while this holds: asks wait, invites are open, or joins are pending.
  bool needsInvitePolling() const;
  // Whether a polling pass should check in now: an open invite is still fresh, or, while the app is active, asks
  // or pending joins wait.
  bool isInviteCheckDue(bool appActive) const;

  // Joining a board through an invite link. A server the store does not know yet is added to the custom servers
  // first; the join fails when that, or the join itself, cannot be stored.
  void redeem(BoardInvite invite, std::string author, ResultCompletion<PendingJoin> completion);
  void cancelJoin(std::string invite);

  // Inviting to a board. Callers pass records of the very lists these change; they are copied before any change.
  std::vector<OpenInvite> invitesWithoutAsk() const;
  // Completes with the invite link.
  void createInvite(const Uuid& id, ResultCompletion<std::string> completion);
  void admit(InviteAsk ask, TextCompletion completion = {});
  void decline(const InviteAsk& ask);
  void withdraw(const OpenInvite& invite);
  // Whether a check-in found that an admission this device saw fail had been carried out by the server after all
  // (the answer was lost on the way back); the invite is then gone from the open invites and the asks.
  bool wasAdmittedLate(const std::string& invite) const { return admittedLate_.contains(invite); }

  // Status texts.
  std::string statusLine(const std::optional<Uuid>& id) const;
  platform::Colour statusTint(const std::optional<Uuid>& id, platform::Colour colour) const;

 private:
  friend struct BoardModelTestSeam;
  explicit BoardModel(Environment environment);
  void load();
  // Queues a write on the disk queue; `done`, when given, gets whether it succeeded, on the main queue.
  void onDisk(std::function<bool(const SharedStore&)> write, std::function<void(bool)> done = {});
  void storeBoards(std::function<void(bool)> done = {});
  void storeJoins(std::function<void(bool)> done = {});
  void reloadWidgets();
  // Puts back what a failed upsert changed, unless the board has been changed again since.
  void undoUpsert(const std::optional<BoardConfig>& old, const BoardConfig& upserted);
  struct Removed {
    BoardConfig board;
    std::size_t index = 0;
    BoardState state;
    std::vector<OpenInvite> invites;
  };
  void finishRemove(bool saved, const Removed& removed, const TextCompletion& completion);
  template <class F>
  void changeState(const Uuid& id, F change);
  // Changes the first board with the id in place (one published change); false when there is none.
  bool changeBoard(const Uuid& id, const std::function<void(BoardConfig&)>& change);
  // Drops every pending join of the invite and stores the list.
  void removeJoins(const std::string& invite);
  BoardState stateFromCache(const Uuid& id) const;
  // The board's state where it lives, without a copy; nothing when it has none.
  const BoardState* stateOf(const Uuid& id) const;
  void saveOpenInvites(std::vector<OpenInvite> invites);
  // The open invites as they are stored: the ones shown, and those of boards that are not seen.
  std::vector<OpenInvite> invitesToStore(std::vector<OpenInvite> shown) const;
  // The custom servers as this store knows them: read at load, changed with every change it makes to them, and read
  // again when a board names a server it does not know. The status texts name servers from here, not from the disk.
  void learnServer(const ServerConfig& server);
  void learnServersFor(const BoardConfig& board);
  ServerConfig serverOf(const BoardConfig& board) const;
  void dropInvite(std::string invite);
  void startWatcher(const BoardConfig& board);
  std::shared_ptr<BoardWatcher> watcher(const Uuid& id) const;

  // Changes of one board's state.
  void markHeard(const Uuid& id);
  // False when the board already had that status (and its error text): nothing changed.
  bool setStatus(const Uuid& id, const WatchStatus& status);
  void markSaving(const Uuid& id);
  void postSucceeded(const Uuid& id, const BoardContent& content);
  void postFailed(const Uuid& id, const std::string& errorText);
  void setContent(const Uuid& id, const BoardContent& content);
  static void takeContent(BoardState& state, const BoardContent& content);
  // `saved`, when given, gets nothing once the change is written (or when nothing changed), else the error.
  void applySettings(const Uuid& id, const std::optional<SettingsRecord>& settings, TextCompletion saved = {});
  void publishSnapshot(const Uuid& id);
  // Queues the write of the board's snapshot and remembers it as the one written, until that write fails.
  void writeSnapshot(const Uuid& id, BoardSnapshot snapshot);
  void saveSettingsJob(std::string name, std::vector<std::string> emoji, BoardConfig config, Uuid id,
                       TextCompletion completion = {});

  // Watcher reports.
  void contentAction(const Uuid& id, const BoardContent& content);
  void heardAction(const Uuid& id);
  void statusAction(const Uuid& id, const WatchStatus& status);

  // Post and reaction steps on the main queue.
  void finishPost(bool clearStale, const Uuid& id, const BoardContent& content, const TextCompletion& completion);
  void clearStaleAuthor(const Uuid& id);
  void failPost(const Uuid& id, const std::string& errorText, const TextCompletion& completion);

  // Check-in steps.
  std::set<Uuid> serversToCheck() const;
  // One ask of the approval schedule of a created board; `step` counts the asks made before it.
  void askForApproval(const Uuid& id, std::size_t step);
  void markApproved(const Uuid& id);
  void applyInvites(const InviteLists& lists, const std::set<std::string>& openInviteIDs,
                    const std::set<std::string>& joinIDs);
  void checkInJob(std::vector<BoardConfig> waiting, std::set<Uuid> servers, std::set<std::string> openInviteIDs,
                  std::set<std::string> joinIDs);
  void finishCheckIn(const std::vector<Uuid>& approved, const InviteLists& lists,
                     const std::set<std::string>& openInviteIDs, const std::set<std::string>& joinIDs);

  // Joining steps.
  // Starts collecting the board's keys of an accepted join (the caller has put its invite id into `collecting_`).
  void collect(const PendingJoin& join, Bytes sealed);
  void redeemJob(BoardInvite invite, ServerConfig server, std::string author,
                 ResultCompletion<PendingJoin> completion);
  void finishRedeem(const PendingJoin& join, const ResultCompletion<PendingJoin>& completion);
  template <class T>
  static void failResult(const ResultCompletion<T>& completion, std::exception_ptr error) {
    if (completion) completion(Result<T>::failure(std::move(error)));
  }
  void collectJob(PendingJoin join, Bytes sealed, ServerConfig server);
  void finishJoin(const PendingJoin& join, const BoardKeys& keys, const ServerConfig& server);
  void finishCreate(const BoardConfig& config, const ResultCompletion<BoardConfig>& completion);
  void failJoin(const PendingJoin& join, const std::exception_ptr& error);
  void deleteInviteJob(ServerConfig server, std::string invite);

  // Inviting steps.
  void createInviteJob(BoardConfig config, std::string boardID, Uuid id, ResultCompletion<std::string> completion);
  void finishCreateInvite(const OpenInvite& invite, const std::string& url, const ServerConfig& server,
                          const ResultCompletion<std::string>& completion);
  void admitJob(Bytes link, BoardKeys keys, InviteAsk ask, BoardConfig config, TextCompletion completion);
  void finishAdmit(const InviteAsk& ask, const TextCompletion& completion);
  void failAdmit(const std::string& invite, const TextCompletion& completion, const std::exception_ptr& error);
  // What a check-in learnt of an invite this device made: used for an admission (the server lists it accepted, or
  // no longer lists it although an admission of it may have gone through), or still in the state it had.
  bool admissionWentThrough(const OpenInvite& invite, const BoardAPI::SentInvite* listed, Date now) const;
  static void reportError(const TextCompletion& completion, const std::exception_ptr& error);
  void retractInvite(std::string invite, Uuid board);

  void showToast(std::string message);

  Environment environment_;
  std::map<Uuid, std::shared_ptr<BoardWatcher>> watchers_;
  std::map<Uuid, std::vector<BoardNote>> lastPublished_;
  std::map<Uuid, Date> lastReload_;
  // The stored list could not be read whole, or a damaged copy of it is kept aside: the boards in memory may lack
  // stored ones, so nothing of a board that is not seen is dropped or forgotten.
  bool boardsIncomplete_ = false;
  // The stored open invites of boards that are not seen while the list is incomplete: never shown, asked about or
  // dropped, and kept in every save of the invites.
  std::vector<OpenInvite> unseenInvites_;
  // Each board's snapshot as last queued for writing (dropped again when that write fails).
  std::map<Uuid, BoardSnapshot> lastWritten_;
  std::string readFault_;
  std::vector<ServerConfig> customServers_;
  int retired_ = 0;
  bool checking_ = false;
  // An approval ask came while a pass ran that may have captured the boards before it: one more pass follows.
  bool approvalAskOwed_ = false;
  std::set<std::string> collecting_;
  // Invites whose admission failed on this side after it was sent: the server may have carried it out all the same.
  std::set<std::string> unsettledAdmissions_;
  std::set<std::string> admittedLate_;
  // Destroyed after the other queues: every write queued until the end is carried out before the store is gone.
  platform::SerialQueue disk_{"zu.branti.vosperine.disk"};
  // Declared last: destroyed first, so queued jobs finish while everything they might reach still exists.
  platform::SerialQueue work_{"zu.branti.vosperine.model"};
  platform::SerialQueue checks_{"zu.branti.vosperine.checkin"};
};

}  // namespace vosperine
