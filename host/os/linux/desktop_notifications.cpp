#include "host/os/linux/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <utility>

#include "host/os/linux/qt_tray_clock.h"

namespace vantor::os {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
// As long as Qt's balloon stays.
constexpr int kShowMs = 10000;
// The bus's own "no limit": an answer is taken however late it comes, and
// the bus ends every call still waiting when it goes away.
constexpr int kAnswerWhenever = INT_MAX;
// The ids taken down that an answer still on its way may name.
constexpr std::size_t kClosedKept = 64;
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");

QDBusMessage busCall(const QString& method) {
  return QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
}

}  // namespace

DesktopNotifications::DesktopNotifications() : DesktopNotifications(QDBusConnection::sessionBus()) {}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, std::shared_ptr<TrayClock> clock)
    : m_bus(bus), m_clock(clock ? std::move(clock) : std::make_shared<QtTrayClock>()) {
  if (!m_bus.isConnected()) return;
  m_bus.connect(QString(), kLocalPath, kLocalInterface, QStringLiteral("Disconnected"), this,
                SLOT(onDisconnected()));
  // No sender in the match: naming the service would have Qt look its owner
  // up and wait for the answer. The owner is checked on each signal instead.
  m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString, QDBusMessage)));
  m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onClosed(uint, uint, QDBusMessage)));
  // Watched before the owner is asked, so no change falls between the two.
  m_watcher = std::make_unique<QDBusServiceWatcher>(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
  connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            ++m_ownerChanges;
            m_owner = owner;
            // Whether the bus can start it again is asked anew.
            if (owner.isEmpty()) askActivatable();
          });
  QDBusMessage owner = busCall(QStringLiteral("GetNameOwner"));
  owner << kService;
  const int changes = m_ownerChanges;
  call(owner, [this, changes](const QDBusMessage& reply) {
    if (changes != m_ownerChanges || reply.type() != QDBusMessage::ReplyMessage || reply.signature() != u"s") return;
    m_owner = reply.arguments().constFirst().toString();
  });
  askActivatable();
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::askActivatable() {
  m_activatable = false;
  const int asks = ++m_activatableAsks;
  call(busCall(QStringLiteral("ListActivatableNames")), [this, asks](const QDBusMessage& reply) {
    if (asks != m_activatableAsks || reply.type() != QDBusMessage::ReplyMessage || reply.signature() != u"as") return;
    m_activatable = reply.arguments().constFirst().toStringList().contains(kService);
  });
}

void DesktopNotifications::onDisconnected() {
  ++m_ownerChanges;
  ++m_activatableAsks;
  m_owner.clear();
  m_activatable = false;
}

void DesktopNotifications::call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered) {
  if (!m_bus.isConnected()) return;
  ++m_inFlight;
  // Shared by the limit's timer and the answer: whichever comes first ends the count.
  auto counted = std::make_shared<bool>(true);
  const int timer = ++m_nextTimer;
  // A clock handed in may outlive this object.
  m_clock->SetTimer(timer, kCallLimitMs, [self = QPointer<DesktopNotifications>(this), counted] {
    if (!self || !std::exchange(*counted, false)) return;
    --self->m_inFlight;
  });
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kAnswerWhenever), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, counted, timer, answered = std::move(answered)] {
            watcher->deleteLater();
            if (std::exchange(*counted, false)) {
              --m_inFlight;
              m_clock->KillTimer(timer);
            }
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == u"org.freedesktop.DBus.Error.Disconnected") {
              onDisconnected();
            }
            if (answered) answered(reply);
          });
}

bool DesktopNotifications::fromService(const QDBusMessage& message) const {
  return !m_owner.isEmpty() && message.service() == m_owner;
}

void DesktopNotifications::Show(const QString& summary, const QString& body) {
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  const uint replaces = m_ids.empty() ? 0 : m_ids.back();
  // A click on the notification is its "default" action.
  notify << QCoreApplication::applicationName() << replaces << QString() << summary << body
         << QStringList{QStringLiteral("default"), QString()} << QVariantMap() << kShowMs;
  const int round = m_closeRound;
  call(notify, [this, round](const QDBusMessage& reply) {
    // Only an id the service can close: a number of the right type, never 0.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != u"u") return;
    const uint id = reply.arguments().constFirst().toUInt();
    if (id == 0) return;
    if (round != m_closeRound) {
      // One that replaced a notification in place was taken down with it.
      if (std::find(m_closed.begin(), m_closed.end(), id) != m_closed.end()) return;
      m_closed.push_back(id);
      closeOne(id);
      return;
    }
    if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) m_ids.push_back(id);
  });
}

void DesktopNotifications::Close() {
  ++m_closeRound;
  for (const uint id : m_ids) closeOne(id);
  // Kept across closes: a replacement answered after a later close brings back
  // an id an earlier one took down.
  m_closed.insert(m_closed.end(), m_ids.begin(), m_ids.end());
  if (m_closed.size() > kClosedKept) m_closed.erase(m_closed.begin(), m_closed.end() - kClosedKept);
  m_ids.clear();
}

void DesktopNotifications::closeOne(uint id) {
  QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  close << id;
  call(close, nullptr);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action, const QDBusMessage& message) {
  if (!fromService(message) || std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) return;
  if (action == QLatin1String("default") && m_clicked) m_clicked();
}

void DesktopNotifications::onClosed(uint id, uint /*reason*/, const QDBusMessage& message) {
  if (!fromService(message)) return;
  m_ids.erase(std::remove(m_ids.begin(), m_ids.end(), id), m_ids.end());
}

}  // namespace vantor::os
