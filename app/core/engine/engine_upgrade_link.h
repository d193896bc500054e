#pragma once

#include "core/contracts/upgrade_engine_link.h"

namespace vantor {

class VantorEngine;

// The engine as the update center needs it around an upgrade. The engine
// must outlive the link.
class EngineUpgradeLink final : public UpgradeEngineLink {
 public:
  explicit EngineUpgradeLink(VantorEngine& engine) : m_engine(engine) {}
  // The displayed phase is connected or connecting.
  bool isConnected() const override;
  QCoro::Task<void> reconnectAfterUpgrade() override;

 private:
  VantorEngine& m_engine;
};

}  // namespace vantor
