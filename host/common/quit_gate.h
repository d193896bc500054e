#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace vantor::host {

// The process's quitting flag and the gate lock. Quick mode holds the gate
// while it writes the system proxy; a session end takes it, so it waits for
// such a write to finish, and from then on the flag keeps new writes out.
class QuitGate final {
 public:
  using RestoreAction = std::function<void()>;

  // The one gate of the process, made on first use.
  static QuitGate& Instance();

  // What a session end runs under the gate (the crash-time proxy replay).
  void SetRestoreAction(RestoreAction action);
  // Sets the flag, waits for the gate, runs the restore action; a call while
  // the flag is already up runs nothing.
  void OnSessionEnd();
  // The session went on (a cancelled logout): lowers the flag under the gate
  // so quick mode may write the proxy again.
  void OnSessionEndCancelled();
  // Any thread, lock-free.
  bool IsQuitting() const { return m_quitting.load(std::memory_order_acquire); }
  // Taken while the system proxy is committed or re-asserted.
  std::mutex& GateMutex() { return m_gate; }

 private:
  std::atomic<bool> m_quitting{false};
  std::mutex m_gate;
  RestoreAction m_restore;
};

}  // namespace vantor::host
