/*
 * Joins the tray icon to the host. MakeTrayCallbacks turns a TrayWiring into the callbacks, and
 * CreateAndPublishTray gives them to the icon and then makes the icon known to the channels and
 * the window. Stop and status requests leave through the helper transport; their replies come back
 * through the shared CurrentTray instead of a captured icon.
 */
#include "host/program/tray_wiring.h"

#include "channels/bridge/tray.h"
#include "host/common/app_log.h"
#include "host/bridge/helper_transport.h"
#include "host/os/host_services.h"
#include "host/os/linux/qt_detached_launcher.h"
#include "host/os/linux/qt_tray_backend.h"
#include "host/os/linux/qt_tray_clock.h"
#include "host/shell/current_tray.h"
#include "host/shell/notification_channel.h"
#include "host/shell/runner_settings.h"
#include "host/shell/tray_channel.h"

namespace vantor::host {

TrayCallbacks MakeTrayCallbacks(const TrayWiring& wiring, std::shared_ptr<CurrentTray> current) {
  TrayCallbacks callbacks;
  // The lambdas capture copies of the members, not the wiring, so the TrayWiring may go away after
  // this returns. The channel is copied as a bare pointer and has to outlive the callbacks.
  auto showWindow = wiring.showWindow;
  TrayChannel* channel = wiring.channel;
  callbacks.onActivate = [showWindow] {
    if (showWindow) showWindow();
  };
  callbacks.onOpenPage = [showWindow, channel](const std::string& page) {
    if (showWindow) showWindow();
    if (channel) channel->InvokeTrayMethodWithArg(bridge::tray::kTrayOpen, page);
  };
  callbacks.onToggle = [channel] {
    if (channel) channel->InvokeTrayMethod(bridge::tray::kTrayToggle);
  };
  callbacks.isQuickModeOn = wiring.isQuickModeOn;
  callbacks.quickModeFallbackStop = wiring.quickModeFallbackStop;
  auto transport = wiring.transport;
  callbacks.submitStop = [transport, current] {
    HelperTransportAdapter* adapter = transport ? transport() : nullptr;
    // False here means there was no transport to ask; otherwise the result is that of SubmitStop.
    if (adapter == nullptr) return false;
    return adapter->SubmitStop([adapter, current](const helper::Response& response) {
      // startsInFlight is read when the reply arrives, not at submission: with 0 starts at the
      // click and 1 at the reply, the tray is told true. The adapter must still exist then.
      OnTrayStopReply(*current, response, adapter->startsInFlight() > 0);
    });
  };
  callbacks.submitStatus = [transport, current] {
    HelperTransportAdapter* adapter = transport ? transport() : nullptr;
    if (adapter == nullptr) return false;
    return adapter->SubmitStatus([adapter, current](const helper::Response& response) {
      OnTrayStatusReply(*current, response, adapter->startsInFlight() > 0);
    });
  };
  callbacks.onQuit = wiring.quit;
  auto showHiddenWindow = wiring.showHiddenWindow;
  callbacks.onHostLost = [showHiddenWindow] {
    AppLog("托盘:托盘宿主不在了,图标随之消失(关窗将直接退出)");
    if (showHiddenWindow) showHiddenWindow();
  };
  auto settings = wiring.settings;
  // Without settings, both hint callbacks keep the state TrayCallbacks gives them.
  if (settings) {
    callbacks.closeHintShown = [settings] { return settings->CloseHintShown(); };
    callbacks.markCloseHintShown = [settings] { settings->MarkCloseHintShown(); };
  }
  return callbacks;
}

std::unique_ptr<TrayIcon> MakeTrayIcon(std::function<bool()> lightTaskbar) {
  return std::make_unique<TrayIcon>(std::make_shared<os::QtTrayBackend>(), std::make_shared<os::QtTrayClock>(),
                                    std::move(lightTaskbar));
}

void CreateAndPublishTray(TrayIcon& tray, TrayCallbacks callbacks, const TrayPublication& where) {
  if (!tray.Create(std::move(callbacks))) AppLog("★托盘图标没建出来(关窗将直接退出)");
  if (where.current) where.current->Publish(&tray);
  if (where.channel) where.channel->SetTray(&tray);
  if (where.notifications) where.notifications->SetTray(&tray);
  if (where.toWindow) where.toWindow(&tray);
}

void WithdrawTray(TrayIcon& tray, const TrayPublication& where) {
  // Emptied before Destroy, because replies find the tray through this holder and must not reach
  // an icon that is being taken down.
  if (where.current) where.current->Publish(nullptr);
  tray.Destroy();
}

std::unique_ptr<NotificationChannel> MakeNotificationChannel(const os::HostServices& services) {
  return std::make_unique<NotificationChannel>(services.registry, std::make_shared<os::QtDetachedLauncher>(),
                                               services.environment);
}

}  // namespace vantor::host
