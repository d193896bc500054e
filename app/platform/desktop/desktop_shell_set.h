#pragma once

#include <memory>

#include "base/async/clock.h"
#include "channels/messenger.h"
#include "platform/desktop/channel_app_links.h"
#include "platform/desktop/channel_desktop_shell.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/desktop/desktop_file_handoff.h"

namespace vantor {

// The desktop services over "bridge/tray", all sharing one DesktopBridge (so
// the module has one handler on the channel). Made once per process.
struct DesktopShellSet {
  std::shared_ptr<ChannelDesktopShell> shell;
  std::shared_ptr<ChannelAppLinks> links;
  std::shared_ptr<DesktopFileHandoff> fileHandoff;
  std::shared_ptr<DesktopAppQuit> appQuit;

  // The endpoint and the clock must outlive the set.
  static DesktopShellSet create(MessengerEndpoint& module, Clock& clock);
};

}  // namespace vantor
