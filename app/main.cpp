// The desktop app: one instance per user, an accessory app until a window of it is up, the board store on Qt's
// event loop. Links given on the command line (the desktop's URL handler passes vosperine:// links) go to the
// running instance when there is one.
#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "app/AppDelegate.h"
#include "app/EditorView.h"
#include "app/LoginItem.h"
#include "ui/QtMainQueue.h"
#include "ui/QuitOnSignals.h"
#include "ui/SingleInstance.h"
#include "ui/UiKit.h"
#include "ui/ViewTimers.h"
#include "app/WakeSource.h"
#include "core/SharedStore.h"
#include "platform/ProcessSignals.h"
#include "platform/Toast.h"
#include "settings/ShareBoardView.h"
#include "platform/WidgetReloads.h"
#include "settings/SettingsView.h"
#include "store/BoardModel.h"
#include "sync/HttpExchange.h"

using namespace vosperine;

namespace {

std::vector<std::string> linksOf(const QStringList& arguments) {
  std::vector<std::string> links;
  for (const QString& argument : arguments)
    if (argument.startsWith(QStringLiteral("vosperine:"), Qt::CaseInsensitive)) links.push_back(argument.toStdString());
  return links;
}

// An invite link carries the secret that lets a device redeem the invite, and a process's command line can be read
// by every user of the machine (ps, /proc/<pid>/cmdline). The links are copied out and their bytes wiped in place
// before anything else runs: making the Qt application alone (a display to reach, plugins to load) takes long.
std::vector<std::string> takeLinksFromCommandLine(int argc, char** argv) {
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    // Nothing has set a locale yet: the comparison is ASCII's.
    if (!argv[i] || ::strncasecmp(argv[i], "vosperine:", 10) != 0) continue;
    links.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
    std::fill(argv[i], argv[i] + std::strlen(argv[i]), '\0');
  }
  return links;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> givenLinks = takeLinksFromCommandLine(argc, argv);
  platform::ignoreFileSizeLimitSignal();
  initializeHttp();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vosperine"));
  QApplication::setDesktopFileName(QStringLiteral("vosperine"));
  QApplication::setQuitOnLastWindowClosed(false);

  QString noFolder;
  ui::SingleInstance instance(ui::defaultInstanceName(&noFolder));
  if (!instance.becomePrimary()) {
    // Without a private folder for its socket nothing runs to hand links to, and no instance may be made.
    if (instance.name().isEmpty()) {
      ui::tellCannotStart(QStringLiteral("Vosperine"), noFolder);
      return 1;
    }
    QStringList messages;
    for (const auto& link : givenLinks) messages << QString::fromStdString(link);
    if (messages.isEmpty()) messages << QStringLiteral("reopen");
    if (instance.forward(messages, 5000)) return 0;
    // The running app keeps the container; a second one beside it would not be safe.
    ui::tellRunningInstanceDoesNotAnswer(QStringLiteral("Vosperine"));
    return 1;
  }

  ui::applyAppLook(application);
  ui::quitOnSignals(&application);
  auto mainQueue = std::make_shared<ui::QtMainQueue>();
  platform::MainQueue::setShared(mainQueue);

  const auto& store = SharedStore::standard();
  const std::filesystem::path reloads = store->widgetReloadsFolder();
  auto model = BoardModel::create({.store = store,
                                   .mainQueue = mainQueue,
                                   .widgetReloads = std::make_shared<platform::WidgetReloads>(reloads),
                                   .toast = platform::Toast::shared(),
                                   .watcherTiming = {}});

  ui::LogindWakeSource wake;
  ui::AppDelegate::Environment environment;
  environment.model = model;
  environment.mainQueue = mainQueue;
  environment.toast = platform::Toast::shared();
  environment.loginItem = std::make_shared<ui::AutostartLoginItem>();
  environment.wake = &wake;
  // Restart: the new process starts only after this one gave up its single-instance name; when it cannot start,
  // this one takes the name back and keeps running.
  auto restart = [&instance] {
    if (ui::relaunch(instance, QCoreApplication::applicationFilePath())) QApplication::quit();
  };
  environment.makeEditorView = [model, restart](const Uuid& board, const std::optional<std::string>& page) -> QWidget* {
    return new ui::EditorView({model, platform::Toast::shared(), restart, ui::ViewTimers::qt()}, board, page);
  };
  environment.makeSettingsView = [model](const std::optional<Uuid>& select,
                                         const std::optional<BoardInvite>& invite) -> QWidget* {
    return new ui::SettingsView({.model = model}, select, invite);
  };
  environment.openShareSheet = [model](QWidget* window, const Uuid& board) {
    ui::openShareSheet(*model, window, board);
  };
  auto delegate = std::make_unique<ui::AppDelegate>(std::move(environment));

  QObject::connect(&instance, &ui::SingleInstance::messagesReceived, delegate.get(), [&](const QStringList& messages) {
    const auto links = linksOf(messages);
    if (links.empty()) delegate->reopen();
    else delegate->handleURLs(links);
  });
  QObject::connect(&application, &QGuiApplication::applicationStateChanged, delegate.get(),
                   [&](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) delegate->becameActive();
                   });

  delegate->finishLaunching();
  if (!givenLinks.empty()) delegate->handleURLs(givenLinks);
  const int status = QApplication::exec();

  // Windows first, then the store: destroying it stops every watcher and joins its threads, and the queues finish
  // their work, so no thread of ours outlives main.
  delegate.reset();
  mainQueue->close();
  model.reset();
  return status;
}
