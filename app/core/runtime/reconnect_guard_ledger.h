#pragma once

#include <QList>
#include <QCoro/QCoroTask>

#include "core/model/reconnect_decision.h"
#include "core/model/time_point.h"
#include "core/runtime/default_reconnect_guard.h"
#include "core/storage/key_value_store.h"

namespace vantor {

// Remembers the recent automatic tunnel starts and a give-up in the
// preference store, so a tunnel that keeps dying is not restarted forever,
// across restarts too. Stored values are outside input: anything unreadable
// counts as no recent starts. Nothing here fails its caller. The store must
// outlive the ledger. Event-loop thread only.
class ReconnectGuardLedger final {
 public:
  // A JSON array of epoch milliseconds (UTC), ascending: the starts of the last 600 s.
  static constexpr const char* kAutoStartsKey = "vantor.reconnect.autoStartsMs";
  // true once the guard gave up; absent reads as false.
  static constexpr const char* kSuppressedKey = "vantor.reconnect.suppressed";

  explicit ReconnectGuardLedger(KeyValueStore& store, DefaultReconnectGuard guard = {});

  // The stored starts that lie in the guard's window at `now`, ascending.
  QList<TimePoint> autoStarts(TimePoint now) const;
  bool suppressed() const;
  // Asks the guard about an automatic start at `now`; an allowed start is
  // recorded, a give-up sets the suppressed flag.
  QCoro::Task<ReconnectDecision> admit(TimePoint now);
  // The user connected or disconnected by hand: forget starts and give-up.
  QCoro::Task<void> noteUserAction();

 private:
  KeyValueStore& m_store;
  DefaultReconnectGuard m_guard;
};

}  // namespace vantor
