/*
 * Sorts a tunnel drop by the failure reported with it and derives what follows. classify picks the
 * kind, and the reconnect, notice and hint answers are read from that kind alone. Once
 * reconnecting has begun, continuesAutoReconnectAfter judges each failed attempt by its code
 * instead.
 */
#include "core/runtime/drop_verdict.h"

#include <algorithm>

namespace vantor {

DropVerdict DropVerdict::classify(const VantorFailure* failure) {
  if (!failure) return {DropKind::intentional};
  switch (failure->code()) {
    case FailureCode::cancelled:
      return {DropKind::intentional};
    case FailureCode::vpnRevoked:
      return {DropKind::revoked};
    case FailureCode::autoReconnectSuspended:
      return {DropKind::suspendedByPlatform};
    case FailureCode::kernelFatal:
    case FailureCode::kernelFatalInBackground:
      return {DropKind::kernelFatal};
    case FailureCode::helperExitedUnexpectedly:
    case FailureCode::coreCrashed:
      return {DropKind::helperExited};
    case FailureCode::coreKilled:
      return {DropKind::killedByOther};
    // A code not named above counts as a plain drop, so a newly added one reconnects and notifies
    // until it gets its own case.
    default:
      return {DropKind::dropped};
  }
}

bool DropVerdict::reconnects() const {
  return kind == DropKind::kernelFatal || kind == DropKind::helperExited || kind == DropKind::dropped;
}

// A kernel ended by another program is reported but not restarted.
bool DropVerdict::notifies() const { return reconnects() || kind == DropKind::killedByOther; }

std::optional<DropKindHint> DropVerdict::incidentHint() const {
  switch (kind) {
    case DropKind::kernelFatal:
      return DropKindHint::kernelFatal;
    case DropKind::helperExited:
    // Shares the helper's hint; the kinds with a hint must stay the same as those that notify.
    case DropKind::killedByOther:
      return DropKindHint::helperExited;
    case DropKind::dropped:
      return DropKindHint::dropped;
    default:
      return std::nullopt;
  }
}

bool continuesAutoReconnectAfter(const VantorFailure& failure) {
  // Holds the codes that classify maps to a kind without reconnect, and more: planExpired as a
  // drop still starts a reconnect, but as the result of an attempt it ends the series. Codes not
  // listed, such as connectTimeout, allow another try.
  static constexpr std::array kFinal{
      FailureCode::noConnectionTarget,   FailureCode::emptyOutbounds,
      FailureCode::malformedOutbounds,   FailureCode::selectedNodeNotFound,
      FailureCode::planExpired,          FailureCode::planExhausted,
      FailureCode::vpnPermissionDenied,  FailureCode::vpnRevoked,
      FailureCode::vpnServiceStartFailed, FailureCode::tunnelConfigEmpty,
      FailureCode::vpnEstablishRefused,  FailureCode::vpnPermissionMissing,
      FailureCode::vpnPrepareNeeded,     FailureCode::helperNotInstalled,
      FailureCode::helperInstallCancelled, FailureCode::helperUnverified,
      FailureCode::coreMissing,          FailureCode::autoReconnectSuspended,
      FailureCode::otherVpnActive,       FailureCode::tunAddressConflict,
      FailureCode::coreRefused,          FailureCode::coreKilled,
      FailureCode::cancelled,
  };
  return std::find(kFinal.begin(), kFinal.end(), failure.code()) == kFinal.end();
}

}  // namespace vantor
