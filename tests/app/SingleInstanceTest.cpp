#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "ui/SingleInstance.h"
#include "support/TemporaryFolder.h"
#include "vosperine/BuildConfig.h"

namespace vosperine::ui {
namespace {

constexpr int waitMs = 5000;

// The messages of every batch the spy saw, in order.
std::vector<QStringList> batches(const QSignalSpy& spy) {
  std::vector<QStringList> out;
  for (const auto& arguments : spy) out.push_back(arguments.at(0).toStringList());
  return out;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  QString name() const { return QString::fromStdString((folder.path() / "instance").string()); }

  // A client of our own making that speaks the protocol badly on purpose.
  std::unique_ptr<QLocalSocket> rawClient(const QByteArray& bytes = {}) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name());
    EXPECT_TRUE(socket->waitForConnected(waitMs));
    if (!bytes.isEmpty()) socket->write(bytes);
    return socket;
  }

  test::TemporaryFolder folder;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsLinksOrReopenToTheFirst) {
  SingleInstance first(name());
  ASSERT_TRUE(first.becomePrimary());
  EXPECT_TRUE(first.isPrimary());
  {
    // Only the user may connect.
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() / "instance").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
  }
  QSignalSpy received(&first, &SingleInstance::messagesReceived);

  SingleInstance second(name());
  EXPECT_FALSE(second.becomePrimary());
  EXPECT_FALSE(second.isPrimary());

  EXPECT_TRUE(second.forward({"vosperine://open?board=1", "vosperine://join/Café 🎉"}, waitMs));
  EXPECT_TRUE(second.forward({}, waitMs));
  // Messages the primary would refuse are not sent; with none left the launch is a reopen.
  EXPECT_TRUE(second.forward({QStringLiteral("vosperine://bad\nline"), QString(9000, u'a')}, waitMs));
  EXPECT_TRUE(second.forward({QStringLiteral("vosperine://x\x01"), "vosperine://kept"}, waitMs));

  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 4; }, waitMs));
  const std::vector<QStringList> expected = {
      {"vosperine://open?board=1", "vosperine://join/Café 🎉"}, {"reopen"}, {"reopen"}, {"vosperine://kept"}};
  EXPECT_EQ(batches(received), expected);

  // A primary that has gone frees the name for the next launch; nobody takes a forward meanwhile.
  {
    SingleInstance gone(QString::fromStdString((folder.path() / "other").string()));
    ASSERT_TRUE(gone.becomePrimary());
  }
  SingleInstance orphan(QString::fromStdString((folder.path() / "other").string()));
  EXPECT_FALSE(orphan.forward({"vosperine://lost"}, 500));
  EXPECT_TRUE(orphan.becomePrimary());
}

TEST_F(SingleInstanceTest, ANameLeftByAnInstanceThatIsGoneIsTakenOver) {
  // A socket file that nobody listens on any more, as a crashed primary leaves it.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = name().toStdString();
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(folder.path() / "instance"));
  }

  SingleInstance instance(name());
  ASSERT_TRUE(instance.becomePrimary());
  QSignalSpy received(&instance, &SingleInstance::messagesReceived);
  SingleInstance second(name());
  EXPECT_FALSE(second.becomePrimary());
  EXPECT_TRUE(second.forward({"vosperine://after-crash"}, waitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, waitMs));
  EXPECT_EQ(batches(received), std::vector<QStringList>{{"vosperine://after-crash"}});
}

TEST_F(SingleInstanceTest, MalformedAndOversizeInputIsRefusedAndAGoodMessageStillArrives) {
  SingleInstance instance(name());
  ASSERT_TRUE(instance.becomePrimary());

  const QByteArray longest(SingleInstance::maxMessageBytes, 'a');
  QByteArray thirtyThree;
  QStringList firstThirtyTwo;
  for (int i = 0; i < 33; ++i) {
    thirtyThree += "vosperine://" + QByteArray::number(i) + "\n";
    if (i < 32) firstThirtyTwo << "vosperine://" + QString::number(i);
  }
  QByteArray tooManyBytes;  // nine lines of 8000 bytes: the ninth crosses 64 KiB
  QStringList firstEight;
  for (int i = 0; i < 9; ++i) {
    const QByteArray line = QByteArray::number(i) + QByteArray(7999, 'b');
    tooManyBytes += line + "\n";
    if (i < 8) firstEight << QString::fromLatin1(line);
  }

  struct Case {
    const char* what;
    QByteArray sent;
    QStringList taken;  // what the primary hands on
    bool answered;      // whether the client hears "ok"
  };
  const std::vector<Case> cases = {
      {"bad lines are dropped one by one",
       "\xff\xfe\n"
       "vosperine://one\n"
       "with\x01control\n"
       "tab\there\n"
       "del\x7f\n"
       "c1\xc2\x85here\n"
       "\xc0\xaf overlong\n"
       "\xed\xa0\x80 surrogate\n"
       "cut \xe2\x82\n"
       "\r\n"
       "vosperine://two\n"
       "\n",
       {"vosperine://one", "vosperine://two"},
       true},
      {"a line of the largest size", longest + "\n\n", {QString::fromLatin1(longest)}, true},
      {"a line over the size closes the connection", "vosperine://first\n" + longest + "a\nvosperine://after\n\n",
       {"vosperine://first"}, false},
      {"an endless line closes the connection", QByteArray(SingleInstance::maxMessageBytes + 100, 'c'), {}, false},
      {"a 33rd line closes the connection", thirtyThree + "\n", firstThirtyTwo, false},
      {"more than 64 KiB closes the connection", tooManyBytes + "\n", firstEight, false},
      {"nothing but the end", "\n", {}, true},
      {"lines after the end are not read", "vosperine://in\n\nvosperine://out\n\n", {"vosperine://in"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QSignalSpy received(&instance, &SingleInstance::messagesReceived);
    const auto client = rawClient(c.sent);
    QByteArray answer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          answer += client->readAll();
          return client->state() == QLocalSocket::UnconnectedState;
        },
        waitMs));
    answer += client->readAll();
    EXPECT_EQ(answer, c.answered ? QByteArray("ok\n") : QByteArray());
    if (c.taken.isEmpty()) {
      EXPECT_EQ(received.count(), 0);
    } else {
      EXPECT_EQ(batches(received), std::vector<QStringList>{c.taken});
    }

    SingleInstance next(name());
    EXPECT_TRUE(next.forward({"vosperine://good"}, waitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == (c.taken.isEmpty() ? 1 : 2); }, waitMs));
    EXPECT_EQ(batches(received).back(), QStringList{"vosperine://good"});
  }
}

TEST_F(SingleInstanceTest, SlowSilentAndSurplusClientsCannotHoldThePrimary) {
  SingleInstance instance(name());
  instance.setClientTimeout(300);
  ASSERT_TRUE(instance.becomePrimary());
  QSignalSpy received(&instance, &SingleInstance::messagesReceived);

  // One byte every 20 ms keeps a connection busy but not past its deadline; a complete line it sent is kept.
  const auto trickling = rawClient("vosperine://complete\n");
  QTimer drip;
  QObject::connect(&drip, &QTimer::timeout, [&] { trickling->write("x"); });
  drip.start(20);
  const auto silent = rawClient();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return trickling->state() == QLocalSocket::UnconnectedState &&
               silent->state() == QLocalSocket::UnconnectedState;
      },
      waitMs));
  drip.stop();
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_EQ(batches(received), std::vector<QStringList>{{"vosperine://complete"}});

  // While every connection slot is held, a further client is turned away at once; once they time out, the next
  // launch gets through.
  std::vector<std::unique_ptr<QLocalSocket>> holders;
  for (int i = 0; i < SingleInstance::maxOpenConnections; ++i) holders.push_back(rawClient());
  instance.setClientTimeout(1000);  // applies from the next accept, which is when the holders are taken
  SingleInstance refused(name());
  QElapsedTimer refusal;
  refusal.start();
  EXPECT_FALSE(refused.forward({"vosperine://refused"}, waitMs));
  EXPECT_LT(refusal.elapsed(), 700);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& holder : holders) {
          if (holder->state() != QLocalSocket::UnconnectedState) return false;
        }
        return true;
      },
      waitMs));
  SingleInstance later(name());
  EXPECT_TRUE(later.forward({"vosperine://later"}, waitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 2; }, waitMs));
  EXPECT_EQ(batches(received).back(), QStringList{"vosperine://later"});
}

TEST(SingleInstanceName, DependsOnUserDataFolderAndGroupAndFitsASocketAddress) {
  const QString runtime = QStringLiteral("/run/user/1000");
  const QString base = instanceName(1000, "/home/a/.local/share", "zu.branti.vosperine", runtime);
  EXPECT_EQ(base, instanceName(1000, "/home/a/.local/share", "zu.branti.vosperine", runtime));
  EXPECT_TRUE(base.startsWith(runtime + "/vosperine-")) << base.toStdString();
  for (const QString& other : {instanceName(1001, "/home/a/.local/share", "zu.branti.vosperine", runtime),
                               instanceName(1000, "/tmp/device-b/share", "zu.branti.vosperine", runtime),
                               instanceName(1000, "/home/a/.local/share", "zu.branti.other", runtime)}) {
    EXPECT_NE(other, base);
  }
  // No folder, or one the socket address cannot hold: no name at all, never a bare one in the temporary folder.
  for (const QString& folder : {QString(), QStringLiteral("relative/run"), "/" + QString(120, u'r')}) {
    EXPECT_TRUE(instanceName(1000, "/home/a/.local/share", "zu.branti.vosperine", folder).isEmpty())
        << folder.toStdString();
  }
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const QString& value) {
    remember(name);
    qputenv(name, value.toUtf8());
  }
  void unset(const char* name) {
    remember(name);
    qunsetenv(name);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) qputenv(name.c_str(), *value);
      else qunsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    for (const auto& entry : saved_)
      if (entry.first == name) return;
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<QByteArray>>> saved_;
};

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

constexpr uid_t nobodyID = 65534;
constexpr gid_t nogroupID = 65534;

bool canActAsAnotherUser() { return ::geteuid() == 0; }

// Runs `work` in a child process as the user "nobody"; the child reports one line of text back through a pipe. A
// child is all syscalls: it must not touch the parent's Qt or test state.
class AsNobody {
 public:
  template <class Work>
  explicit AsNobody(Work work) {
    int out[2];
    int control[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(control), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      ::close(control[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroupID) != 0 || ::setuid(nobodyID) != 0) ::_exit(3);
      work(out[1], control[0]);
      ::_exit(0);
    }
    ::close(out[1]);
    ::close(control[0]);
    out_ = out[0];
    control_ = control[1];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~AsNobody() {
    finish();
    ::close(out_);
  }
  // Tells the child to end (it sees its control pipe close) and waits for it.
  void finish() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  // What the child wrote so far, without waiting.
  const std::string& output() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) output_.append(buffer, static_cast<size_t>(n));
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int control_ = -1;
  std::string output_;
};

sockaddr_un socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  EXPECT_LT(text.size(), sizeof(address.sun_path));
  std::copy(text.begin(), text.end(), address.sun_path);
  return address;
}

// Another user's process that listens at the path: it writes "ready\n", then for every connection "connection\n"
// and every byte it receives, until told to end.
std::unique_ptr<AsNobody> plantListener(const std::filesystem::path& path) {
  const sockaddr_un address = socketAddress(path);
  auto planted = std::make_unique<AsNobody>([address](int out, int control) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::umask(0);  // anyone may connect: the trap is meant to be found
    if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(server, 8) != 0)
      ::_exit(4);
    (void)!::write(out, "ready\n", 6);
    // No allocation after the fork: a fixed table of what is watched.
    pollfd watched[16] = {{server, POLLIN, 0}, {control, POLLIN, 0}};
    nfds_t count = 2;
    for (;;) {
      if (::poll(watched, count, -1) < 0) continue;
      if (watched[1].revents) break;
      if (watched[0].revents & POLLIN) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client >= 0) {
          (void)!::write(out, "connection\n", 11);
          if (count < 16) watched[count++] = {client, POLLIN, 0};
        }
      }
      for (nfds_t i = 2; i < count; ++i) {
        if (!(watched[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
        if (n > 0) (void)!::write(out, buffer, static_cast<size_t>(n));
        else watched[i].events = 0;
      }
    }
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return planted->output() == "ready\n"; }, waitMs));
  return planted;
}

TEST(SingleInstanceFolder, IsTheUsersPrivateRuntimeFolderOrAPrivateFolderInTheCacheNeverTheTemporaryFolder) {
  test::TemporaryFolder folder;
  const auto at = [&](const char* name) { return folder.path() / name; };
  std::filesystem::create_directories(at("runtime"));
  ::chmod(at("runtime").c_str(), 0700);
  std::filesystem::create_directories(at("open-runtime"));
  ::chmod(at("open-runtime").c_str(), 0755);
  std::filesystem::create_symlink(at("runtime"), at("linked-runtime"));
  const QString cache = qpath(at("cache"));
  const QString inCache = cache + "/vosperine";

  struct Case {
    const char* what;
    QString runtime;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a private runtime folder", qpath(at("runtime")), qpath(at("runtime"))},
      {"no runtime folder", QString(), inCache},
      {"a runtime folder that is missing", qpath(at("missing")), inCache},
      {"a runtime folder others may read", qpath(at("open-runtime")), inCache},
      {"a link to a runtime folder", qpath(at("linked-runtime")), inCache},
      {"a relative runtime folder", QStringLiteral("runtime"), inCache},
      {"the temporary folder", QDir::tempPath(), inCache},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(privateInstanceFolder(c.runtime, cache), c.expected);
  }
  EXPECT_EQ(modeOf(at("cache") / "vosperine"), 0700u);
  // A folder of ours that is open to others is closed before it is used.
  ::chmod((at("cache") / "vosperine").c_str(), 0755);
  EXPECT_EQ(privateInstanceFolder({}, cache), inCache);
  EXPECT_EQ(modeOf(at("cache") / "vosperine"), 0700u);
  // Nothing usable at all: no folder, rather than a shared one.
  EXPECT_TRUE(privateInstanceFolder({}, {}).isEmpty());
  EXPECT_TRUE(privateInstanceFolder({}, QStringLiteral("relative/cache")).isEmpty());
  if (canActAsAnotherUser()) {
    // The cache folder taken by another account is not ours to use.
    ::chown((at("cache") / "vosperine").c_str(), nobodyID, nogroupID);
    EXPECT_TRUE(privateInstanceFolder({}, cache).isEmpty());
    std::filesystem::create_directories(at("their-runtime"));
    ::chmod(at("their-runtime").c_str(), 0700);
    ::chown(at("their-runtime").c_str(), nobodyID, nogroupID);
    EXPECT_TRUE(privateInstanceFolder(qpath(at("their-runtime")), {}).isEmpty());
  }

  // The process's own name: with no usable runtime folder, in the private folder of the cache.
  ScopedEnvironment environment;
  environment.set("XDG_RUNTIME_DIR", qpath(at("open-runtime")));
  environment.set("XDG_CACHE_HOME", qpath(at("other-cache")));
  environment.set("XDG_DATA_HOME", qpath(at("data")));
  const QString name = defaultInstanceName();
  EXPECT_TRUE(name.startsWith(qpath(at("other-cache")) + "/vosperine/vosperine-")) << name.toStdString();
  EXPECT_EQ(modeOf(at("other-cache") / "vosperine"), 0700u);
  environment.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(defaultInstanceName(), name);
  environment.set("XDG_RUNTIME_DIR", qpath(at("runtime")));
  EXPECT_TRUE(defaultInstanceName().startsWith(qpath(at("runtime")) + "/vosperine-"));
  EXPECT_LT(defaultInstanceName().toUtf8().size(), static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)));
}

// A cache folder whose "vosperine" cannot be ours (another user's, a link, a file, or nothing can be made there)
// gives no folder, and says which folder, why, and what to do.
TEST(SingleInstanceFolder, ACacheFolderThatCannotBeOursSaysWhyAndWhatToDo) {
  test::TemporaryFolder folder;
  const auto at = [&](const std::string& name) { return folder.path() / name; };
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path& cache)> make;
    std::string reason;
    bool needsRoot = false;
  };
  const std::vector<Case> cases{
      {"another user's folder",
       [](const std::filesystem::path& cache) {
         std::filesystem::create_directories(cache / "vosperine");
         ::chmod((cache / "vosperine").c_str(), 0700);
         ::chown((cache / "vosperine").c_str(), nobodyID, nogroupID);
       },
       "is not private: it belongs to another user", true},
      {"another user's folder open to all",
       [](const std::filesystem::path& cache) {
         std::filesystem::create_directories(cache / "vosperine");
         ::chmod((cache / "vosperine").c_str(), 0777);
         ::chown((cache / "vosperine").c_str(), nobodyID, nogroupID);
       },
       "is not private: it belongs to another user", true},
      {"a link to a folder",
       [&](const std::filesystem::path& cache) {
         std::filesystem::create_directories(cache);
         std::filesystem::create_directories(at("elsewhere"));
         std::filesystem::create_directory_symlink(at("elsewhere"), cache / "vosperine");
       },
       "is not private: it is a link or a file"},
      {"a file",
       [](const std::filesystem::path& cache) {
         std::filesystem::create_directories(cache);
         std::ofstream(cache / "vosperine") << "x";
       },
       "is not private: it is a link or a file"},
      {"a cache folder that is a file",
       [](const std::filesystem::path& cache) {
         std::filesystem::create_directories(cache.parent_path());
         std::ofstream(cache) << "x";
       },
       "cannot be made"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !canActAsAnotherUser()) continue;
    const auto cache = at("cache-" + std::to_string(index++));
    c.make(cache);
    QString problem;
    EXPECT_TRUE(privateInstanceFolder({}, qpath(cache), &problem).isEmpty());
    const std::string text = problem.toStdString();
    EXPECT_NE(text.find("the folder " + (cache / "vosperine").string() + ", where it keeps its single-instance "
                        "socket, " + c.reason),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("XDG_RUNTIME_DIR or XDG_CACHE_HOME to a folder of your own that only you can open (mode 700)"),
              std::string::npos)
        << text;
  }
  QString problem;
  EXPECT_TRUE(privateInstanceFolder({}, {}, &problem).isEmpty());
  EXPECT_NE(problem.toStdString().find("no folder for its single-instance socket"), std::string::npos);
  // A usable folder says nothing.
  problem.clear();
  EXPECT_FALSE(privateInstanceFolder({}, qpath(at("good-cache")), &problem).isEmpty());
  EXPECT_TRUE(problem.isEmpty());
}

// Started with a shared cache folder whose "vosperine" another user owns (and no runtime folder), the app and the
// widget program say that the folder is not private and what to do, instead of "already running", and stop.
TEST(SingleInstanceFolder, ProgramsWithoutAPrivateFolderSayWhyInsteadOfAlreadyRunning) {
  test::TemporaryFolder folder;
  const auto cache = folder.path() / "shared-cache";
  std::filesystem::create_directories(cache / "vosperine");
  if (canActAsAnotherUser()) {
    ::chown((cache / "vosperine").c_str(), nobodyID, nogroupID);
  } else {
    std::filesystem::remove(cache / "vosperine");
    std::filesystem::create_directory_symlink(folder.path(), cache / "vosperine");
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), qpath(cache));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), qpath(folder.path() / "data"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), qpath(folder.path() / "config"));
  environment.insert(QStringLiteral("HOME"), qpath(folder.path()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  for (const auto& [name, program] : {std::pair{"Vosperine", VOSPERINE_APP_PATH},
                                      std::pair{"Vosperine Widgets", VOSPERINE_WIDGET_PATH}}) {
    SCOPED_TRACE(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(program), {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    const std::string said = process.readAllStandardError().toStdString();
    EXPECT_NE(said.find(std::string(name) + " cannot start: the folder " + (cache / "vosperine").string() +
                        ", where it keeps its single-instance socket, is not private"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("already running"), std::string::npos) << said;
  }
}

TEST(SingleInstanceOtherUser, ASocketPlantedAtTheOldSharedPathGetsNothingAndTheAppStarts) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "planting a socket as another user needs root";
  test::TemporaryFolder folder;
  ScopedEnvironment environment;
  environment.unset("XDG_RUNTIME_DIR");
  environment.set("XDG_CACHE_HOME", qpath(folder.path() / "cache"));
  environment.set("XDG_DATA_HOME", qpath(folder.path() / "data"));
  // Where earlier launches put the socket without a runtime folder, and where anyone can work it out.
  const std::filesystem::path oldPath =
      instanceName(::getuid(), folder.path() / "data", QString::fromUtf8(buildconfig::appGroupID), QDir::tempPath())
          .toStdString();
  ASSERT_FALSE(oldPath.empty());
  std::filesystem::remove(oldPath);
  auto planted = plantListener(oldPath);

  SingleInstance first;
  ASSERT_TRUE(first.becomePrimary());
  EXPECT_NE(first.name(), qpath(oldPath));
  QSignalSpy received(&first, &SingleInstance::messagesReceived);
  SingleInstance second;
  EXPECT_FALSE(second.becomePrimary());
  EXPECT_TRUE(second.forward({"vosperine://join#the-invite-secret"}, waitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, waitMs));
  EXPECT_EQ(batches(received), std::vector<QStringList>{{"vosperine://join#the-invite-secret"}});

  planted->finish();
  EXPECT_EQ(planted->output(), "ready\n");
  std::filesystem::remove(oldPath);
}

TEST(SingleInstanceOtherUser, NothingIsSentToAnotherUsersSocketAndNothingIsTakenFromAnotherUsersProcess) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "acting as another user needs root";
  test::TemporaryFolder folder;
  // A folder where another account can put a socket, as a careless setup might make.
  ::chmod(folder.path().c_str(), 0777);
  const std::filesystem::path path = folder.path() / "instance";
  const QString name = qpath(path);
  auto planted = plantListener(path);

  // A launch that finds another user's socket at the name sends nothing to it, not even a connection.
  SingleInstance launch(name);
  EXPECT_FALSE(launch.forward({"vosperine://join#the-invite-secret"}, 500));
  // Nobody of ours holds the instance's lock: the launch starts as the primary in place of the planted socket.
  ASSERT_TRUE(launch.becomePrimary());
  EXPECT_TRUE(isOwnSocketFile(name));
  planted->finish();
  EXPECT_EQ(planted->output(), "ready\n");

  // A process of another user that reaches the primary's socket is ignored.
  QSignalSpy received(&launch, &SingleInstance::messagesReceived);
  ::chmod(path.c_str(), 0777);
  const sockaddr_un address = socketAddress(path);
  AsNobody intruder([address](int out, int) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      (void)!::write(out, "refused\n", 8);
      ::_exit(0);
    }
    (void)!::write(out, "connected\n", 10);
    const char batch[] = "vosperine://open?board=1\n\n";
    // The primary may have dropped the connection already: that is a failed send here, not a SIGPIPE.
    (void)!::send(client, batch, sizeof batch - 1, MSG_NOSIGNAL);
    char buffer[64];
    for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) (void)!::write(out, buffer, static_cast<size_t>(n));
    (void)!::write(out, "closed\n", 7);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return intruder.output().ends_with("closed\n"); }, waitMs))
      << intruder.output();
  EXPECT_EQ(intruder.output(), "connected\nclosed\n");  // no "ok"
  EXPECT_EQ(received.count(), 0);

  // The user's own launches still get through.
  SingleInstance own(name);
  EXPECT_TRUE(own.forward({"vosperine://mine"}, waitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, waitMs));
  EXPECT_EQ(batches(received), std::vector<QStringList>{{"vosperine://mine"}});
}

TEST_F(SingleInstanceTest, ARunningInstanceThatDoesNotAnswerIsNeverReplaced) {
  // A stuck primary: it holds the instance's lock and its socket, but accepts nobody, until its backlog is full.
  const std::filesystem::path path = folder.path() / "instance";
  const int stuck = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = socketAddress(path);
  ASSERT_EQ(::bind(stuck, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(stuck, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    queued.push_back(client);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) break;
  }
  const int lock = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  for (int launch = 0; launch < 30; ++launch) {
    SCOPED_TRACE(launch);
    SingleInstance next(name());
    EXPECT_FALSE(next.becomePrimary());
    EXPECT_FALSE(next.isPrimary());
    if (launch % 10 == 0) {
      EXPECT_FALSE(next.forward({"vosperine://lost"}, 200));
    }
  }
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // still the stuck instance's socket

  // Once the process is gone (its lock goes with it), the next launch takes over.
  ::close(lock);
  for (const int client : queued) ::close(client);
  ::close(stuck);
  // A launch that comes while the next primary holds its lock but does not listen yet waits for it.
  const int starting = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(starting, LOCK_EX | LOCK_NB), 0);
  SingleInstance next(name());
  QSignalSpy received(&next, &SingleInstance::messagesReceived);
  QTimer::singleShot(300, [&] {
    ::close(starting);
    EXPECT_TRUE(next.becomePrimary());
  });
  SingleInstance early(name());
  EXPECT_FALSE(early.becomePrimary());
  EXPECT_TRUE(early.forward({"vosperine://early"}, waitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, waitMs));
  EXPECT_EQ(received.count(), 1);
}

}  // namespace
}  // namespace vosperine::ui
