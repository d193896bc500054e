#pragma once

#include <memory>

#include "core/contracts/app_link_source.h"
#include "platform/desktop/desktop_bridge.h"

namespace vantor {

// Launch links over "bridge/tray": the one the program started with, then
// the ones the host forwards while it runs. The module only passes the text
// on; whoever imports it asks the user first. Event-loop thread only.
class ChannelAppLinks final : public AppLinkSource {
 public:
  explicit ChannelAppLinks(std::shared_ptr<DesktopBridge> bridge);

  Broadcaster<QString>& links() override;
  // Installs the bridge's handler before asking, so a link the host forwards
  // right after the answer is not lost. Empty, null or any error: none.
  QCoro::Task<std::optional<QString>> takeLaunchUrl() override;

 private:
  std::shared_ptr<DesktopBridge> m_bridge;
};

}  // namespace vantor
