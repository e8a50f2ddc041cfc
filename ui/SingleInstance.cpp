#include "ui/SingleInstance.h"

#include <QApplication>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/SharedStore.h"
#include "platform/Files.h"
#include "vosperine/BuildConfig.h"

namespace vosperine::ui {

namespace {

const QByteArray endOfBatch = "\n";
const QByteArray answer = "ok\n";
const QString reopenMessage = QStringLiteral("reopen");
constexpr int connectRetryMs = 50;

// Room for the path in a socket address, with its terminating zero, and for a suffix that a second program of the
// same container adds to the name ("-widget").
constexpr qsizetype socketPathRoom = sizeof(sockaddr_un::sun_path) - 1 - 16;

}  // namespace

QString instanceName(std::uint32_t userID, const std::filesystem::path& dataHome, const QString& appGroupID,
                     const QString& folder) {
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return {};
  QByteArray key = QByteArray::number(userID);
  key += '\0';
  key += QByteArray::fromStdString(dataHome.string());
  key += '\0';
  key += appGroupID.toUtf8();
  const QString name =
      QStringLiteral("vosperine-") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256)
                                                              .toHex()
                                                              .left(32));
  const QString inFolder = QDir::cleanPath(folder) + QLatin1Char('/') + name;
  // The lock file beside the socket is longer still, but it is a plain file and has no such limit.
  if (inFolder.toUtf8().size() > socketPathRoom) return {};
  return inFolder;
}

bool isPrivateFolder(const QString& folder) {
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return false;
  struct stat info {};
  return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString privateInstanceFolder(const QString& runtimeFolder, const QString& cacheFolder, QString* problem) {
  if (isPrivateFolder(runtimeFolder)) return QDir::cleanPath(runtimeFolder);
  const auto fail = [&](const QString& why) {
    if (problem) *problem = why;
    return QString();
  };
  if (cacheFolder.isEmpty() || !QDir::isAbsolutePath(cacheFolder))
    return fail(QStringLiteral("it has no folder for its single-instance socket: neither $XDG_RUNTIME_DIR nor a "
                               "cache folder is known."));
  const QString folder = QDir::cleanPath(cacheFolder) + QStringLiteral("/vosperine");
  const QByteArray path = QFile::encodeName(folder);
  const QString named = QStringLiteral("the folder %1, where it keeps its single-instance socket,").arg(folder);
  // Whoever else owns the folder (or put a link or a file there) must take it away; nothing of ours goes into it.
  const QString removeIt = QStringLiteral(" Have it removed (by its owner or an administrator), or set XDG_RUNTIME_DIR "
                                          "or XDG_CACHE_HOME to a folder of your own that only you can open (mode "
                                          "700).");
  const bool made = platform::makePrivateFolders(std::filesystem::path(path.toStdString()));
  const int error = errno;
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0)
    return fail(named + QStringLiteral(" cannot be made (%1). Set XDG_RUNTIME_DIR or XDG_CACHE_HOME to a folder of "
                                       "your own that only you can open (mode 700).")
                            .arg(QString::fromLocal8Bit(std::strerror(made ? ENOENT : error))));
  if (!S_ISDIR(info.st_mode))
    return fail(named + QStringLiteral(" is not private: it is a link or a file.") + removeIt);
  if (info.st_uid != ::getuid())
    return fail(named + QStringLiteral(" is not private: it belongs to another user.") + removeIt);
  // A folder of ours that others may look into (made by hand, or by an older version) is closed first.
  if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
    return fail(named + QStringLiteral(" is not private: others may open it, and it cannot be closed to them.") +
                removeIt);
  if (!isPrivateFolder(folder)) return fail(named + QStringLiteral(" is not private.") + removeIt);
  return folder;
}

QString defaultInstanceName(QString* problem) {
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
      if (const passwd* entry = ::getpwuid(::getuid())) home = QFile::decodeName(entry->pw_dir);
    }
    cache = home.isEmpty() ? QString() : home + QStringLiteral("/.cache");
  }
  const std::filesystem::path dataHome = SharedStore::defaultDataHome();
  const QString group = QString::fromUtf8(buildconfig::appGroupID);
  // A runtime folder whose path leaves no room for the name gives way to the cache folder.
  const QString runtime = privateInstanceFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), {});
  if (const QString name = instanceName(::getuid(), dataHome, group, runtime); !name.isEmpty()) return name;
  QString why;
  const QString folder = privateInstanceFolder({}, cache, &why);
  const QString name = instanceName(::getuid(), dataHome, group, folder);
  if (name.isEmpty() && problem) {
    *problem = !why.isEmpty() ? why
                              : QStringLiteral("the path of its single-instance socket in %1 is too long. Set "
                                               "XDG_RUNTIME_DIR or XDG_CACHE_HOME to a folder with a shorter path "
                                               "that only you can open (mode 700).")
                                    .arg(folder);
  }
  return name;
}

void tellCannotStart(const QString& appName, const QString& problem) {
  const QString text = QStringLiteral("%1 cannot start: %2").arg(appName, problem);
  std::fprintf(stderr, "%s\n", qPrintable(text));
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
      QGuiApplication::platformName() != QLatin1String("offscreen"))
    QMessageBox::warning(nullptr, appName, text);
}

bool isOwnSocketFile(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
         info.st_uid == ::getuid();
}

bool isOwnPeer(qintptr socketDescriptor) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return socketDescriptor >= 0 &&
         ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof(credentials) && credentials.uid == ::getuid();
}

void tellRunningInstanceDoesNotAnswer(const QString& appName) {
  const QString text = QStringLiteral("%1 is already running but does not answer. Quit it, or end its process, and "
                                      "open %1 again.")
                           .arg(appName);
  std::fprintf(stderr, "%s\n", qPrintable(text));
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
      QGuiApplication::platformName() != QLatin1String("offscreen"))
    QMessageBox::warning(nullptr, appName, text);
}

bool isAcceptableInstanceMessage(const QByteArray& line) {
  if (line.isEmpty() || line.size() > SingleInstance::maxMessageBytes) return false;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(line);
  if (decoder.hasError()) return false;
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return false;
  }
  return true;
}

struct SingleInstance::Connection {
  QByteArray pending;  // bytes after the last complete line
  QStringList accepted;
  int lines = 0;
  qsizetype received = 0;
  bool finished = false;
};

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  // The sockets are children of the server; their signals must not reach a half-destroyed object.
  for (auto& entry : connections_) entry.first->disconnect(this);
  connections_.clear();
  delete server_;
  unlock();
}

bool SingleInstance::isPrimary() const { return server_ && server_->isListening(); }

void SingleInstance::release() {
  for (auto& entry : connections_) {
    entry.first->disconnect(this);
    entry.first->abort();
  }
  connections_.clear();
  if (server_) server_->close();
  delete server_;
  server_ = nullptr;
  if (lockFD_ >= 0) QLocalServer::removeServer(name_);
  unlock();
}

bool relaunch(SingleInstance& instance, const QString& program, const QStringList& arguments) {
  instance.release();
  if (QProcess::startDetached(program, arguments)) return true;
  instance.becomePrimary();
  return false;
}

bool SingleInstance::becomePrimary() {
  if (isPrimary()) return true;
  // A bare name would be placed in the shared temporary folder: never.
  if (!QDir::isAbsolutePath(name_) || !lock()) return false;
  // Nobody holds the lock, so no instance runs: whatever is left at the name belongs to one that is gone.
  QLocalServer::removeServer(name_);
  if (listen()) return true;
  unlock();
  return false;
}

bool SingleInstance::lock() {
  if (lockFD_ >= 0) return true;
  const QByteArray path = QFile::encodeName(name_ + QStringLiteral(".lock"));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Not waiting: a holder is a running instance (or one starting this very moment), and it keeps the lock.
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return false;
  }
  lockFD_ = fd;
  return true;
}

void SingleInstance::unlock() {
  if (lockFD_ < 0) return;
  ::close(lockFD_);  // closing the only descriptor of the lock lets go of it
  lockFD_ = -1;
}

bool SingleInstance::listen() {
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name_)) return false;
  server_ = server.release();
  server_->setParent(this);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (static_cast<int>(connections_.size()) >= maxOpenConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Only a process of this user may hand us links, whatever the socket file's mode.
    if (!isOwnPeer(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connections_.emplace(socket, std::make_unique<Connection>());
    socket->setReadBufferSize(maxConnectionBytes);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket); });
    // An absolute deadline, so a client that trickles bytes cannot keep the connection either.
    QTimer::singleShot(clientTimeoutMs_, socket, [this, socket] { finish(socket); });
    if (socket->bytesAvailable() > 0) read(socket);
  }
}

void SingleInstance::read(QLocalSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end() || found->second->finished) return;
  Connection& connection = *found->second;

  const qsizetype room = maxConnectionBytes - connection.received;
  const QByteArray bytes = socket->read(room + 1);
  connection.received += bytes.size();
  connection.pending += bytes;

  qsizetype start = 0;
  for (qsizetype end = connection.pending.indexOf('\n'); end >= 0;
       start = end + 1, end = connection.pending.indexOf('\n', start)) {
    const QByteArray line = connection.pending.mid(start, end - start);
    if (line.isEmpty()) {  // the end of the batch
      socket->write(answer);
      socket->flush();
      finish(socket);
      return;
    }
    if (++connection.lines > maxMessages || line.size() > maxMessageBytes) {
      finish(socket);
      return;
    }
    if (isAcceptableInstanceMessage(line)) connection.accepted << QString::fromUtf8(line);
  }
  connection.pending.remove(0, start);
  if (connection.pending.size() > maxMessageBytes || connection.received > maxConnectionBytes) finish(socket);
}

void SingleInstance::finish(QLocalSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end() || found->second->finished) return;
  found->second->finished = true;
  const QStringList accepted = std::move(found->second->accepted);
  connections_.erase(found);
  socket->disconnect(this);
  socket->disconnectFromServer();  // sends what is written (the answer) before closing
  socket->deleteLater();
  if (!accepted.isEmpty()) Q_EMIT messagesReceived(accepted);
}

bool SingleInstance::forward(const QStringList& messages, int timeoutMs) {
  if (!QDir::isAbsolutePath(name_)) return false;
  QByteArray batch;
  int count = 0;
  for (const QString& message : messages) {
    const QByteArray line = message.toUtf8();
    if (count == maxMessages || !isAcceptableInstanceMessage(line)) continue;
    if (batch.size() + line.size() + 1 + endOfBatch.size() > maxConnectionBytes) continue;
    batch += line + '\n';
    ++count;
  }
  if (count == 0) batch = reopenMessage.toUtf8() + '\n';
  batch += endOfBatch;

  // A local event loop rather than the blocking waits: the primary may live in this very thread (the tests).
  QLocalSocket socket;
  QEventLoop loop;
  QByteArray reply;
  bool confirmed = false;
  bool refused = false;
  auto tryConnect = [&] {
    // Checked before every connection: the socket file must still be ours when we connect to it.
    if (!isOwnSocketFile(name_)) return false;
    socket.connectToServer(name_);
    return socket.state() != QLocalSocket::UnconnectedState;
  };
  connect(&socket, &QLocalSocket::connected, &loop, [&] {
    if (!isOwnPeer(socket.socketDescriptor())) {
      refused = true;
      loop.quit();
      return;
    }
    socket.write(batch);
  });
  connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
    reply += socket.read(answer.size() - reply.size());
    if (reply.size() == answer.size()) {
      confirmed = reply == answer;
      loop.quit();
    }
  });
  connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
  connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError error) {
    if (error != QLocalSocket::PeerClosedError) loop.quit();
  });
  QElapsedTimer clock;
  clock.start();
  // A primary that took its lock a moment ago may not listen yet: try again until the time is up.
  for (;;) {
    if (tryConnect()) {
      if (refused) break;  // the check ran as the connection was made, before the loop
      QTimer::singleShot(std::max<qint64>(1, timeoutMs - clock.elapsed()), &loop, &QEventLoop::quit);
      loop.exec();
      break;
    }
    if (struct stat info {}; ::lstat(QFile::encodeName(name_).constData(), &info) == 0 &&
                             !isOwnSocketFile(name_)) {
      refused = true;
      break;
    }
    if (clock.elapsed() + connectRetryMs >= timeoutMs) break;
    QEventLoop pause;
    QTimer::singleShot(connectRetryMs, &pause, &QEventLoop::quit);
    pause.exec();
  }
  if (refused) {
    socket.abort();
    std::fprintf(stderr, "The socket %s belongs to another user; nothing was sent to it.\n", qPrintable(name_));
    return false;
  }
  // An answer that arrived together with the close is still in the buffer.
  if (!confirmed && socket.bytesAvailable() > 0) {
    reply += socket.read(answer.size() - reply.size());
    confirmed = reply == answer;
  }
  socket.abort();
  return confirmed;
}

}  // namespace vosperine::ui
