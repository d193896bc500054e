/*
 * Checks UpdateStateHolder, which passes commands on to an update center and mirrors the state
 * that the center publishes. A fake center records the calls and lets a test publish states.
 * Published states arrive through posted work, so the tests drain the event loop before they look
 * at the holder.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "state/update_state_holder.h"
#include "support/event_loop.h"
#include "support/fakes/fake_update_center.h"
#include "support/qt_printers.h"

namespace vantor {
namespace {

using test::FakeUpdateCenter;

TEST(UpdateStateHolderTest, CommandsReachTheCenter) {
  FakeUpdateCenter center;
  UpdateStateHolder holder(&center);
  holder.checkForUpdates();
  holder.startUpdate();
  holder.ignoreUpdate();
  holder.postponeUpdate();
  holder.backgroundUpdateDownload();
  holder.confirmMeteredUpdateDownload();
  holder.cancelMeteredUpdateDownload();
  holder.requestUpdateInstallPermission();
  holder.updatePromptShown();
  holder.clearUpdateCheckResult();
  holder.setInstallerTexts(InstallerTexts{QStringLiteral("ja"), {}});
  // The whole list is compared, so a missing, doubled or reordered call fails. The plain check has
  // to arrive as a manual one.
  EXPECT_EQ(center.calls, (QStringList{"checkNow:manual", "startUpdate", "ignore", "postpone", "backgroundDownload",
                                       "confirmMeteredDownload", "cancelMeteredDownload", "requestInstallPermission",
                                       "promptShown", "clearManualResult", "setInstallerTexts"}));
  ASSERT_EQ(center.installerTexts.size(), 1);
  EXPECT_EQ(center.installerTexts.front().language, QStringLiteral("ja"));
}

TEST(UpdateStateHolderTest, StartsFromTheCenterAndSignalsOnlyNewStates) {
  FakeUpdateCenter center;
  UpdateState available;
  available.phase = UpdatePhase::available;
  // Published before the holder exists, so the holder has to read the center's current state when
  // it is built.
  center.publish(available);
  test::drainPostedWork();

  UpdateStateHolder holder(&center);
  EXPECT_EQ(holder.phaseName(), QStringLiteral("available"));
  QSignalSpy changed(&holder, &UpdateStateHolder::changed);
  // An equal state is published again; the holder compares values and stays silent.
  center.publish(available);
  test::drainPostedWork();
  EXPECT_EQ(changed.count(), 0);

  UpdateState checking = available;
  checking.checking = true;
  center.publish(checking);
  test::drainPostedWork();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(holder.checking());
}

// The center is optional. With a null pointer the commands must return without touching it, and
// the value stays the default one.
TEST(UpdateStateHolderTest, WithoutACenterItStaysIdleAndCommandsDoNothing) {
  UpdateStateHolder holder(nullptr);
  QSignalSpy changed(&holder, &UpdateStateHolder::changed);
  holder.checkForUpdates();
  holder.startUpdate();
  holder.requestUpdateInstallPermission();
  holder.setInstallerTexts(InstallerTexts{});
  test::drainPostedWork();
  EXPECT_EQ(holder.value(), UpdateState{});
  EXPECT_EQ(holder.phaseName(), QStringLiteral("idle"));
  EXPECT_EQ(changed.count(), 0);
}

}  // namespace
}  // namespace vantor
