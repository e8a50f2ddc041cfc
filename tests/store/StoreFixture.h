#pragma once
// Devices for store tests: each has its own container, main queue (drained by the test thread), widget reloads and
// toast, and a board store on them; all talk to the real server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "platform/Clock.h"
#include "platform/ManualMainQueue.h"
#include "platform/Toast.h"
#include "platform/WidgetReloads.h"
#include "store/BoardModel.h"
#include "support/TemporaryFolder.h"

namespace vosperine::test {

struct Device {
  Device() { open(); }

  // A new store on the same container, as after a restart of the app.
  void open(BoardWatcher::Timing timing = fastTiming()) {
    model.reset();
    main = std::make_shared<platform::ManualMainQueue>();
    reloads = std::make_shared<platform::WidgetReloads>(folder.path() / "reloads");
    toast = platform::Toast::create(main);
    model = BoardModel::create({store, main, reloads, toast, timing});
  }

  // Runs the main queue until the condition holds (or fails the test after the time-out).
  bool until(const std::function<bool()>& done, double seconds = 20) {
    const bool ok = main->runUntil(done, std::chrono::duration<double>(seconds));
    EXPECT_TRUE(ok) << "timed out";
    return ok;
  }

  // Creates a board with the default reactions and waits for the store's answer; empty when none came in time.
  std::optional<Result<BoardConfig>> createBoard(const std::string& name, const ServerConfig& server) {
    std::optional<Result<BoardConfig>> created;
    model->createBoard(name, defaultReactions(), server, "Ann", [&](Result<BoardConfig> r) { created = r; });
    until([&] { return created.has_value(); });
    return created;
  }

  // Waits until every write the store has queued is carried out, then runs what they report on the main queue.
  void saved() {
    model->diskQueue().waitUntilIdle();
    main->drain();
  }

  // Waits until every write the store has queued is carried out, and runs nothing else.
  void written() { model->diskQueue().waitUntilIdle(); }

  static BoardWatcher::Timing fastTiming() {
    BoardWatcher::Timing timing;
    timing.pollInterval = 0.2;
    timing.firstBackoff = 0.1;
    timing.maxBackoff = 0.4;
    return timing;
  }

  TemporaryFolder folder;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>(folder.path(), "test.group");
  std::shared_ptr<platform::ManualMainQueue> main;
  std::shared_ptr<platform::WidgetReloads> reloads;
  std::shared_ptr<platform::Toast> toast;
  std::shared_ptr<BoardModel> model;
};

}  // namespace vosperine::test
