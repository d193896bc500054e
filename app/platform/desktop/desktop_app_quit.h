#pragma once

#include <QCoro/QCoroTask>

#include <memory>

#include "platform/desktop/desktop_bridge.h"

namespace vantor {

// Asks the host to end the program (the update hand-off uses it). The host
// answers before it runs its quit sequence. Event-loop thread only.
class DesktopAppQuit final {
 public:
  explicit DesktopAppQuit(std::shared_ptr<DesktopBridge> bridge);

  // True when the host took the request; any error or a missing answer: false.
  QCoro::Task<bool> request();

 private:
  std::shared_ptr<DesktopBridge> m_bridge;
};

}  // namespace vantor
