#pragma once
// Handing an invite link to the desktop's mail app. The link is a secret: whatever happens on the way, no part of it
// may reach standard output or error, which the app's launcher keeps in a log file. xdg-open and the mail app would
// inherit them and write the link there when they cannot open it, and so would whatever Qt's URL handling starts (it
// cannot be told otherwise), and Qt's own messages name the URL: so the link goes only to an xdg-open started here.
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/Thread.h"

namespace vosperine::platform {
class MainQueue;
}

namespace vosperine::ui {

// What the desktop says about a mail app for mailto: links.
enum class MailHandler {
  present,     // xdg-mime names the app that takes them
  absent,      // xdg-mime names none
  unanswered,  // xdg-mime gave no answer in time, or failed
  unknown,     // there is no xdg-mime to ask
};

// Asks `xdg-mime query default x-scheme-handler/mailto` on a thread of its own, so that nothing waits for the desktop
// on the GUI thread. xdg-mime runs in a process group of its own, with its input and error output sent nowhere; when
// it has not answered within the limit, it and whatever it started are ended and the answer is `unanswered`.
class MailHandlerQuery {
 public:
  static constexpr double defaultLimitSeconds = 2;

  // Starts asking the xdg-mime at `xdgMime`; `answered` runs on `mainQueue` with the answer unless the query has been
  // destroyed by then. Call on the main queue's thread.
  MailHandlerQuery(const QString& xdgMime, std::shared_ptr<platform::MainQueue> mainQueue,
                   std::function<void(MailHandler)> answered, double limitSeconds = defaultLimitSeconds);
  // Stops asking: xdg-mime and everything in its process group are killed and reaped and the thread is joined
  // before it returns; `answered` is not called after that. Main queue's thread.
  ~MailHandlerQuery();
  MailHandlerQuery(const MailHandlerQuery&) = delete;
  MailHandlerQuery& operator=(const MailHandlerQuery&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  int stopPipe_[2] = {-1, -1};
  platform::Thread thread_;
};

// Opens `mail`, a mailto: link that carries an invite link, in the desktop's mail app as `handler` says; returns
// whether an app took it. With no mail app set up, no answer about one, or no xdg-open, nothing is started. xdg-open
// starts it with its standard output and error sent nowhere. GUI thread.
bool openInMailApp(const QUrl& mail, MailHandler handler);

}  // namespace vosperine::ui
