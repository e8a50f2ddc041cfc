#include "ui/SingleInstance.h"

#include <QProcess>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStringDecoder>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/SharedStore.h"
#include "vosperine/BuildConfig.h"

namespace vosperine::ui {

namespace {

const QByteArray endOfBatch = "\n";
const QByteArray answer = "ok\n";
const QString reopenMessage = QStringLiteral("reopen");

// Room for the path in a socket address, with its terminating zero.
constexpr qsizetype socketPathRoom = sizeof(sockaddr_un::sun_path) - 1;

QString socketPath(const QString& name) {
  return QDir::isAbsolutePath(name) ? name : QDir::tempPath() + QLatin1Char('/') + name;
}

}  // namespace

QString instanceName(std::uint32_t userID, const std::filesystem::path& dataHome, const QString& appGroupID,
                     const QString& runtimeFolder) {
  QByteArray key = QByteArray::number(userID);
  key += '\0';
  key += QByteArray::fromStdString(dataHome.string());
  key += '\0';
  key += appGroupID.toUtf8();
  const QString name =
      QStringLiteral("vosperine-") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256)
                                                              .toHex()
                                                              .left(32));
  if (!runtimeFolder.isEmpty() && QDir::isAbsolutePath(runtimeFolder)) {
    const QString inFolder = QDir::cleanPath(runtimeFolder) + QLatin1Char('/') + name;
    // The lock file beside the socket is longer still, but it is a plain file and has no such limit.
    if (inFolder.toUtf8().size() <= socketPathRoom) return inFolder;
  }
  return name;
}

QString defaultInstanceName() {
  // Only a runtime folder that exists and is the user's own private one; Qt's temporary folder otherwise.
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) {
    struct stat info {};
    const QByteArray path = QFile::encodeName(runtime);
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
      runtime.clear();
  }
  return instanceName(::getuid(), SharedStore::defaultDataHome(), QString::fromUtf8(buildconfig::appGroupID),
                      runtime);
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
  QLocalServer::removeServer(name_);
}

bool relaunch(SingleInstance& instance, const QString& program, const QStringList& arguments) {
  instance.release();
  if (QProcess::startDetached(program, arguments)) return true;
  instance.becomePrimary();
  return false;
}

bool SingleInstance::becomePrimary() {
  if (isPrimary()) return true;
  // Two launches at the same moment must not both find the name stale and take it from each other.
  QLockFile lock(socketPath(name_) + QStringLiteral(".lock"));
  lock.setStaleLockTime(10000);
  lock.tryLock(2000);  // without the lock (a hung holder) we still go on: a launch must not hang

  {
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(1000)) {
      probe.abort();
      return false;
    }
  }
  // Nobody answers: whatever is left at the name belongs to an instance that is gone.
  QLocalServer::removeServer(name_);
  return listen();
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
  connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(batch); });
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
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  socket.connectToServer(name_);
  if (socket.state() != QLocalSocket::UnconnectedState) loop.exec();
  // An answer that arrived together with the close is still in the buffer.
  if (!confirmed && socket.bytesAvailable() > 0) {
    reply += socket.read(answer.size() - reply.size());
    confirmed = reply == answer;
  }
  socket.abort();
  return confirmed;
}

}  // namespace vosperine::ui
