#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vantor::os {

// One notification at a time through the desktop's notification service
// (org.freedesktop.Notifications) on a session bus: a new one replaces the
// last, and the last can be taken down again, which Qt's tray balloon cannot.
// Owner thread only; `clicked` runs there too.
class DesktopNotifications final : public QObject {
  Q_OBJECT

 public:
  // `bus` is the session bus unless a test passes its own.
  explicit DesktopNotifications(const QDBusConnection& bus);
  DesktopNotifications();

  // Whether a notification service runs on the bus or can be started by it.
  bool Available() const;
  // `summary` is plain text, `body` in the service's markup subset.
  void Show(const QString& summary, const QString& body);
  // Takes down the last notification shown, also one whose id is still on its way.
  void Close();
  void OnClicked(std::function<void()> clicked) { m_clicked = std::move(clicked); }

  // The service's id of the notification showing; none before its reply or once closed.
  std::optional<uint> shownId() const { return m_id; }

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  QDBusConnection m_bus;
  std::optional<uint> m_id;
  // Notifies sent whose id has not come back yet; the last one decides.
  int m_pending = 0;
  bool m_closeOnReply = false;
  std::function<void()> m_clicked;
};

}  // namespace vantor::os
