/*
 * Checks the decisions made after a connection ends. One test runs a table of failure codes
 * through the classifier and compares the kind, the two yes/no answers and the incident hint. The
 * next walks the whole failure enum to see which codes stop further automatic attempts, and the
 * last fixes the retry timings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/runtime/auto_reconnect_policy.h"
#include "core/runtime/drop_verdict.h"

using namespace vantor;
using namespace std::chrono_literals;

namespace {

// The message stays empty, so what the classifier returns can depend on the code alone.
FailurePtr failure(FailureCode code) { return std::make_shared<VantorFailure>(code, QString()); }

}  // namespace

TEST(DropVerdict, ClassifiesTheReportedFailure) {
  struct Case {
    // Without a code the loop passes a null FailurePtr, which must classify like a cancelled
    // connection: intentional, no reconnect, no notice, no hint.
    std::optional<FailureCode> code;
    DropKind kind;
    bool reconnects;
    bool notifies;
    // The hint is compared apart from the kind because they can differ: coreKilled has the kind
    // killedByOther but the hint helperExited.
    std::optional<DropKindHint> hint;
  };
  const Case cases[] = {
      {std::nullopt, DropKind::intentional, false, false, std::nullopt},
      {FailureCode::cancelled, DropKind::intentional, false, false, std::nullopt},
      {FailureCode::vpnRevoked, DropKind::revoked, false, false, std::nullopt},
      {FailureCode::autoReconnectSuspended, DropKind::suspendedByPlatform, false, false, std::nullopt},
      {FailureCode::kernelFatal, DropKind::kernelFatal, true, true, DropKindHint::kernelFatal},
      {FailureCode::kernelFatalInBackground, DropKind::kernelFatal, true, true, DropKindHint::kernelFatal},
      {FailureCode::helperExitedUnexpectedly, DropKind::helperExited, true, true, DropKindHint::helperExited},
      {FailureCode::coreCrashed, DropKind::helperExited, true, true, DropKindHint::helperExited},
      {FailureCode::coreKilled, DropKind::killedByOther, false, true, DropKindHint::helperExited},
      {FailureCode::tunnelDroppedBySystem, DropKind::dropped, true, true, DropKindHint::dropped},
      {FailureCode::unknown, DropKind::dropped, true, true, DropKindHint::dropped},
  };
  for (const Case& c : cases) {
    const DropVerdict v = DropVerdict::classify(c.code ? failure(*c.code) : FailurePtr());
    SCOPED_TRACE(enumText(v.kind).toStdString());
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.reconnects(), c.reconnects);
    EXPECT_EQ(v.notifies(), c.notifies);
    EXPECT_EQ(v.incidentHint(), c.hint);
  }
  EXPECT_EQ(enumText(DropKind::suspendedByPlatform), QStringLiteral("DropKind.suspendedByPlatform"));
  // The order of the enumerators matters here too, so moving killedByOther behind dropped fails
  // the test.
  EXPECT_LT(DropKind::killedByOther, DropKind::dropped);
}

TEST(DropVerdict, OnlyFailuresAnotherTryCannotFixEndTheAutomaticAttempts) {
  // A code missing from this set is expected to allow another attempt, so a new enumerator that
  // should end the attempts has to be added here.
  const std::set<FailureCode> final{
      FailureCode::noConnectionTarget,    FailureCode::emptyOutbounds,       FailureCode::malformedOutbounds,
      FailureCode::selectedNodeNotFound,  FailureCode::planExpired,          FailureCode::planExhausted,
      FailureCode::vpnPermissionDenied,   FailureCode::vpnRevoked,           FailureCode::vpnServiceStartFailed,
      FailureCode::tunnelConfigEmpty,     FailureCode::vpnEstablishRefused,  FailureCode::vpnPermissionMissing,
      FailureCode::vpnPrepareNeeded,      FailureCode::helperNotInstalled,   FailureCode::helperInstallCancelled,
      FailureCode::helperUnverified,      FailureCode::coreMissing,          FailureCode::autoReconnectSuspended,
      FailureCode::otherVpnActive,        FailureCode::tunAddressConflict,   FailureCode::coreRefused,
      FailureCode::coreKilled,            FailureCode::cancelled};
  // Casting each index to a code relies on the enumerators running from 0 without gaps.
  for (std::size_t i = 0; i < enumCount<FailureCode>(); ++i) {
    const auto code = static_cast<FailureCode>(i);
    EXPECT_EQ(continuesAutoReconnectAfter(VantorFailure(code, QString())), !final.contains(code)) << enumText(code).toStdString();
  }
  EXPECT_TRUE(continuesAutoReconnectAfter(VantorFailure(FailureCode::tunnelStartFailed, QString())));
}

TEST(AutoReconnectPolicy, HoldsTheLoopConstants) {
  // Being constexpr, this also requires that the default policy can be built at compile time.
  constexpr AutoReconnectPolicy policy{};
  EXPECT_EQ(policy.attempts(), 3);
  EXPECT_EQ(policy.retryDelays[0], 5s);
  EXPECT_EQ(policy.retryDelays[1], 15s);
  EXPECT_EQ(policy.retryDelays[2], 45s);
  EXPECT_EQ(policy.stableAfter, 60s);
  EXPECT_EQ(policy.maxHeartbeatGap, 3s);
}
