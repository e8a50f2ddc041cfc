/*
 * Turns SIGTERM and SIGINT into an ordinary quit() of the Qt event loop: the handler writes to a
 * pipe, and a notifier on its read end drains it and quits.
 */
#include "ui/QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vosperine::ui {

namespace {
// The handler only writes a byte; the loop reads it.
int signalPipe[2] = {-1, -1};
}  // namespace

void quitOnSignals(QObject* parent) {
  // Non-blocking ends let the drain loop stop at an empty pipe and keep the handler from hanging
  // on a full one.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char byte;
    while (::read(signalPipe[0], &byte, 1) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = [](int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace vosperine::ui
