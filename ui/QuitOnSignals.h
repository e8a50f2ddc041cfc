#pragma once
class QObject;

namespace vosperine::ui {

// SIGTERM and SIGINT (a logout, a kill) end the run like "Quit": through the event loop, so that what main tears
// down after exec() returns (stores, schedulers, their threads) is torn down. Call once, on the GUI thread, after
// the application object exists; `parent` owns the notifier.
void quitOnSignals(QObject* parent);

}  // namespace vosperine::ui
