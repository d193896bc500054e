#pragma once

#include "core/contracts/upgrade_engine_link.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// The engine as the update center sees it: a settable connection flag and a
// scripted reconnect that counts its calls.
class FakeUpgradeEngineLink final : public UpgradeEngineLink {
 public:
  bool connected = false;
  ScriptedCall<void> reconnectCall;

  bool isConnected() const override { return connected; }
  QCoro::Task<void> reconnectAfterUpgrade() override { return reconnectCall.answer(); }
};

}  // namespace vantor::test
