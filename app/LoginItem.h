#pragma once
// Starting the app when the user logs in. The delegate registers it once a board is ready, at most once a run, and
// never against a user who switched it off.
#include <QByteArray>
#include <QString>

#include <optional>

namespace vosperine::ui {

class LoginItem {
 public:
  enum class Status {
    notRegistered,   // nothing there: registering is welcome
    enabled,         // in place and on
    disabledByUser,  // the user switched it off (or it is something we cannot read): left alone
  };

  virtual ~LoginItem() = default;
  virtual Status status() const = 0;
  // Puts the item in place. Never touches an item that is already there; false when nothing could be written or
  // the user switched it off.
  virtual bool registerItem() = 0;
};

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config/autostart without the variable),
// starting the running program by its absolute path.
class AutostartLoginItem : public LoginItem {
 public:
  static constexpr qsizetype maxEntryBytes = 64 * 1024;  // a larger file is not read, and so never replaced

  // An empty configHome or program means the defaults: the user's config folder and the running program.
  explicit AutostartLoginItem(QString name = QStringLiteral("vosperine"), QString configHome = {},
                              QString program = {});

  // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
  static QString defaultConfigHome();

  QString entryPath() const;
  Status status() const override;
  // Writes the entry when there is none: the folders made 0700 when missing, the file 0644, put in place
  // atomically and never over a file that appeared meanwhile. True when the entry is now in place and on.
  bool registerItem() override;

  // The entry's text for a program (an absolute path).
  static QByteArray entryText(const QString& program);

 private:
  QString name_;
  QString configHome_;
  QString program_;
};

// What an existing entry's text says: switched off when its main group sets Hidden to true or
// X-GNOME-Autostart-enabled to false. Group headers, keys and values are compared without regard to case or spacing
// (and 1/yes/on, 0/no/off count too), in the direction of leaving the entry alone.
LoginItem::Status autostartStatusOf(const QByteArray& entry);

// A program path as one argument of a desktop entry's Exec key (quoted and escaped when it needs it), or nothing
// for a path that cannot be written there (not absolute, control characters).
std::optional<QString> desktopExecArgument(const QString& program);

}  // namespace vosperine::ui
