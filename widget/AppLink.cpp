#include "widget/AppLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <deque>
#include <memory>

#include "ui/SingleInstance.h"

namespace vosperine::widget {

namespace {

struct HandOffs {
  AppLinkHandOff settings;
  std::deque<QUrl> waiting;
  bool running = false;
};

bool startApp(const AppLinkHandOff& settings, const QString& link) {
  if (settings.program.isEmpty()) return false;
  QProcess process;
  process.setProgram(settings.program);
  process.setArguments({link});
  process.setProcessEnvironment(settings.environment);
  return process.startDetached();
}

void handOver(const AppLinkHandOff& settings, const QUrl& url) {
  const QString link = url.toString(QUrl::FullyEncoded);
  if (!settings.appInstance.isEmpty() && ui::isOwnSocketFile(settings.appInstance)) {
    ui::SingleInstance app(settings.appInstance);
    if (app.forward({link}, settings.answerTimeoutMs)) return;
  }
  // No app listens, or it did not take the link: an app started with the link takes it (or, when another one is just
  // starting, hands it to that one).
  if (startApp(settings, link)) return;
  if (settings.fallback) settings.fallback(url);
}

void handOverWaiting(const std::shared_ptr<HandOffs>& state) {
  // A click while a hand-off waits for the app's answer is taken by that hand-off's loop, in order.
  if (state->running) return;
  state->running = true;
  while (!state->waiting.empty()) {
    const QUrl url = state->waiting.front();
    state->waiting.pop_front();
    handOver(state->settings, url);
  }
  state->running = false;
}

}  // namespace

QString appProgram() {
  const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vosperine")));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  return QStandardPaths::findExecutable(QStringLiteral("vosperine"));
}

LinkOpener openThroughApp(AppLinkHandOff handOff) {
  auto state = std::make_shared<HandOffs>();
  state->settings = std::move(handOff);
  return [state](const QUrl& url) {
    state->waiting.push_back(url);
    // Out of the click's own event handler: waiting for the app's answer runs a local event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [state] { handOverWaiting(state); });
  };
}

}  // namespace vosperine::widget
