#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "app/WakeSource.h"

namespace vosperine::ui {
namespace {

TEST(WakeSource, FiresWhenToldTo) {
  WakeSource source;
  QSignalSpy woke(&source, &WakeSource::woke);
  source.fire();
  source.fire();
  EXPECT_EQ(woke.count(), 2);
}

TEST(LogindWakeSource, WithoutABusItQuietlyNeverFires) {
  {
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/vosperine-bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    LogindWakeSource source(none);
    EXPECT_FALSE(source.isListening());
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

// A private bus of our own on which a test connection plays logind.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    process.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.canReadLine(); }, 10000));
    address = QString::fromUtf8(process.readLine().trimmed());
    ASSERT_FALSE(address.isEmpty());
  }
  void TearDown() override {
    for (const QString& name : connections) QDBusConnection::disconnectFromBus(name);
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(5000)) process.kill();
      process.waitForFinished(5000);
    }
  }

  QDBusConnection connect(const QString& name) {
    connections << name;
    return QDBusConnection::connectToBus(address, name);
  }

  // Sends the signal as `bus` and waits until the daemon has handled it (a call after it on the same connection
  // is answered only once everything before it has been routed).
  static void send(QDBusConnection& bus, const QVariant& argument) {
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                      QStringLiteral("org.freedesktop.login1.Manager"),
                                                      QStringLiteral("PrepareForSleep"));
    message << argument;
    send(bus, message);
  }
  static void send(QDBusConnection& bus, const QDBusMessage& message) {
    ASSERT_TRUE(bus.send(message));
    ASSERT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid());
  }

  // A signal of our own sent after the others: once the listener has it, it has had everything sent before.
  void expectWakesAfterMarker(QDBusConnection& logind, const QSignalSpy& woke, int expected) {
    marker.stop();
    send(logind, QDBusMessage::createSignal(QStringLiteral("/test"), QStringLiteral("test.Marker"),
                                            QStringLiteral("Done")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker.isActive(); }, 5000));
    EXPECT_EQ(woke.count(), expected);
  }

  QTimer marker;
  QProcess process;
  QString address;
  QStringList connections;
};

TEST_F(PrivateBus, OnlyLogindsEndOfSleepIsAWake) {
  QDBusConnection listener = connect(QStringLiteral("listener"));
  QDBusConnection logind = connect(QStringLiteral("logind"));
  QDBusConnection impostor = connect(QStringLiteral("impostor"));
  ASSERT_TRUE(listener.isConnected() && logind.isConnected() && impostor.isConnected());
  ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

  LogindWakeSource source(listener);
  ASSERT_TRUE(source.isListening());
  QSignalSpy woke(&source, &WakeSource::woke);

  marker.setInterval(3600 * 1000);
  ASSERT_TRUE(listener.connect(QString(), QStringLiteral("/test"), QStringLiteral("test.Marker"),
                               QStringLiteral("Done"), &marker, SLOT(start())));

  send(impostor, false);                  // not logind
  send(logind, true);                     // going to sleep
  send(logind, QStringLiteral("false"));  // not the signal's arguments
  expectWakesAfterMarker(logind, woke, 0);
  send(logind, false);  // back
  expectWakesAfterMarker(logind, woke, 1);
  send(logind, false);
  expectWakesAfterMarker(logind, woke, 2);
}

// The source the app makes listens on the system bus: here a private bus stands in for it, named by
// DBUS_SYSTEM_BUS_ADDRESS before the process first opens its system bus.
TEST_F(PrivateBus, TheAppsSourceListensOnTheSystemBus) {
  const QByteArray savedAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
  LogindWakeSource source;
  if (savedAddress.isNull()) qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  else qputenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress);

  QDBusConnection logind = connect(QStringLiteral("logind"));
  ASSERT_TRUE(logind.isConnected());
  const QDBusConnection system = QDBusConnection::systemBus();
  if (!system.isConnected() || !logind.interface()->isServiceRegistered(system.baseService()).value())
    GTEST_SKIP() << "this process opened its system bus before the test could name it";
  ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
  EXPECT_TRUE(source.isListening());
  QSignalSpy woke(&source, &WakeSource::woke);
  marker.setInterval(3600 * 1000);
  ASSERT_TRUE(QDBusConnection::systemBus().connect(QString(), QStringLiteral("/test"), QStringLiteral("test.Marker"),
                                                   QStringLiteral("Done"), &marker, SLOT(start())));
  send(logind, true);
  expectWakesAfterMarker(logind, woke, 0);
  send(logind, false);
  expectWakesAfterMarker(logind, woke, 1);
}

}  // namespace
}  // namespace vosperine::ui
