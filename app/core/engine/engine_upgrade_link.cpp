/*
 * Answers both calls from the engine itself: the phase is read afresh each time, the reconnect
 * task is handed on unchanged.
 */
#include "core/engine/engine_upgrade_link.h"

#include "core/engine/vantor_engine.h"

namespace vantor {

bool EngineUpgradeLink::isConnected() const {
  const DisplayPhase phase = m_engine.state().phase;
  return phase == DisplayPhase::connected || phase == DisplayPhase::connecting;
}

QCoro::Task<void> EngineUpgradeLink::reconnectAfterUpgrade() { return m_engine.reconnectAfterUpgrade(); }

}  // namespace vantor
