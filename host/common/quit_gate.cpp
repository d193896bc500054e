/*
 * Turns a session end into a single run of the restore action under the gate lock.
 */
#include "host/common/quit_gate.h"

namespace vantor::host {

QuitGate& QuitGate::Instance() {
  static QuitGate gate;
  return gate;
}

void QuitGate::SetRestoreAction(RestoreAction action) {
  std::lock_guard lock(m_gate);
  m_restore = std::move(action);
}

void QuitGate::OnSessionEnd() {
  // Raised before the lock, so a writer still holding the gate can already see it.
  const bool first = !m_quitting.exchange(true, std::memory_order_acq_rel);
  std::lock_guard lock(m_gate);
  if (first && m_restore) m_restore();
}

void QuitGate::OnSessionEndCancelled() {
  std::lock_guard lock(m_gate);
  m_quitting.store(false, std::memory_order_release);
}

}  // namespace vantor::host
