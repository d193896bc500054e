#pragma once

#include <functional>
#include <memory>

#include "host/shell/tray_icon.h"

namespace vantor {
class HelperTransportAdapter;
}

namespace vantor::os {
struct HostServices;
}

namespace vantor::host {

class CurrentTray;
class NotificationChannel;
class RunnerSettings;
class TrayChannel;

// What the tray's ten callbacks reach in the host.
struct TrayWiring {
  // Shows the main window (restored when minimised) and brings it forward.
  std::function<void()> showWindow;
  // "trayOpen" and "trayToggle" go to the module over "bridge/tray".
  TrayChannel* channel = nullptr;
  std::function<bool()> isQuickModeOn;
  // The host's own quick-mode stop (HostEntry::TrayFastModeFallback).
  std::function<bool()> quickModeFallbackStop;
  // The helper transport, asked at each use; null when there is none.
  std::function<HelperTransportAdapter*()> transport;
  std::shared_ptr<RunnerSettings> settings;
  // The exit sequence (HostEntry::ExitCleanup).
  std::function<void()> quit;
  // Shows the main window when it is hidden (QtHostWindow::ShowIfHidden).
  std::function<void()> showHiddenWindow;
};

// The tray's callbacks over the host; losing the tray host is logged and
// brings a hidden window back. The replies to the tray's own
// "stop" and "status" go to whatever tray `current` holds when they arrive.
TrayCallbacks MakeTrayCallbacks(const TrayWiring& wiring, std::shared_ptr<CurrentTray> current);

// The tray over the desktop's notification area (Qt's tray icon and event
// loop; needs the QApplication object). `lightTaskbar` tells whether the
// desktop prefers light; call TrayIcon::OnThemeChanged when that changes.
std::unique_ptr<TrayIcon> MakeTrayIcon(std::function<bool()> lightTaskbar);

// Where the entry publishes its tray (any of them may be null).
struct TrayPublication {
  CurrentTray* current = nullptr;
  TrayChannel* channel = nullptr;
  NotificationChannel* notifications = nullptr;
  std::function<void(TrayIcon*)> toWindow;
};

// Creates the tray with the callbacks (logging a failed first add: the tray
// stays in use and its add is retried), then publishes it: the current tray,
// "bridge/tray", "bridge/notify", the window, in that order.
void CreateAndPublishTray(TrayIcon& tray, TrayCallbacks callbacks, const TrayPublication& where);
// After the loop: withdraws the current tray, then takes the icon down.
void WithdrawTray(TrayIcon& tray, const TrayPublication& where);

// "bridge/notify" over the host's registry, opening the desktop's settings
// with programs found on PATH. Register it on the host endpoint, then SetTray.
std::unique_ptr<NotificationChannel> MakeNotificationChannel(const os::HostServices& services);

}  // namespace vantor::host
