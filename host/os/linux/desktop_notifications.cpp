#include "host/os/linux/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace vantor::os {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// As long as Qt's balloon stays.
constexpr int kTimeoutMs = 10000;

}  // namespace

DesktopNotifications::DesktopNotifications() : DesktopNotifications(QDBusConnection::sessionBus()) {}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus) : m_bus(bus) {
  m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
  m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

bool DesktopNotifications::Available() const {
  if (!m_bus.isConnected() || m_bus.interface() == nullptr) return false;
  if (m_bus.interface()->isServiceRegistered(kService).value()) return true;
  return m_bus.interface()->activatableServiceNames().value().contains(kService);
}

void DesktopNotifications::Show(const QString& summary, const QString& body) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // A click on the notification is its "default" action.
  call << QCoreApplication::applicationName() << m_id.value_or(0) << QString() << summary << body
       << QStringList{QStringLiteral("default"), QString()} << QVariantMap() << kTimeoutMs;
  ++m_pending;
  m_closeOnReply = false;
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (--m_pending > 0) return;  // a later one replaces this one
    if (reply.isError()) return;
    m_id = reply.value();
    if (m_closeOnReply) Close();
  });
}

void DesktopNotifications::Close() {
  if (m_pending > 0) {
    m_closeOnReply = true;
    return;
  }
  if (!m_id) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  call << *m_id;
  m_id.reset();
  m_closeOnReply = false;
  m_bus.asyncCall(call);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
  if (m_id == id && action == QLatin1String("default") && m_clicked) m_clicked();
}

void DesktopNotifications::onClosed(uint id, uint /*reason*/) {
  if (m_id == id) m_id.reset();
}

}  // namespace vantor::os
