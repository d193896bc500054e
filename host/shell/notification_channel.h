#pragma once

#include <atomic>
#include <memory>

#include "channels/method_call.h"
#include "channels/method_reply.h"

namespace vantor {
class MessengerEndpoint;
}

namespace vantor::os {
class DetachedLauncher;
class Environment;
class Registry;
}  // namespace vantor::os

namespace vantor::host {

class TrayIcon;

// "bridge/notify": the module's notifications as balloons of the tray, the
// desktop's notification permission and settings page. Never prompts and
// never schedules; logs nothing. Platform thread, except SetTray.
class NotificationChannel final {
 public:
  NotificationChannel(std::shared_ptr<os::Registry> registry, std::shared_ptr<os::DetachedLauncher> launcher,
                      std::shared_ptr<os::Environment> environment);

  // Installs the handler once; later calls do nothing.
  void Register(MessengerEndpoint& messenger);
  // Any thread.
  void SetTray(TrayIcon* tray) { m_tray.store(tray); }

  void HandleCall(const MethodCall& call, const MethodReply& reply);

  // "denied" only when "ToastEnabled" reads as the number 0.
  bool PermissionGranted() const;
  // Opens the desktop's notification settings; false when this desktop has
  // no known program for them.
  bool OpenSettings() const;

 private:
  std::shared_ptr<os::Registry> m_registry;
  std::shared_ptr<os::DetachedLauncher> m_launcher;
  std::shared_ptr<os::Environment> m_environment;
  std::atomic<TrayIcon*> m_tray{nullptr};
  bool m_registered = false;
};

}  // namespace vantor::host
