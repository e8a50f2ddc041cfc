// The widget program: keeps the placed widgets' entries current from the shared container, fetching a board itself
// when its snapshot is old, and reloads every timeline when the app replaces its reload token. It never talks to
// the app otherwise. One instance per user and container.
#include <QApplication>

#include <memory>

#include "app/QtMainQueue.h"
#include "app/QuitOnSignals.h"
#include "app/SingleInstance.h"
#include "app/UiKit.h"
#include "core/SharedStore.h"
#include "platform/MainQueue.h"
#include "sync/HttpExchange.h"
#include "widget/WidgetScheduler.h"

using namespace vosperine;

int main(int argc, char** argv) {
  // Without a display the program still keeps its widgets' snapshots current; it just shows nothing.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  initializeHttp();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vosperine Widgets"));
  QApplication::setDesktopFileName(QStringLiteral("vosperine-widget"));
  QApplication::setQuitOnLastWindowClosed(false);

  ui::SingleInstance instance(ui::defaultInstanceName() + QStringLiteral("-widget"));
  if (!instance.becomePrimary()) return 0;  // the running one already shows the widgets

  ui::applyAppLook(application);
  ui::quitOnSignals(&application);
  auto mainQueue = std::make_shared<ui::QtMainQueue>();
  platform::MainQueue::setShared(mainQueue);

  const auto& store = SharedStore::standard();
  // Where the app replaces its reload token (see the app's main).
  const std::filesystem::path reloads =
      store->containerURL().value_or(SharedStore::defaultDataHome() / "vosperine") / "reloads";
  auto scheduler = std::make_unique<widget::WidgetScheduler>(
      widget::WidgetScheduler::Environment{.store = store, .mainQueue = mainQueue, .reloadFolder = reloads});
  scheduler->start();

  const int status = QApplication::exec();

  // The scheduler joins its workers; then nothing may post to the loop any more.
  scheduler.reset();
  mainQueue->close();
  return status;
}
