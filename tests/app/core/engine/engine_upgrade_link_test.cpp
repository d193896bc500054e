/*
 * Checks that the link derives its connected flag from the phase the engine last published, and
 * that a reconnect request runs on the engine with its errors left intact for the caller.
 */
#include <gtest/gtest.h>

#include "core/engine/engine_upgrade_link.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

TEST(EngineUpgradeLinkTest, ConnectedWhileTheDisplayedPhaseIsConnectedOrConnecting) {
  FakeVantorEngine engine;
  EngineUpgradeLink link(engine);
  const std::pair<DisplayPhase, bool> table[] = {{DisplayPhase::disconnected, false},
                                                 {DisplayPhase::connecting, true},
                                                 {DisplayPhase::connected, true},
                                                 {DisplayPhase::failed, false}};
  for (const auto& [phase, connected] : table) {
    EngineState state;
    state.phase = phase;
    engine.publishState(state);
    EXPECT_EQ(link.isConnected(), connected) << static_cast<int>(phase);
  }
}

TEST(EngineUpgradeLinkTest, ReconnectGoesToTheEngineAndPassesItsFailureOn) {
  FakeVantorEngine engine;
  EngineUpgradeLink link(engine);
  runTask(link.reconnectAfterUpgrade());
  EXPECT_EQ(engine.script.reconnectAfterUpgrade.calls(), 1);
  // The call above succeeds with no scripted result. The failure queued here is taken by the
  // second call and must come out of the task as the same exception type.
  engine.script.reconnectAfterUpgrade.pushFailure(std::runtime_error("down"));
  EXPECT_THROW(runTask(link.reconnectAfterUpgrade()), std::runtime_error);
}

}  // namespace
