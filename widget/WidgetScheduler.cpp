#include "widget/WidgetScheduler.h"

#include <algorithm>
#include <atomic>

#include "core/ServerConfig.h"
#include "core/SharedStore.h"
#include "platform/ConcurrentQueue.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/WidgetReloads.h"
#include "widget/BoardProvider.h"
#include "widget/WidgetStore.h"

namespace vosperine::widget {

namespace {

enum TicketState : int { waiting, started, withdrawn };

// Even with nothing due, look again after this long: a suspended machine's timers run late, the wall clock not.
constexpr double longestWake = 300;

}  // namespace

// What the workers share with the scheduler. They hold it weakly; `owner` is read and cleared on the main thread
// only, so a result arriving after the scheduler is gone is dropped.
struct WidgetScheduler::Shared : std::enable_shared_from_this<Shared> {
  std::shared_ptr<platform::MainQueue> main;
  std::shared_ptr<BoardRefreshes> refreshes;
  WidgetScheduler* owner = nullptr;
  std::atomic<int> jobs{0};  // queued or running

  // Runs the job on the main thread while the scheduler lives. Any thread.
  void post(std::function<void(WidgetScheduler&)> job) {
    main->post([weak = weak_from_this(), job = std::move(job)] {
      if (const auto shared = weak.lock(); shared && shared->owner) job(*shared->owner);
    });
  }
};

// One placed widget's timeline state, on the main thread.
struct WidgetScheduler::Slot {
  Uuid id;
  std::optional<BoardTimeline> timeline;
  // Until the first timeline: what is stored of the board, while its first fetch runs.
  std::optional<BoardEntry> loading;
  std::optional<std::size_t> shown;  // index of the entry last announced
  std::uint64_t latestRequest = 0;   // the newest request made; only its result is applied
  std::uint64_t appliedRequest = 0;
  std::shared_ptr<std::atomic<int>> ticket;  // of the newest request: waiting, started or withdrawn
  std::uint64_t requests = 0;                // requests that started or may still start

  bool inFlight() const { return latestRequest != appliedRequest; }
};

WidgetScheduler::WidgetScheduler(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), shared_(std::make_shared<Shared>()) {
  shared_->main = environment_.mainQueue;
  shared_->refreshes = std::make_shared<BoardRefreshes>(environment_.store);
  shared_->owner = this;
  workers_ = std::make_unique<platform::ConcurrentQueue>("vosperine.widget", std::max<std::size_t>(environment_.workers, 1));
  disk_ = std::make_unique<platform::SerialQueue>("vosperine.widget.disk");
}

WidgetScheduler::~WidgetScheduler() {
  shared_->owner = nullptr;
  watcher_.reset();
  workers_->discardQueued();
  workers_.reset();
  shared_->refreshes->stop();
  disk_.reset();  // carries out the writes still queued
}

void WidgetScheduler::start() {
  const LoadedWidgets loaded = loadPlacedWidgets(*environment_.store);
  saveBlocked_ = loaded.unreadable;
  widgets_ = loaded.widgets;
  for (const auto& widget : widgets_) {
    auto slot = std::make_unique<Slot>();
    slot->id = widget.id;
    slots_.push_back(std::move(slot));
  }
  if (!environment_.reloadFolder.empty()) {
    std::weak_ptr<Shared> weak = shared_;
    try {
      watcher_ = std::make_unique<platform::WidgetReloadWatcher>(
          environment_.reloadFolder,
          [weak] {
            if (const auto shared = weak.lock())
              shared->post([](WidgetScheduler& scheduler) { scheduler.reloadAllTimelines(); });
          },
          environment_.reloadDebounce);
    } catch (const std::exception&) {
      // Without a watch the widgets still follow their own reload dates and the intents.
    }
  }
  reloadAllTimelines();
}

std::optional<PlacedWidget> WidgetScheduler::widget(const Uuid& id) const {
  for (const auto& widget : widgets_)
    if (widget.id == id) return widget;
  return std::nullopt;
}

WidgetScheduler::Slot* WidgetScheduler::slotOf(const Uuid& id) {
  for (auto& slot : slots_)
    if (slot->id == id) return slot.get();
  return nullptr;
}

const WidgetScheduler::Slot* WidgetScheduler::slotOf(const Uuid& id) const {
  return const_cast<WidgetScheduler*>(this)->slotOf(id);
}

namespace {

// The latest entry whose date has come, else the first.
std::size_t dueIndex(const BoardTimeline& timeline, Date now) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < timeline.entries.size(); ++i)
    if (timeline.entries[i].date <= now) index = i;
  return index;
}

}  // namespace

std::optional<BoardEntry> WidgetScheduler::currentEntry(const Uuid& id) const {
  const Slot* slot = slotOf(id);
  if (!slot) return std::nullopt;
  if (slot->timeline && !slot->timeline->entries.empty())
    return slot->timeline->entries[dueIndex(*slot->timeline, Date::now())];
  return slot->loading ? *slot->loading : loadingEntry(Date::now());
}

PlacedWidget WidgetScheduler::addWidget(BoardStyle style, WidgetFamily family, int x, int y) {
  PlacedWidget widget;
  widget.style = style;
  widget.family = family;
  widget.x = x;
  widget.y = y;
  if (const auto board = BoardEntityQuery(*environment_.store).defaultResult()) widget.board = board->id;
  widgets_.push_back(widget);
  auto slot = std::make_unique<Slot>();
  slot->id = widget.id;
  slots_.push_back(std::move(slot));
  save();
  Q_EMIT widgetsChanged();
  ++round_;
  requestTimeline(widget.id);
  return widget;
}

void WidgetScheduler::removeWidget(const Uuid& id) {
  const auto before = widgets_.size();
  std::erase_if(widgets_, [&](const PlacedWidget& widget) { return widget.id == id; });
  std::erase_if(slots_, [&](const std::unique_ptr<Slot>& slot) { return slot->id == id; });
  if (widgets_.size() == before) return;
  save();
  Q_EMIT widgetsChanged();
}

void WidgetScheduler::moveWidget(const Uuid& id, int x, int y) {
  for (auto& widget : widgets_) {
    if (widget.id != id || (widget.x == x && widget.y == y)) continue;
    widget.x = x;
    widget.y = y;
    save();
    Q_EMIT widgetsChanged();
  }
}

void WidgetScheduler::resizeWidget(const Uuid& id, WidgetFamily family) {
  for (auto& widget : widgets_) {
    if (widget.id != id || widget.family == family) continue;
    widget.family = family;
    save();
    Q_EMIT widgetsChanged();
  }
}

void WidgetScheduler::selectBoard(const Uuid& id, const std::optional<BoardEntity>& board) {
  for (auto& widget : widgets_) {
    if (widget.id != id) continue;
    widget.board = board ? std::optional<std::string>(board->id) : std::nullopt;
    save();
    Q_EMIT widgetsChanged();
    // The former board's notes are not shown as the new one's while its timeline is made.
    if (Slot* slot = slotOf(id)) {
      slot->timeline.reset();
      slot->loading.reset();
      slot->shown.reset();
      Q_EMIT entryChanged(id, loadingEntry(Date::now()));
    }
    ++round_;
    requestTimeline(id);
  }
}

std::vector<BoardEntity> WidgetScheduler::boardChoices() const {
  return BoardEntityQuery(*environment_.store).suggestedEntities();
}

void WidgetScheduler::showAuthor(const std::string& board, const std::string& author) {
  const auto id = Uuid::parse(board);
  if (!id) {
    reloadAllTimelines();
    return;
  }
  const BoardSelection selection = author.empty() ? BoardSelection::empty() : BoardSelection{author, Date::now()};
  // The timelines read the choice, so they are asked for once it is stored.
  ++shared_->jobs;
  disk_->async([weak = std::weak_ptr<Shared>(shared_), store = environment_.store, selection, id = *id] {
    saveSelection(*store, selection, id);
    if (const auto shared = weak.lock())
      shared->post([](WidgetScheduler& scheduler) {
        --scheduler.shared_->jobs;
        scheduler.reloadAllTimelines();
      });
  });
}

void WidgetScheduler::refreshBoard(const std::string& board) {
  const auto shared = shared_;
  ++shared->jobs;
  std::weak_ptr<Shared> weak = shared_;
  const auto reload = [weak] {
    if (const auto shared = weak.lock())
      shared->post([](WidgetScheduler& scheduler) {
        --scheduler.shared_->jobs;
        scheduler.reloadAllTimelines();
      });
  };
  workers_->async([weak, board, reload] {
    const auto shared = weak.lock();
    if (!shared) return;
    const SharedStore& store = shared->refreshes->store();
    auto config = boardWithID(store, Uuid::parse(board));
    if (!config) config = firstReadyBoard(store);
    // The fetch runs on the board's own thread, after one under way: a stalled server holds up no worker.
    if (config) {
      shared->refreshes->refreshForced(*config, [reload](const BoardSnapshot&) { reload(); });
    } else {
      reload();
    }
  });
}

void WidgetScheduler::reloadAllTimelines() {
  // One round: each board is fetched at most once for all the widgets that show it.
  ++round_;
  for (const auto& widget : widgets_) requestTimeline(widget.id);
}

void WidgetScheduler::requestTimeline(const Uuid& id) {
  Slot* slot = slotOf(id);
  const auto placed = widget(id);
  if (!slot || !placed) return;
  // A request that has not started yet is withdrawn: the new one carries the newest configuration, and a burst of
  // reloads costs one timeline.
  if (slot->ticket) {
    int expected = waiting;
    if (slot->ticket->compare_exchange_strong(expected, withdrawn)) --slot->requests;
  }

  const std::uint64_t request = ++slot->latestRequest;
  ++slot->requests;
  slot->ticket = std::make_shared<std::atomic<int>>(waiting);
  SelectBoardIntent configuration;
  if (placed->board) configuration.board = BoardEntity{*placed->board, "", ""};
  // Before its first timeline a widget shows what is stored of its board while the board is fetched.
  const bool first = !slot->timeline;

  ++shared_->jobs;
  std::weak_ptr<Shared> weak = shared_;
  const auto deliver = [weak, id, request](BoardTimeline timeline) {
    if (const auto shared = weak.lock())
      shared->post([id, request, timeline = std::move(timeline)](WidgetScheduler& scheduler) mutable {
        --scheduler.shared_->jobs;
        scheduler.applyTimeline(id, request, std::move(timeline));
      });
  };
  workers_->async([weak, round = round_, configuration, ticket = slot->ticket, deliver, first, id, request] {
    const auto shared = weak.lock();
    if (!shared) return;
    int expected = waiting;
    if (!ticket->compare_exchange_strong(expected, started)) {
      shared->post([](WidgetScheduler& scheduler) { --scheduler.shared_->jobs; });
      return;
    }
    const auto board = BoardProvider(shared->refreshes).boardForIntent(configuration);
    if (!board) return deliver(BoardProvider::boardlessTimeline());
    if (first && !snapshotWithoutFetch(shared->refreshes->store(), *board, false)) {
      const SharedStore& store = shared->refreshes->store();
      BoardEntry entry = loadingEntry(Date::now(), board, loadSnapshot(store, board->id),
                                      loadSelection(store, board->id),
                                      ServerConfig::resolveServer(board->server, store).host());
      shared->post([id, request, entry = std::move(entry)](WidgetScheduler& scheduler) mutable {
        scheduler.applyLoading(id, request, std::move(entry));
      });
    }
    // The worker does not wait for the fetch: the widget's timeline is made when the board's fetch (its own, or
    // one it joined) ends.
    shared->refreshes->refreshShared(*board, round, [weak, board = *board, deliver](const BoardSnapshot& snapshot) {
      if (const auto shared = weak.lock()) deliver(BoardProvider(shared->refreshes).timelineOf(board, snapshot));
    });
  });
}

void WidgetScheduler::applyLoading(const Uuid& id, std::uint64_t request, BoardEntry entry) {
  Slot* slot = slotOf(id);
  if (!slot || request != slot->latestRequest || slot->timeline) return;
  slot->loading = std::move(entry);
  Q_EMIT entryChanged(id, *slot->loading);
}

void WidgetScheduler::applyTimeline(const Uuid& id, std::uint64_t request, BoardTimeline timeline) {
  Slot* slot = slotOf(id);
  if (!slot || request != slot->latestRequest) return;  // removed, or a newer request is under way
  slot->appliedRequest = request;
  slot->timeline = std::move(timeline);
  slot->loading.reset();
  slot->shown.reset();
  tick();
}

void WidgetScheduler::tick(std::optional<Date> wake) {
  // A wake runs on the steady clock, which may be a hair behind the wall clock: what it was set for is due.
  const Date now = wake ? std::max(Date::now(), *wake) : Date::now();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = *slots_[i];
    if (!slot.timeline || slot.timeline->entries.empty()) continue;
    const std::size_t index = dueIndex(*slot.timeline, now);
    if (slot.shown != index) {
      slot.shown = index;
      const Uuid id = slot.id;
      const BoardEntry entry = slot.timeline->entries[index];
      Q_EMIT entryChanged(id, entry);
    }
  }
  bool roundStarted = false;
  for (const auto& widget : widgets_) {
    const Slot* slot = slotOf(widget.id);
    if (slot && slot->timeline && !slot->inFlight() && now >= slot->timeline->reloadAfter) {
      // The widgets due together make one round.
      if (!roundStarted) ++round_;
      roundStarted = true;
      requestTimeline(widget.id);
    }
  }
  scheduleWake(now);
}

void WidgetScheduler::scheduleWake(Date now) {
  Date next = now.addingSeconds(longestWake);
  for (const auto& slot : slots_) {
    if (!slot->timeline) continue;
    for (const auto& entry : slot->timeline->entries)
      if (entry.date > now) {
        next = std::min(next, entry.date);
        break;
      }
    if (!slot->inFlight()) next = std::min(next, slot->timeline->reloadAfter);
  }
  // One wake at a time: a later one is left to the wake already due before it.
  if (wakeAt_ && *wakeAt_ > now && *wakeAt_ <= next) return;
  wakeAt_ = next;
  std::weak_ptr<Shared> weak = shared_;
  environment_.mainQueue->postAfter(next.secondsSince(now), [weak, next] {
    const auto shared = weak.lock();
    if (!shared || !shared->owner || shared->owner->wakeAt_ != next) return;
    shared->owner->wakeAt_.reset();
    shared->owner->tick(next);
  });
}

void WidgetScheduler::save() {
  if (saveBlocked_) return;
  ++shared_->jobs;
  disk_->async([weak = std::weak_ptr<Shared>(shared_), store = environment_.store, widgets = widgets_] {
    savePlacedWidgets(*store, widgets);
    if (const auto shared = weak.lock())
      shared->post([](WidgetScheduler& scheduler) { --scheduler.shared_->jobs; });
  });
}

std::uint64_t WidgetScheduler::timelineRequests(const Uuid& id) const {
  const Slot* slot = slotOf(id);
  return slot ? slot->requests : 0;
}

bool WidgetScheduler::isIdle() const { return shared_->jobs.load() == 0; }

}  // namespace vosperine::widget
