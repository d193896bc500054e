#include "platform/windows/windows_platform.h"

#include "channels/bridge/secure.h"
#include "platform/desktop/desktop_shell_set.h"
#include "platform/windows/windows_quick_control.h"
#include "platform/windows/windows_secure_key_store.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "platform/desktop/linux_update_installer.h"

namespace vantor {

namespace {

// A named coroutine, not a capturing lambda: its arguments live in its frame.
QCoro::Task<QString> supportFolderOf(std::weak_ptr<WindowsTunnelPlatform> tunnel) {
  const std::shared_ptr<WindowsTunnelPlatform> live = tunnel.lock();
  if (!live) co_return QString();
  const AppDirectories folders = co_await live->directories();
  co_return folders.support;
}

}  // namespace

WindowsPlatform WindowsPlatform::create(MessengerEndpoint& module, Clock& clock) {
  auto quick = std::make_shared<WindowsQuickControl>(clock);
  // The tunnel keeps a reference to the control; the aliasing owner keeps both alive together.
  auto tunnelOwner = std::make_shared<std::pair<std::shared_ptr<WindowsQuickControl>, WindowsTunnelPlatform>>(
      std::piecewise_construct, std::forward_as_tuple(quick),
      std::forward_as_tuple(module, clock, *quick, WindowsPaths::of()));
  std::shared_ptr<WindowsTunnelPlatform> tunnel(tunnelOwner, &tunnelOwner->second);
  DesktopShellSet desktop = DesktopShellSet::create(module, clock);
  auto keyStore = std::make_shared<WindowsSecureKeyStore>(
      // The tunnel makes and caches the folders: both see one support folder.
      [tunnel = std::weak_ptr<WindowsTunnelPlatform>(tunnel)] { return supportFolderOf(tunnel); },
      MethodChannel(module, bridge::secure::kChannel));
  auto installer =
      std::make_shared<LinuxUpdateInstaller>(desktop.appQuit, clock, LinuxUpdateInstaller::RunningCopy::current());
  return WindowsPlatform{std::move(tunnel),     std::move(keyStore),      desktop.shell, desktop.links,
                         desktop.fileHandoff,  std::move(installer),     std::move(quick)};
}

}  // namespace vantor
