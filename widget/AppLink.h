#pragma once
// How a click on a widget reaches the app: its vosperine:// link goes over the app's single-instance socket when the
// app runs, and starts the app with the link when it does not. The desktop's URL handler is asked only when neither
// works (a machine may have none, or one that does not know the scheme).
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <functional>

namespace vosperine::widget {

using LinkOpener = std::function<void(const QUrl&)>;

// The app to start: the `vosperine` beside this program's own executable, else the one on PATH; empty when there is
// neither.
QString appProgram();

struct AppLinkHandOff {
  QString appInstance;              // the app's single-instance name (empty: no socket to try)
  QString program;                  // the app to start when none runs (empty: none is started)
  QProcessEnvironment environment;  // what the started app gets
  LinkOpener fallback;              // the desktop's URL handler
  int answerTimeoutMs = 2000;       // how long a running app may take to take the link
};

// A link opener that hands each link over as above. It returns at once: the hand-off runs from the event loop, one
// link after another.
LinkOpener openThroughApp(AppLinkHandOff handOff);

}  // namespace vosperine::widget
