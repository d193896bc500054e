/*
 * Fills one set of platform services that the engine and the update center run on, in one of two
 * ways. forPlatform makes the Windows services over the host's endpoint and wraps some of them in
 * functions to be called later. unsupported fills the same set with objects that need no host.
 * Callers take either set through the same fields and see the difference only in behaviour and in
 * unset functions.
 */
#include "app_services.h"

#include "channels/bridge/guard.h"
#include "channels/bridge/notify.h"
#include "base/async/clock.h"
#include "channels/method_channel.h"
#include "platform/desktop/channel_app_links.h"
#include "platform/desktop/channel_desktop_shell.h"
#include "platform/desktop/desktop_file_handoff.h"
#include "platform/desktop/desktop_local_notifier.h"
#include "platform/unsupported/memory_secure_key_store.h"
#include "platform/unsupported/no_app_links.h"
#include "platform/unsupported/no_desktop_shell.h"
#include "platform/unsupported/no_file_handoff.h"
#include "platform/unsupported/no_local_notifier.h"
#include "platform/unsupported/no_update_installer.h"
#include "platform/unsupported/unsupported_tunnel_platform.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_quick_control.h"
#include "platform/windows/windows_secure_key_store.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "platform/windows/windows_update_installer.h"

namespace vantor {

AppServices AppServices::forPlatform(MessengerEndpoint& module, Clock& clock) {
  WindowsPlatform platform = WindowsPlatform::create(module, clock);
  AppServices services;
  services.tunnelPlatform = platform.tunnel;
  services.keyStore = platform.keyStore;
  services.desktopShell = platform.desktopShell;
  services.appLinks = platform.appLinks;
  services.monotonicClock = std::make_shared<StopwatchMonotonicClock>();
  services.fileHandoff = platform.fileHandoff;
  // Reminders reach the user only when the engine shows them.
  services.notifier = std::make_shared<DesktopLocalNotifier>(MethodChannel(module, bridge::notify::kChannel), false);
  // The closure keeps its own copy of quickControl, because the local `platform` is gone once this
  // function returns.
  services.controlEndpoints = [quick = platform.quickControl] { return quick->issue(); };
  // The weak pointer keeps this function from prolonging the tunnel's life. Once the tunnel is
  // gone, the answer for a URL is DIRECT, the rule for no proxy.
  services.proxyFinder = [tunnel = std::weak_ptr<WindowsTunnelPlatform>(platform.tunnel)](const QUrl& url) {
    const auto live = tunnel.lock();
    return live ? live->findProxy(url) : QStringLiteral("DIRECT");
  };
  services.updateInstaller = platform.updateInstaller;
  // The closure owns the channel, so the channel lasts as long as a copy of this function does.
  services.packageHold = [guard = MethodChannel(module, bridge::guard::kChannel)](QString path) {
    return WindowsUpdateInstaller::holdPackage(guard, std::move(path));
  };
  return services;
}

AppServices AppServices::unsupported(const QString& platformName, std::optional<QString> failureReason,
                                     std::optional<QString> startupError) {
  AppServices services;
  services.tunnelPlatform =
      std::make_shared<UnsupportedTunnelPlatform>(platformName, std::move(failureReason), std::move(startupError));
  services.keyStore = std::make_shared<MemorySecureKeyStore>();
  services.desktopShell = std::make_shared<NoDesktopShell>();
  services.appLinks = std::make_shared<NoAppLinks>();
  services.monotonicClock = std::make_shared<StopwatchMonotonicClock>();
  services.fileHandoff = std::make_shared<NoFileHandoff>();
  services.notifier = std::make_shared<NoLocalNotifier>();
  services.updateInstaller = std::make_shared<NoUpdateInstaller>();
  // controlEndpoints, proxyFinder and packageHold stay empty here. Calling an empty std::function
  // throws std::bad_function_call, so users have to test them first.
  return services;
}

}  // namespace vantor
