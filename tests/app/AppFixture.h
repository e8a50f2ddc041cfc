#pragma once
// A launched app on a real board store: a container of its own, the store on Qt's main queue, the delegate with
// the views a test gives it, and the real server on loopback (one for each test suite).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "ui/QtMainQueue.h"
#include "app/WakeSource.h"
#include "core/SharedStore.h"
#include "platform/Toast.h"
#include "platform/WidgetReloads.h"
#include "store/BoardModel.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"

namespace vosperine::ui {

class AppFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerProcess>(std::vector<std::string>{"--auto-approve"});
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    queue = std::make_shared<QtMainQueue>();
    toast = platform::Toast::create(queue);
  }

  // Windows first, then the store, as the app quits.
  void TearDown() override {
    delegate.reset();
    queue->close();
    model.reset();
  }

  // Makes the store on the container as it stands and launches a delegate with the given views, login item and
  // delays; the store, the queue, the toast and the wake source are this fixture's.
  void launch(AppDelegate::Environment environment) {
    model = BoardModel::create(
        {store, queue, std::make_shared<platform::WidgetReloads>(folder.path() / "reloads"), toast, watcherTiming});
    environment.model = model;
    environment.mainQueue = queue;
    environment.toast = toast;
    environment.wake = &wake;
    delegate = std::make_unique<AppDelegate>(std::move(environment));
    delegate->finishLaunching();
  }

  void storeBoards(const std::vector<BoardConfig>& boards) { ASSERT_TRUE(store->saveBoards(boards)); }

  AppWindow* editorOf(const Uuid& board) const {
    const auto it = delegate->editors().find(board);
    return it == delegate->editors().end() ? nullptr : it->second.data();
  }

  static inline std::unique_ptr<test::ServerProcess> server;
  test::TemporaryFolder folder;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>(folder.path(), "test.group");
  std::shared_ptr<QtMainQueue> queue;
  std::shared_ptr<platform::Toast> toast;
  std::shared_ptr<BoardModel> model;
  // The store's watcher timing at launch: the app's own unless a test shortens it.
  BoardWatcher::Timing watcherTiming;
  WakeSource wake;
  std::unique_ptr<AppDelegate> delegate;
};

}  // namespace vosperine::ui
