#pragma once
// A device for the settings screens: a container of its own, a board store on Qt's main queue with its own toast,
// and a window to host the sheets. Several devices run side by side in one test, as two people would.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/QtMainQueue.h"
#include "core/SharedStore.h"
#include "platform/Toast.h"
#include "platform/WidgetReloads.h"
#include "store/BoardModel.h"
#include "support/TemporaryFolder.h"

namespace vosperine::ui {

struct AppDevice {
  AppDevice() {
    queue = std::make_shared<QtMainQueue>();
    toast = platform::Toast::create(queue);
    subscription = toast->message.subscribe([this](const std::optional<std::string>& message) {
      if (message) toasts.push_back(*message);
    });
    model = BoardModel::create(
        {store, queue, std::make_shared<platform::WidgetReloads>(folder.path() / "reloads"), toast, {}});
    window = std::make_unique<QMainWindow>();
    window->resize(420, 640);
  }

  // The window first, then the store; the queue drops what is still posted.
  ~AppDevice() {
    window.reset();
    queue->close();
    model.reset();
  }

  bool sawToast(const std::string& text) const {
    return std::find(toasts.begin(), toasts.end(), text) != toasts.end();
  }

  test::TemporaryFolder folder;
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>(folder.path(), "test.group");
  std::shared_ptr<QtMainQueue> queue;
  std::shared_ptr<platform::Toast> toast;
  std::shared_ptr<BoardModel> model;
  std::unique_ptr<QMainWindow> window;
  std::vector<std::string> toasts;
  platform::Subscription subscription;
};

}  // namespace vosperine::ui
