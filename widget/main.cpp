// The widget program: keeps the placed widgets' entries current from the shared container, fetching a board itself
// when its snapshot is old, and reloads every timeline when the app replaces its reload token. It shows each placed
// widget on the desktop and never talks to the app otherwise: a click hands the widget's link to the app over the
// app's single-instance socket, starting the app when none runs (the desktop's URL handler when neither works). One
// instance per user and container. `vosperine-widget render …` draws one widget to a PNG instead.
#include <QApplication>
#include <QProcessEnvironment>

#include <memory>
#include <string_view>

#include "ui/QtMainQueue.h"
#include "ui/QuitOnSignals.h"
#include "ui/SingleInstance.h"
#include "ui/UiKit.h"
#include "core/SharedStore.h"
#include "platform/MainQueue.h"
#include "platform/ProcessSignals.h"
#include "sync/HttpExchange.h"
#include "widget/AppLink.h"
#include "widget/EmojiLayoutFont.h"
#include "widget/RenderCommand.h"
#include "widget/WidgetHost.h"
#include "widget/WidgetScheduler.h"

using namespace vosperine;

namespace {

// `vosperine-widget render …`: draws one widget to a PNG, with or without a display.
int render(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The command's own options ("--style" among them) must not reach Qt, which would take them as its own.
  QStringList arguments;
  for (int i = 2; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  ui::applyAppLook(application);
  widget::emojiLayoutFamily();  // made on this thread, before any text is laid out
  return widget::runRenderCommand(arguments, *SharedStore::standard());
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignoreFileSizeLimitSignal();
  if (argc >= 2 && std::string_view(argv[1]) == "render") return render(argc, argv);
  // An app this program starts gets the environment it was given, not the platform chosen for the widgets below.
  const QProcessEnvironment given = QProcessEnvironment::systemEnvironment();
  // Without a display the program still keeps its widgets' snapshots current; it just shows nothing.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Wayland lets no client keep a window below the others or on every desktop; XWayland does.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  initializeHttp();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vosperine Widgets"));
  QApplication::setDesktopFileName(QStringLiteral("vosperine-widget"));
  QApplication::setQuitOnLastWindowClosed(false);

  QString noFolder;
  const QString appInstance = ui::defaultInstanceName(&noFolder);
  ui::SingleInstance instance(appInstance.isEmpty() ? QString() : appInstance + QStringLiteral("-widget"));
  // "--gallery" opens the gallery (in the running program, when there is one).
  const bool gallery = QApplication::arguments().contains(QStringLiteral("--gallery"));
  if (!instance.becomePrimary()) {
    if (instance.name().isEmpty()) {
      ui::tellCannotStart(QStringLiteral("Vosperine Widgets"), noFolder);
      return 1;
    }
    // The running one shows the widgets; it is asked whether it is there (and for the gallery, when wanted).
    if (instance.forward({gallery ? QStringLiteral("gallery") : QStringLiteral("reopen")}, 2000)) return 0;
    ui::tellRunningInstanceDoesNotAnswer(QStringLiteral("Vosperine Widgets"));
    return 1;
  }

  ui::applyAppLook(application);
  widget::emojiLayoutFamily();  // made on this thread, before any text is laid out
  ui::quitOnSignals(&application);
  auto mainQueue = std::make_shared<ui::QtMainQueue>();
  platform::MainQueue::setShared(mainQueue);

  const auto& store = SharedStore::standard();
  const std::filesystem::path reloads = store->widgetReloadsFolder();
  auto scheduler = std::make_unique<widget::WidgetScheduler>(
      widget::WidgetScheduler::Environment{.store = store, .mainQueue = mainQueue, .reloadFolder = reloads});
  scheduler->start();

  // The desktop host shows the widgets where there is a desktop; the first start (no widget placed) opens the
  // gallery.
  std::unique_ptr<widget::WidgetHost> host;
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    host = std::make_unique<widget::WidgetHost>(
        *scheduler, widget::openThroughApp({.appInstance = appInstance,
                                            .program = widget::appProgram(),
                                            .environment = given,
                                            .fallback = widget::openWithDesktop}));
    QObject::connect(&instance, &ui::SingleInstance::messagesReceived, host.get(),
                     [&host](const QStringList& messages) {
                       if (messages.contains(QStringLiteral("gallery"))) host->openGallery();
                     });
    if (gallery || scheduler->widgets().empty()) host->openGallery();
  }

  const int status = QApplication::exec();

  // The windows go first; the scheduler joins its workers; then nothing may post to the loop any more.
  host.reset();
  scheduler.reset();
  mainQueue->close();
  return status;
}
