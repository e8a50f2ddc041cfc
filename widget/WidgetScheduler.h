#pragma once
// Keeps every placed widget's entries current, in place of a system widget service: each placed widget gets
// timelines from BoardProvider on worker threads, shows the entry that is due, asks for a new timeline at its
// reload date, and every timeline is asked for again when the app (or an intent) requests a reload. The placed
// widgets and their configurations persist in the widget program's item of the shared container.
//
// Lives on the main thread (the injected main queue: Qt's event loop in the program, a manual queue in tests) and
// emits its signals there. Times come from Date::now() and the main queue's delayed posts, so a test moves the
// clock instead of waiting.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Uuid.h"
#include "widget/BoardEntity.h"
#include "widget/BoardEntry.h"
#include "widget/BoardProvider.h"
#include "widget/PlacedWidget.h"

namespace vosperine {
class SharedStore;
namespace platform {
class ConcurrentQueue;
class MainQueue;
class SerialQueue;
class WidgetReloadWatcher;
}
}  // namespace vosperine

namespace vosperine::widget {

class WidgetScheduler : public QObject {
  Q_OBJECT

 public:
  struct Environment {
    std::shared_ptr<SharedStore> store;
    std::shared_ptr<platform::MainQueue> mainQueue;
    // The folder in which the app replaces its reload token; empty: reloads come only from intents.
    std::filesystem::path reloadFolder;
    std::chrono::milliseconds reloadDebounce{250};
    // Threads that make timelines; fetches run on a thread of each board's own.
    std::size_t workers = 3;
  };

  explicit WidgetScheduler(Environment environment, QObject* parent = nullptr);
  // Stops watching for reloads, drops timelines not yet started and joins the workers (a running fetch ends
  // within its time-out); the writes already queued are carried out first.
  ~WidgetScheduler() override;

  // Loads the placed widgets, asks a timeline for each and starts watching for reload requests. Call once.
  void start();

  // The placed widgets in the order they were placed.
  const std::vector<PlacedWidget>& widgets() const { return widgets_; }
  std::optional<PlacedWidget> widget(const Uuid& id) const;
  // The entry the widget shows now: the latest entry of its timeline whose date has come (the first before any
  // has); until its first timeline arrives, what is stored of its board while the board is fetched, and before even
  // that, an entry without a board (loadingEntry). Nothing for an unknown id.
  std::optional<BoardEntry> currentEntry(const Uuid& id) const;

  // Places a widget of that kind and size, starting with the default board (the first ready one, else none), and
  // asks its first timeline. Saved at once.
  PlacedWidget addWidget(BoardStyle style, WidgetFamily family, int x, int y);
  void removeWidget(const Uuid& id);
  void moveWidget(const Uuid& id, int x, int y);
  void resizeWidget(const Uuid& id, WidgetFamily family);

  // The configuration ("Choose a board"): sets the widget's board (none: follow the first ready board) and asks
  // its timeline again.
  void selectBoard(const Uuid& id, const std::optional<BoardEntity>& board);
  // The boards the configuration offers, and how it names the chosen one.
  std::vector<BoardEntity> boardChoices() const;

  // The author chips ("Show a note"): stores the choice for the board given by its UUID text (the Latest chip
  // passes an empty author) and reloads every timeline once it is stored. A text that is no UUID stores nothing but
  // still reloads.
  void showAuthor(const std::string& board, const std::string& author);
  // The refresh button ("Refresh board"): fetches the board (the first ready one when the text names none) on a
  // worker, then reloads every timeline.
  void refreshBoard(const std::string& board);

  // Asks every placed widget for a new timeline. A request that has not started yet gives way to the new one.
  void reloadAllTimelines();

  // For tests and the benchmark: timelines asked for a widget so far (those that gave way not counted), and whether
  // no timeline, refresh or write runs or waits.
  std::uint64_t timelineRequests(const Uuid& id) const;
  bool isIdle() const;

 Q_SIGNALS:
  // The entry a widget shows changed (a new timeline, or the next entry fell due).
  void entryChanged(const vosperine::Uuid& id, const vosperine::widget::BoardEntry& entry);
  // A widget was placed, removed, moved, resized or set to another board.
  void widgetsChanged();

 private:
  struct Shared;
  struct Slot;

  void requestTimeline(const Uuid& id);
  void applyTimeline(const Uuid& id, std::uint64_t request, BoardTimeline timeline);
  void applyLoading(const Uuid& id, std::uint64_t request, BoardEntry entry);
  // Shows what fell due, asks for timelines whose reload date passed, and arranges the next wake.
  void tick(std::optional<Date> wake = std::nullopt);
  void scheduleWake(Date now);
  void save();
  Slot* slotOf(const Uuid& id);
  const Slot* slotOf(const Uuid& id) const;

  Environment environment_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::ConcurrentQueue> workers_;
  // The program's writes, one after another in the order they were asked for, off the main thread.
  std::unique_ptr<platform::SerialQueue> disk_;
  std::unique_ptr<platform::WidgetReloadWatcher> watcher_;
  std::vector<PlacedWidget> widgets_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::uint64_t round_ = 0;  // reloads of every widget so far; a board is fetched at most once in each
  bool saveBlocked_ = false;
  std::optional<Date> wakeAt_;
};

}  // namespace vosperine::widget

Q_DECLARE_METATYPE(vosperine::Uuid)
Q_DECLARE_METATYPE(vosperine::widget::BoardEntry)
