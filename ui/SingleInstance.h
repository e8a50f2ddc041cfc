#pragma once
// One running app per user and container. The first launch listens on a local socket; a later launch hands its
// links (or "reopen") to it and exits.
//
// The protocol is ours and small: the client sends each message as one line of UTF-8 text ending in "\n", then an
// empty line; the primary answers "ok\n" once it has taken the batch and closes the connection. Everything that
// arrives is untrusted text: a line that is not valid UTF-8, holds a control character or is empty before the end
// is dropped on its own; a connection that goes beyond the caps (too long a line, too many lines, too many bytes),
// or that has not finished within the client time-out, is closed, keeping only the complete lines it sent before.
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>

class QLocalServer;
class QLocalSocket;

namespace vosperine::ui {

// The socket path of a user and a container inside `folder`: a hash of the user id, the data folder and the app
// group id, so two containers (tests, two "devices" on one machine) never meet. Empty when `folder` is not an
// absolute path or the path (with room for a short suffix) does not fit a socket address.
QString instanceName(std::uint32_t userID, const std::filesystem::path& dataHome, const QString& appGroupID,
                     const QString& folder);

// Whether only this user can change what the folder holds: a real folder (not a link to one) of the user's, which
// nobody else may write to or look into.
bool isPrivateFolder(const QString& folder);

// The folder that holds the instance's socket, one only the user can write: the runtime folder when it is the user's
// own private one, else "vosperine" in the cache folder, made (or tightened to) 0700. Never the shared temporary
// folder, where another account could put a socket first. Empty when neither can be had; `problem` then says why the
// cache folder's "vosperine" cannot be used.
QString privateInstanceFolder(const QString& runtimeFolder, const QString& cacheFolder, QString* problem = nullptr);

// instanceName of this process: getuid(), $XDG_DATA_HOME (or ~/.local/share), the build's app group id, in the
// private folder of $XDG_RUNTIME_DIR or else of $XDG_CACHE_HOME (or ~/.cache). Empty when there is no such folder;
// `problem` then says which folder cannot be used, why, and what to do.
QString defaultInstanceName(QString* problem = nullptr);

// Tells the user, on standard error and in a dialog when there is a screen, that `appName` cannot start: `problem`
// (from defaultInstanceName) says why.
void tellCannotStart(const QString& appName, const QString& problem);

// Whether the socket file at the path and the process on the other end of the connected socket descriptor both
// belong to this user. A launch hands nothing to a process of another account.
bool isOwnSocketFile(const QString& path);
bool isOwnPeer(qintptr socketDescriptor);

// Tells the user, on standard error and in a dialog when there is a screen, that a running instance of `appName`
// holds the container but does not answer.
void tellRunningInstanceDoesNotAnswer(const QString& appName);

// A message is taken when it is 1 to maxMessageBytes of valid UTF-8 without control characters (C0, DEL, C1).
bool isAcceptableInstanceMessage(const QByteArray& line);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr int maxMessages = 32;                 // lines per connection, the end line not counted
  static constexpr qsizetype maxMessageBytes = 8 * 1024;  // one line, without its "\n"
  static constexpr qsizetype maxConnectionBytes = 64 * 1024;
  static constexpr int maxOpenConnections = 8;  // connections beyond these are closed at once
  static constexpr int defaultClientTimeoutMs = 3000;

  explicit SingleInstance(QString name = defaultInstanceName(), QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const QString& name() const { return name_; }
  // Listens on the name. The primary holds a lock on a file beside the socket for as long as it runs (flock: the
  // system lets go of it when the process ends, however it ends). False when another process holds that lock (this
  // launch is the second one, whether or not the running one answers) or the name cannot be taken. Only with the
  // lock is whatever is left at the name removed and taken over: a running instance that does not answer is never
  // replaced.
  bool becomePrimary();
  bool isPrimary() const;
  // Stops listening and removes the name, so that a new instance can take it (a restart); open connections end.
  void release();

  // Second launch: sends the messages to the primary and waits for its answer, running a local event loop for at
  // most timeoutMs (a primary that has its lock but is not listening yet is waited for). Messages that would not be
  // accepted are left out; with none left, sends "reopen". Nothing is sent to a socket or a process of another
  // user (that is said on standard error). True when the primary confirmed the batch.
  bool forward(const QStringList& messages, int timeoutMs);

  // How long a client may take from connecting to its end line (tests shorten it).
  void setClientTimeout(int milliseconds) { clientTimeoutMs_ = milliseconds; }

 Q_SIGNALS:
  // On the primary: the accepted messages of one connection, in the order sent. Never empty.
  void messagesReceived(const QStringList& messages);

 private:
  struct Connection;

  bool listen();
  void accept();
  void read(QLocalSocket* socket);
  void finish(QLocalSocket* socket);

  bool lock();
  void unlock();

  QString name_;
  int lockFD_ = -1;  // held while primary
  QLocalServer* server_ = nullptr;
  int clientTimeoutMs_ = defaultClientTimeoutMs;
  std::unordered_map<QLocalSocket*, std::unique_ptr<Connection>> connections_;
};

// Restarts the app: releases the instance's name, then starts `program` as a new process. True when it started (the
// caller then quits); otherwise the name is taken back and the running app carries on.
bool relaunch(SingleInstance& instance, const QString& program, const QStringList& arguments = {});

}  // namespace vosperine::ui
