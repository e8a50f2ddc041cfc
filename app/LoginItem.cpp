#include "app/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace vosperine::ui {

namespace {

// Characters that make an Exec argument need quotes, and those that need a backslash inside the quotes.
constexpr QStringView reservedInExec = u" \t\n\"'\\><~|&;$*?#()`";
constexpr QStringView escapedInQuotes = u"\"`$\\";

// Without spaces and in lower case: how keys and group headers are compared, to be on the side of leaving an entry
// alone.
QByteArray normalizedKey(const QByteArray& key) {
  QByteArray out;
  for (const char c : key) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out.toLower();
}

bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

std::optional<QString> desktopExecArgument(const QString& program) {
  if (program.isEmpty() || !QDir::isAbsolutePath(program)) return std::nullopt;
  bool needsQuotes = false;
  for (const QChar c : program) {
    if (c.category() == QChar::Other_Control) return std::nullopt;
    if (reservedInExec.contains(c)) needsQuotes = true;
  }
  QString argument;
  for (const QChar c : program) {
    if (c == u'%') {
      argument += QStringLiteral("%%");  // not a field code
    } else if (needsQuotes && escapedInQuotes.contains(c)) {
      // A backslash for the quoting, and each backslash doubled again by the escapes of string values.
      argument += c == u'\\' ? QStringLiteral("\\\\\\\\") : QStringLiteral("\\\\") + c;
    } else {
      argument += c;
    }
  }
  return needsQuotes ? QLatin1Char('"') + argument + QLatin1Char('"') : argument;
}

LoginItem::Status autostartStatusOf(const QByteArray& entry) {
  bool inMainGroup = true;  // keys before any group header count as the main group's, to be on the safe side
  for (QByteArray line : entry.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      inMainGroup = normalizedKey(line) == "[desktopentry]";
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) continue;
    const QByteArray key = normalizedKey(line.left(equals));
    const QByteArray value = line.mid(equals + 1).trimmed().toLower();
    if (key == "hidden" && (value == "true" || value == "1" || value == "yes" || value == "on"))
      return LoginItem::Status::disabledByUser;
    if (key == "x-gnome-autostart-enabled" && (value == "false" || value == "0" || value == "no" || value == "off"))
      return LoginItem::Status::disabledByUser;
  }
  return LoginItem::Status::enabled;
}

AutostartLoginItem::AutostartLoginItem(QString name, QString configHome, QString program)
    : name_(std::move(name)),
      configHome_(configHome.isEmpty() ? defaultConfigHome() : std::move(configHome)),
      program_(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program)) {}

QString AutostartLoginItem::defaultConfigHome() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  return QDir::homePath() + QStringLiteral("/.config");
}

QString AutostartLoginItem::entryPath() const {
  return configHome_ + QStringLiteral("/autostart/") + name_ + QStringLiteral(".desktop");
}

LoginItem::Status AutostartLoginItem::status() const {
  const QByteArray path = QFile::encodeName(entryPath());
  struct stat link {};
  if (::lstat(path.constData(), &link) != 0) return errno == ENOENT ? Status::notRegistered : Status::disabledByUser;
  // Something is there. Anything we cannot read as a small entry (a folder, a dangling link, a huge or unreadable
  // file) is the user's business: it counts as switched off and is never replaced.
  QFile file(entryPath());
  if (!QFileInfo(file).isFile() || file.size() > maxEntryBytes || !file.open(QIODevice::ReadOnly))
    return Status::disabledByUser;
  const QByteArray text = file.read(maxEntryBytes + 1);
  if (text.size() > maxEntryBytes || file.error() != QFileDevice::NoError) return Status::disabledByUser;
  return autostartStatusOf(text);
}

QByteArray AutostartLoginItem::entryText(const QString& program) {
  const auto exec = desktopExecArgument(program);
  if (!exec) return {};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vosperine\n"
         "Exec=" +
         exec->toUtf8() +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartLoginItem::registerItem() {
  switch (status()) {
    case Status::enabled: return true;
    case Status::disabledByUser: return false;
    case Status::notRegistered: break;
  }
  if (name_.isEmpty() || name_.contains(QLatin1Char('/'))) return false;
  const QByteArray text = entryText(program_);
  if (text.isEmpty()) return false;

  const QString folder = configHome_ + QStringLiteral("/autostart");
  if (!platform::makePrivateFolders(QFile::encodeName(folder).toStdString())) return false;

  // A complete file under a temporary name, then linked to the entry's name: link() never replaces a file that
  // appeared meanwhile, and a reader sees no entry or the whole one.
  QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + name_ + QStringLiteral(".desktop.XXXXXX"));
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  const QByteArray target = QFile::encodeName(entryPath());
  const bool linked = written && closed && ::link(temporary.constData(), target.constData()) == 0;
  const int linkError = errno;
  ::unlink(temporary.constData());
  if (!linked) return linkError == EEXIST && status() == Status::enabled;

  const QByteArray folderPath = QFile::encodeName(folder);
  if (const int dir = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace vosperine::ui
