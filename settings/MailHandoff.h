#pragma once
// Handing an invite link to the desktop's mail app. The link is a secret: whatever happens on the way, no part of it
// may reach standard error, which the app's launcher keeps in a log file. Qt's own URL handling writes the whole URL
// there when it finds no launcher, and xdg-open and the mail app inherit the app's standard error.
#include <QStringList>
#include <QUrl>
#include <string>

namespace vosperine::ui {

// What the desktop says about a mail app for mailto: links.
enum class MailHandler {
  present,  // xdg-mime names the app that takes them
  absent,   // xdg-mime names none
  unknown,  // there is no xdg-mime to ask, or it gave no answer
};

// Asks `xdg-mime query default x-scheme-handler/mailto` (found on PATH), waiting at most a second or two.
MailHandler findMailHandler();

// Opens `mail`, a mailto: link whose body is the invite link `link`, in the desktop's mail app; returns whether an
// app took it. With no mail app set up nothing is started. With one, xdg-open starts it with its standard output and
// error sent nowhere. Without xdg-utils the link goes through Qt's URL handling, whose messages have every form of
// the link cut out before they are written.
bool openInMailApp(const QUrl& mail, const std::string& link);

// What stands in a message for a part of an invite link.
inline constexpr const char* redactedLink = "<invite link>";

// While one is alive, Qt's messages written on this thread have each of `secrets` (every form in which the link
// might be written) replaced with redactedLink. Not nested; GUI thread only.
class LinkRedaction {
 public:
  explicit LinkRedaction(QStringList secrets);
  ~LinkRedaction();
  LinkRedaction(const LinkRedaction&) = delete;
  LinkRedaction& operator=(const LinkRedaction&) = delete;

  // The forms of `mail` and of the invite link it carries, longest first.
  static QStringList formsOf(const QUrl& mail, const std::string& link);

 private:
  QStringList secrets_;
};

}  // namespace vosperine::ui
