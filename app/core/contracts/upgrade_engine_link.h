#pragma once

#include <QCoro/QCoroTask>

namespace vantor {

// What the update center needs of the connection engine around an upgrade.
// Event-loop thread only.
class UpgradeEngineLink {
 public:
  virtual ~UpgradeEngineLink() = default;
  // True while the displayed phase is connected or connecting.
  virtual bool isConnected() const = 0;
  // Connects again after the new build started, when a connection target exists.
  virtual QCoro::Task<void> reconnectAfterUpgrade() = 0;
};

}  // namespace vantor
