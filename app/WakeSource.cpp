/*
 * Turns logind's sleep signal on D-Bus into woke. The subscription is made on construction, and
 * listening_ records whether it succeeded, which decides whether the destructor has one to remove.
 */
#include "app/WakeSource.h"

namespace vosperine::ui {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString member = QStringLiteral("PrepareForSleep");

}  // namespace

WakeSource::WakeSource(QObject* parent) : QObject(parent) {}
WakeSource::~WakeSource() = default;

LogindWakeSource::LogindWakeSource(QObject* parent) : LogindWakeSource(QDBusConnection::systemBus(), parent) {}

LogindWakeSource::LogindWakeSource(const QDBusConnection& bus, QObject* parent) : WakeSource(parent), bus_(bus) {
  // Without a connection the object stays usable: listening_ remains false, and woke can still be
  // raised through fire.
  if (!bus_.isConnected()) return;
  // The signature pins the one boolean argument; a signal with other arguments does not reach the slot.
  listening_ = bus_.connect(service, path, interface, member, QStringLiteral("b"), this,
                            SLOT(prepareForSleep(bool)));
}

LogindWakeSource::~LogindWakeSource() {
  if (listening_) {
    // Disconnecting takes the same names, signature and slot as connecting, so a change to one
    // call must be made in both.
    bus_.disconnect(service, path, interface, member, QStringLiteral("b"), this, SLOT(prepareForSleep(bool)));
  }
}

void LogindWakeSource::prepareForSleep(bool starting) {
  if (!starting) Q_EMIT woke();
}

}  // namespace vosperine::ui
