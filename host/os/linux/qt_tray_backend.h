#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/os/tray_backend.h"

class QAction;
class QObject;
class QDBusConnection;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;

namespace vantor::os {

class DesktopNotifications;

// The tray over QSystemTrayIcon: Qt docks an XEmbed icon, or registers a
// StatusNotifierItem when the desktop runs a watcher for them; the menu is a
// QMenu rebuilt each time it opens. Messages go to the desktop's notification
// service where one runs, so they can be taken down again; else to Qt's own
// balloon. A status notifier watcher that leaves the session bus, or an
// XEmbed tray that goes, takes the icon with it, and one that comes may show
// it: both are told through `hostChanged`. Needs the QApplication object;
// owner thread only.
class QtTrayBackend final : public TrayBackend {
 public:
  QtTrayBackend();
  // Watches `bus` for the status notifier watcher (the session bus by default).
  explicit QtTrayBackend(const QDBusConnection& bus);
  ~QtTrayBackend() override;

  void SetHandlers(Handlers handlers) override;
  bool HostAvailable() override;
  bool Add() override;
  void Remove() override;
  bool SetIcon(int variant) override;
  void SetToolTip(std::u16string_view text) override;
  bool ShowMessage(std::u16string_view title, std::u16string_view body) override;
  void ClearMessage() override;

  // Where each text ends up, and whether it is read as markup there.
  enum class Field { ToolTip, Title, Body };
  // `text` in the form that makes the desktop show exactly it: Qt's own
  // tooltip draws anything that looks like HTML as rich text, its own balloon
  // is plain; a StatusNotifierItem tooltip and a notification body read a
  // markup subset, a notification summary is plain.
  static std::u16string ShownForm(std::u16string_view text, Field field, bool statusNotifier);

 private:
  void rebuildMenu();
  bool statusNotifier() const;

  void watcherChanged(bool present);
  void xembedChanged();

  std::unique_ptr<QDBusConnection> m_bus;
  std::unique_ptr<QDBusServiceWatcher> m_watcher;
  // The icon went to a status notifier host when it was shown.
  bool m_shownByWatcher = false;
  // A status notifier watcher runs, as last heard from the bus.
  bool m_watcherPresent = false;
  int m_watcherChanges = 0;
  std::unique_ptr<QAction> m_xembedChanged;
  Handlers m_handlers;
  std::unique_ptr<QMenu> m_menu;
  std::unique_ptr<QSystemTrayIcon> m_icon;
  std::unique_ptr<DesktopNotifications> m_notifications;
  // Until the first tooltip: Qt draws it, with no call of ours before.
  std::unique_ptr<QObject> m_toolTipWatch;
  bool m_qtBalloon = false;
};

}  // namespace vantor::os
