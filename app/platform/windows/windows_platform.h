#pragma once

#include <memory>

#include "base/async/clock.h"
#include "channels/messenger.h"

namespace vantor {

class ChannelAppLinks;
class ChannelDesktopShell;
class DesktopFileHandoff;
class WindowsQuickControl;
class WindowsSecureKeyStore;
class WindowsTunnelPlatform;
class LinuxUpdateInstaller;

// The platform services the application asks for once at start-up. The
// desktop services share one bridge; the key store keeps its files in the
// tunnel platform's support folder.
struct WindowsPlatform {
  std::shared_ptr<WindowsTunnelPlatform> tunnel;
  std::shared_ptr<WindowsSecureKeyStore> keyStore;
  std::shared_ptr<ChannelDesktopShell> desktopShell;
  std::shared_ptr<ChannelAppLinks> appLinks;
  std::shared_ptr<DesktopFileHandoff> fileHandoff;
  // This system's copies are unpacked folders: they update by the portable swap.
  std::shared_ptr<LinuxUpdateInstaller> updateInstaller;
  // The source of quick-mode control endpoints, used by the tunnel.
  std::shared_ptr<WindowsQuickControl> quickControl;

  // No channel call and no file access. The endpoint and the clock must
  // outlive the bundle.
  static WindowsPlatform create(MessengerEndpoint& module, Clock& clock);
};

}  // namespace vantor
