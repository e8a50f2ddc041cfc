#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "ui/SingleInstance.h"
#include "support/TemporaryFolder.h"

namespace vosperine::ui {
namespace {

constexpr int waitMs = 5000;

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

  // The messages of every batch the spy saw, in order.
  static std::vector<QStringList> batches(const QSignalSpy& spy) {
    std::vector<QStringList> out;
    for (const auto& arguments : spy) out.push_back(arguments.at(0).toStringList());
    return out;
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
  // Without a usable runtime folder: a plain name, which Qt puts in the temporary folder.
  for (const QString& folder : {QString(), QStringLiteral("relative/run"), "/" + QString(120, u'r')}) {
    const QString plain = instanceName(1000, "/home/a/.local/share", "zu.branti.vosperine", folder);
    EXPECT_FALSE(plain.contains(u'/')) << plain.toStdString();
    EXPECT_TRUE(plain.startsWith("vosperine-"));
  }
  EXPECT_LT(defaultInstanceName().toUtf8().size(), static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)));
}

}  // namespace
}  // namespace vosperine::ui
