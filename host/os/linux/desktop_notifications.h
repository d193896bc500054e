#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusServiceWatcher;

namespace vantor::os {

class TrayClock;

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications) on a session bus: a new one replaces the
// last, and every one shown can be taken down again, which Qt's tray balloon
// cannot. No call waits for the bus: each is sent and answered later; past
// kCallLimitMs it no longer counts as in flight, but its answer is still
// taken when it comes, so a notification shown late can be taken down.
// Clicks and closings are believed only from the service's current owner.
// Owner thread only; `clicked` runs there too.
class DesktopNotifications final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCallLimitMs = 3000;

  // `bus` is the session bus unless a test passes its own; `clock` times the
  // calls' limit (a clock of its own when none is given).
  explicit DesktopNotifications(const QDBusConnection& bus, std::shared_ptr<TrayClock> clock = nullptr);
  DesktopNotifications();
  ~DesktopNotifications() override;

  // Whether a notification service runs on the bus or can be started by it,
  // as last heard: asked at construction and again when the owner leaves,
  // followed through the bus's name-owner signal, and false for good once
  // the bus is gone. Never waits; false until the first answer.
  bool Available() const { return m_bus.isConnected() && (!m_owner.isEmpty() || m_activatable); }
  // `summary` is plain text, `body` in the service's markup subset.
  void Show(const QString& summary, const QString& body);
  // Takes down every notification shown, also those whose ids are still on their way.
  void Close();
  void OnClicked(std::function<void()> clicked) { m_clicked = std::move(clicked); }

  // The service's ids of the notifications showing, oldest first; an id
  // counts from its reply until it is closed.
  const std::vector<uint>& shownIds() const { return m_ids; }
  std::optional<uint> shownId() const {
    return m_ids.empty() ? std::nullopt : std::optional<uint>(m_ids.back());
  }
  // Calls sent and neither answered nor past their limit.
  int callsInFlight() const { return m_inFlight; }

 private slots:
  void onActionInvoked(uint id, const QString& action, const QDBusMessage& message);
  void onClosed(uint id, uint reason, const QDBusMessage& message);
  void onDisconnected();

 private:
  void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered);
  bool fromService(const QDBusMessage& message) const;
  void closeOne(uint id);
  void askActivatable();

  QDBusConnection m_bus;
  std::shared_ptr<TrayClock> m_clock;
  int m_nextTimer = 0;
  std::unique_ptr<QDBusServiceWatcher> m_watcher;
  // The unique name that owns the service now; empty while none does.
  QString m_owner;
  // Raised by every owner change heard, so an older answer cannot undo it.
  int m_ownerChanges = 0;
  bool m_activatable = false;
  // Raised by every question on the activatable names, so only the last answer counts.
  int m_activatableAsks = 0;
  std::vector<uint> m_ids;
  // Raised by Close: a notification sent before it is closed when its id comes.
  int m_closeRound = 0;
  // The ids the last Close took down.
  std::vector<uint> m_closed;
  int m_inFlight = 0;
  std::function<void()> m_clicked;
};

}  // namespace vantor::os
