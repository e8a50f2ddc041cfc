#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/BoardContent.h"
#include "core/BoardRecords.h"
#include "core/InvitationRecords.h"
#include "core/ServerConfig.h"
#include "platform/Colour.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "store/Result.h"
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

// The app's one store of boards: the boards this device keeps, each board's runtime state and watcher, the widget
// snapshots, and both sides of invitations. A main-thread object: its fields are read and written on the main
// thread only; network and cryptographic work runs on its two serial queues, and the results come back through the
// main queue. Jobs hold the store weakly.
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
  // The app's single store; set once at launch.
  static std::shared_ptr<BoardModel> shared();
  static void setShared(std::shared_ptr<BoardModel> model);
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // Published state.
  platform::Published<std::vector<BoardConfig>> boards;
  platform::Published<std::map<Uuid, BoardState>> states;
  platform::Published<std::vector<PendingJoin>> joins;
  platform::Published<std::vector<InviteAsk>> asks;
  platform::Published<std::vector<OpenInvite>> openInvites;
  // How many stored boards the last load dropped because their keys do not derive.
  int retired = 0;

  const Environment& environment() const { return environment_; }
  SharedStore& sharedStore() const { return *environment_.store; }

  // Launch: starts the watcher of every ready board.
  void start();
  void nudgeWatchers();
  std::optional<BoardConfig> board(const std::optional<Uuid>& id) const;
  BoardState state(const std::optional<Uuid>& id) const;
  void refreshBoard(const Uuid& id);
  std::vector<BoardNote> visibleNotes(const std::optional<Uuid>& id) const;
  std::vector<std::string> authorSuggestions() const;
  void upsertBoard(BoardConfig board);
  void removeBoard(const Uuid& id);
  void saveOpenInvites(std::vector<OpenInvite> invites);
  void startWatcher(const BoardConfig& board);
  std::shared_ptr<BoardWatcher> watcher(const Uuid& id) const;

  // Changes of one board's state.
  void markHeard(const Uuid& id);
  void setStatus(const Uuid& id, const WatchStatus& status);
  void markSaving(const Uuid& id);
  void postSucceeded(const Uuid& id, const BoardContent& content);
  void postFailed(const Uuid& id, const std::string& errorText);
  void setContent(const Uuid& id, const BoardContent& content);
  void applySettings(const Uuid& id, const std::optional<SettingsRecord>& settings);
  void publishSnapshot(const Uuid& id);

  // Board operations.
  std::optional<std::string> myReaction(const BoardNote& note, const Uuid& id) const;
  void post(std::string text, const Uuid& id, TextCompletion completion = {});
  void react(std::optional<std::string> emoji, const BoardNote& note, const Uuid& id, TextCompletion completion = {});
  void muteAuthor(const std::string& author, bool mute, const Uuid& id);
  // Queue these on the work queue from the settings window and the create-board sheet.
  void saveSettingsJob(std::string name, std::vector<std::string> emoji, BoardConfig config, Uuid id,
                       TextCompletion completion = {});
  void createBoard(std::string name, std::vector<std::string> emoji, ServerConfig server, std::string author,
                   ResultCompletion<BoardConfig> completion);
  platform::SerialQueue& workQueue() { return work_; }

  // Status texts.
  std::string statusLine(const std::optional<Uuid>& id) const;
  platform::Colour statusTint(const std::optional<Uuid>& id, platform::Colour colour) const;

 private:
  explicit BoardModel(Environment environment);
  void load();
  void storeBoards();
  void storeJoins();
  void reloadWidgets();
  void forgetBoardLocally(const Uuid& id);
  template <class F>
  void changeState(const Uuid& id, F change);
  BoardState stateFromCache(const Uuid& id) const;

  // Watcher reports.
  void contentAction(const Uuid& id, const BoardContent& content);
  void heardAction(const Uuid& id);
  void statusAction(const Uuid& id, const WatchStatus& status);

  // Post and reaction steps on the main queue.
  void finishPost(bool clearStale, const Uuid& id, const BoardContent& content, const TextCompletion& completion);
  void clearStaleAuthor(const Uuid& id);
  void failPost(const Uuid& id, const std::string& errorText, const TextCompletion& completion);

  Environment environment_;
  std::map<Uuid, std::shared_ptr<BoardWatcher>> watchers_;
  std::map<Uuid, std::vector<BoardNote>> lastPublished_;
  std::map<Uuid, Date> lastReload_;
  bool boardsLoadFailed_ = false;  // the stored list could not be read whole: never drop or rewrite on its account
  // Declared last: destroyed first, so queued jobs finish while everything they might reach still exists.
  platform::SerialQueue work_{"zu.branti.vosperine.model"};
  platform::SerialQueue checks_{"zu.branti.vosperine.checkin"};
};

// The second line of a board in the settings window's list, from its record and the stored server list.
std::string boardStatusLine(const BoardConfig& board, const SharedStore& store);

}  // namespace vosperine
