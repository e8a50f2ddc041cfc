#pragma once
// Where tests put a board store in a given state without the server round trips that make it: its published lists
// and the steps its watchers and jobs take on the main queue.
#include <utility>

#include "store/BoardModel.h"

namespace vosperine {

struct BoardModelTestSeam {
  template <class T>
  static void set(StoreValue<T>& value, T replacement) {
    value.set(std::move(replacement));
  }
  template <class T, class F>
  static void modify(StoreValue<T>& value, F&& change) {
    value.modify(std::forward<F>(change));
  }

  static void markHeard(BoardModel& model, const Uuid& id) { model.markHeard(id); }
  static void setStatus(BoardModel& model, const Uuid& id, const WatchStatus& status) { model.setStatus(id, status); }
  static void setContent(BoardModel& model, const Uuid& id, const BoardContent& content) {
    model.setContent(id, content);
  }
  static void applySettings(BoardModel& model, const Uuid& id, const std::optional<SettingsRecord>& settings) {
    model.applySettings(id, settings);
  }
  static void publishSnapshot(BoardModel& model, const Uuid& id) { model.publishSnapshot(id); }
  // A watcher's reports, as they arrive on the main queue.
  static void heardAction(BoardModel& model, const Uuid& id) { model.heardAction(id); }
  static void contentAction(BoardModel& model, const Uuid& id, const BoardContent& content) {
    model.contentAction(id, content);
  }
  static void statusAction(BoardModel& model, const Uuid& id, const WatchStatus& status) {
    model.statusAction(id, status);
  }
  static void saveOpenInvites(BoardModel& model, std::vector<OpenInvite> invites) {
    model.saveOpenInvites(std::move(invites));
  }
  static void saveSettingsJob(BoardModel& model, std::string name, std::vector<std::string> emoji, BoardConfig config,
                              Uuid id, TextCompletion completion = {}) {
    model.saveSettingsJob(std::move(name), std::move(emoji), std::move(config), id, std::move(completion));
  }
  static std::shared_ptr<BoardWatcher> watcher(const BoardModel& model, const Uuid& id) { return model.watcher(id); }
};

}  // namespace vosperine
