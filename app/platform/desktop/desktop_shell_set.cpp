/*
 * Wires the desktop services: one bridge is built on the tray channel and the same shared pointer
 * goes to all four, the clock only to the shell.
 */
#include "platform/desktop/desktop_shell_set.h"

#include "channels/bridge/tray.h"

namespace vantor {

DesktopShellSet DesktopShellSet::create(MessengerEndpoint& module, Clock& clock) {
  auto bridge = std::make_shared<DesktopBridge>(MethodChannel(module, vantor::bridge::tray::kChannel));
  return DesktopShellSet{std::make_shared<ChannelDesktopShell>(bridge, clock), std::make_shared<ChannelAppLinks>(bridge),
                         std::make_shared<DesktopFileHandoff>(bridge), std::make_shared<DesktopAppQuit>(bridge)};
}

}  // namespace vantor
