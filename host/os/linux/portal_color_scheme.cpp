/*
 * Tracks over D-Bus whether the desktop prefers a light look. The constructor subscribes to the
 * change signal, then sends one asynchronous read; both routes end in apply, which stores the
 * result and runs the watcher callback only when it flips. With no bus, or when the read fails and
 * no signal comes, the stored value stays false.
 */
#include "host/os/linux/portal_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vantor::os {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps values in variants, sometimes twice.
QVariant unwrapped(QVariant value) {
  while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

PortalColorScheme::PortalColorScheme() : PortalColorScheme(QDBusConnection::sessionBus()) {}

PortalColorScheme::PortalColorScheme(const QDBusConnection& bus) {
  if (!bus.isConnected()) return;
  // Any sender of the portal's interface and path: the portal's unique name can
  // change when it restarts.
  QDBusConnection(bus).connect(QString(), kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                               SLOT(onSettingChanged(QDBusMessage)));
  // Sent after the subscription above, so a change made once the portal has answered still arrives
  // as a signal.
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
  call << kGroup << kKey;
  // Parented to this object, so destroying it drops the pending call along with the lambda.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<QVariant> reply = *watcher;
    if (!reply.isError()) apply(reply.value());
  });
}

void PortalColorScheme::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 3 || args[0].toString() != kGroup || args[1].toString() != kKey) return;
  apply(args[2]);
}

void PortalColorScheme::apply(const QVariant& value) {
  // 1 prefers dark, 2 prefers light, 0 no preference.
  const bool light = unwrapped(value).toUInt() == 2;
  // Going from 1 to 0 is silent, since neither equals 2; going from 0 to 2 notifies. A value that
  // does not convert to a number reads as 0.
  if (light == m_light) return;
  m_light = light;
  if (m_changed) m_changed();
}

}  // namespace vantor::os
