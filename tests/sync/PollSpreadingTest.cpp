#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/SharedStore.h"
#include "platform/ManualMainQueue.h"
#include "sync/BoardWatcher.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;
using namespace std::chrono_literals;
using vosperine::test::ServerProcess;
using vosperine::test::TemporaryFolder;

namespace {

struct PollWaits {
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> waits;  // began, ends
  void add(std::chrono::steady_clock::time_point ends) {
    const std::lock_guard lock(mutex);
    waits.emplace_back(std::chrono::steady_clock::now(), ends);
  }
  std::size_t size() {
    const std::lock_guard lock(mutex);
    return waits.size();
  }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How far the moment lies from the nearest moment a whole number of intervals from the other, in seconds.
double offPhase(std::chrono::steady_clock::time_point moment, std::chrono::steady_clock::time_point other,
                double interval) {
  const double apart = std::fmod(std::abs(seconds(moment - other)), interval);
  return std::min(apart, interval - apart);
}

}  // namespace

// The watchers of many boards started at one moment poll at moments of their own, spread over the minute, and come
// back to those moments after a nudge: a board is still polled once a minute, but not all of them at once.
TEST(PollSpreading, WatchersStartedTogetherPollAtMomentsOfTheirOwn) {
  ServerProcess server({"--auto-approve", "--address-rate", "0", "--device-rate", "0"});
  TemporaryFolder folder;
  auto store = std::make_shared<SharedStore>(folder.path(), "test.group");
  auto queue = std::make_shared<platform::ManualMainQueue>();
  const BoardConfig board = test::createTestBoard(*store, server.baseURL());
  constexpr int watcherCount = 12;
  constexpr double interval = 60;
  std::vector<std::shared_ptr<BoardWatcher>> watchers;
  std::vector<std::shared_ptr<PollWaits>> waits;
  for (int i = 0; i < watcherCount; ++i) {
    auto recorded = std::make_shared<PollWaits>();
    BoardWatcher::Timing timing;
    timing.pollInterval = interval;
    timing.onPollWait = [recorded](std::chrono::steady_clock::time_point ends) { recorded->add(ends); };
    watchers.push_back(BoardWatcher::create(store, queue, timing));
    waits.push_back(recorded);
  }
  for (const auto& watcher : watchers) watcher->start(board);
  const auto waitsReach = [&](std::size_t n) {
    return queue->runUntil(
        [&] { return std::all_of(waits.begin(), waits.end(), [&](const auto& w) { return w->size() >= n; }); }, 60s);
  };
  ASSERT_TRUE(waitsReach(1));

  // Each first wait ends between half an interval and one and a half after the start; together they cover much of
  // the minute (twelve moments drawn at random all fall within 15 seconds about once in 300,000 runs).
  double earliest = 1e9, latest = -1e9;
  for (const auto& w : waits) {
    const auto [began, ends] = w->waits[0];
    const double wait = seconds(ends - began);
    EXPECT_GT(wait, interval / 2 - 10);
    EXPECT_LE(wait, 1.5 * interval);
    earliest = std::min(earliest, seconds(ends.time_since_epoch()));
    latest = std::max(latest, seconds(ends.time_since_epoch()));
  }
  EXPECT_GT(latest - earliest, 15);

  // A nudge fetches at once; the next wait ends at the watcher's own moment again, half an interval away at least.
  for (const auto& watcher : watchers) watcher->nudge();
  ASSERT_TRUE(waitsReach(2));
  for (const auto& w : waits) {
    const auto [began, ends] = w->waits[1];
    EXPECT_LT(offPhase(ends, w->waits[0].second, interval), 0.001);
    EXPECT_GE(seconds(ends - began), interval / 2 - 10);
    EXPECT_LT(began, w->waits[0].second);  // the nudge ended the first wait early
  }

  for (const auto& watcher : watchers) watcher->stop();
  for (const auto& watcher : watchers)
    EXPECT_TRUE(queue->runUntil([&] { return watcher.use_count() == 1; }, 15s));
}

// At rest a watcher polls once per interval exactly, at its moment: the time a fetch takes does not push the next
// poll later.
TEST(PollSpreading, AtRestPollsKeepTheirMoment) {
  ServerProcess server({"--auto-approve"});
  TemporaryFolder folder;
  auto store = std::make_shared<SharedStore>(folder.path(), "test.group");
  auto queue = std::make_shared<platform::ManualMainQueue>();
  const BoardConfig board = test::createTestBoard(*store, server.baseURL());
  constexpr double interval = 0.5;
  auto waits = std::make_shared<PollWaits>();
  BoardWatcher::Timing timing;
  timing.pollInterval = interval;
  timing.onPollWait = [waits](std::chrono::steady_clock::time_point ends) { waits->add(ends); };
  const auto watcher = BoardWatcher::create(store, queue, timing);
  watcher->start(board);
  ASSERT_TRUE(queue->runUntil([&] { return waits->size() >= 6; }, 60s));
  watcher->stop();
  EXPECT_TRUE(queue->runUntil([&] { return watcher.use_count() == 1; }, 15s));

  const std::lock_guard lock(waits->mutex);
  for (std::size_t i = 1; i < waits->waits.size(); ++i) {
    const double apart = seconds(waits->waits[i].second - waits->waits[i - 1].second);
    // A loop woken late (a loaded machine) may skip a moment, never shift it.
    EXPECT_LT(std::abs(apart - interval * std::round(apart / interval)), 0.001) << i;
    EXPECT_GE(std::round(apart / interval), 1) << i;
  }
}
