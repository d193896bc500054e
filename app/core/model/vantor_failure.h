#pragma once

#include <QString>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// The closed set of failure kinds the core reports; the order is the ordinal.
enum class FailureCode {
  invalidSubscriptionUrl,  // 0
  duplicateSubscription,  // 1
  subscriptionNameRequired,  // 2
  subscriptionRemoved,  // 3
  invalidRuleDomain,  // 4
  duplicateRule,  // 5
  ruleRemoved,  // 6
  fetchBadUrl,  // 7
  fetchHttpStatus,  // 8
  fetchEmpty,  // 9
  fetchOffline,  // 10
  fetchTimedOut,  // 11
  fetchCannotFindHost,  // 12
  fetchInsecureHttp,  // 13
  fetchBlockedByFirewall,  // 14
  fetchTooLarge,  // 15
  fetchTransport,  // 16
  unknownSubscriptionFormat,  // 17
  noNodes,  // 18
  kernelParseFailed,  // 19
  kernelOutputCorrupt,  // 20
  kernelOutputShape,  // 21
  kernelPanic,  // 22
  emptyOutbounds,  // 23
  malformedOutbounds,  // 24
  selectedNodeNotFound,  // 25
  noConnectionTarget,  // 26
  noNetwork,  // 27
  tunnelStartFailed,  // 28
  kernelFatal,  // 29
  kernelFatalInBackground,  // 30
  planExpired,  // 31
  planExhausted,  // 32
  nodeNotInSubscription,  // 33
  switchNodeFailed,  // 34
  setModeFailed,  // 35
  rulesNotApplied,  // 36
  autoReconnectSuspended,  // 37
  tunnelDroppedBySystem,  // 38
  vpnPermissionDenied,  // 39
  vpnPrepareInProgress,  // 40
  vpnPrepareFailed,  // 41
  vpnServiceStartFailed,  // 42
  vpnRevoked,  // 43
  helperNotInstalled,  // 44
  helperInstallCancelled,  // 45
  helperNoAnswer,  // 46
  helperUnverified,  // 47
  helperServiceStopped,  // 48
  helperExitedUnexpectedly,  // 49
  coreMissing,  // 50
  localPortInUse,  // 51
  proxyPolicyLocked,  // 52
  qrSingleNode,  // 53
  qrNotSubscription,  // 54
  deepLinkUnrecognized,  // 55
  deepLinkMissingParameter,  // 56
  deepLinkBadUrl,  // 57
  cancelled,  // 58
  platformCallFailed,  // 59
  unknown,  // 60
  connectTimeout,  // 61
  otherVpnActive,  // 62
  coreKilled,  // 63
  tunCreateStuck,  // 64
  coreCrashed,  // 65
  tunAddressConflict,  // 66
  coreRefused,  // 67
  tunnelConfigEmpty,  // 68
  vpnEstablishRefused,  // 69
  vpnPermissionMissing,  // 70
  vpnPrepareNeeded,  // 71
};

template <>
struct EnumNames<FailureCode> {
  static constexpr std::string_view type = "FailureCode";
  static constexpr std::array<std::string_view, 72> names{
      "invalidSubscriptionUrl",
      "duplicateSubscription",
      "subscriptionNameRequired",
      "subscriptionRemoved",
      "invalidRuleDomain",
      "duplicateRule",
      "ruleRemoved",
      "fetchBadUrl",
      "fetchHttpStatus",
      "fetchEmpty",
      "fetchOffline",
      "fetchTimedOut",
      "fetchCannotFindHost",
      "fetchInsecureHttp",
      "fetchBlockedByFirewall",
      "fetchTooLarge",
      "fetchTransport",
      "unknownSubscriptionFormat",
      "noNodes",
      "kernelParseFailed",
      "kernelOutputCorrupt",
      "kernelOutputShape",
      "kernelPanic",
      "emptyOutbounds",
      "malformedOutbounds",
      "selectedNodeNotFound",
      "noConnectionTarget",
      "noNetwork",
      "tunnelStartFailed",
      "kernelFatal",
      "kernelFatalInBackground",
      "planExpired",
      "planExhausted",
      "nodeNotInSubscription",
      "switchNodeFailed",
      "setModeFailed",
      "rulesNotApplied",
      "autoReconnectSuspended",
      "tunnelDroppedBySystem",
      "vpnPermissionDenied",
      "vpnPrepareInProgress",
      "vpnPrepareFailed",
      "vpnServiceStartFailed",
      "vpnRevoked",
      "helperNotInstalled",
      "helperInstallCancelled",
      "helperNoAnswer",
      "helperUnverified",
      "helperServiceStopped",
      "helperExitedUnexpectedly",
      "coreMissing",
      "localPortInUse",
      "proxyPolicyLocked",
      "qrSingleNode",
      "qrNotSubscription",
      "deepLinkUnrecognized",
      "deepLinkMissingParameter",
      "deepLinkBadUrl",
      "cancelled",
      "platformCallFailed",
      "unknown",
      "connectTimeout",
      "otherVpnActive",
      "coreKilled",
      "tunCreateStuck",
      "coreCrashed",
      "tunAddressConflict",
      "coreRefused",
      "tunnelConfigEmpty",
      "vpnEstablishRefused",
      "vpnPermissionMissing",
      "vpnPrepareNeeded"};
};

class VantorFailure;
// A failure kept in a record (a snapshot, a status report). Records compare
// it by identity: a new failure with equal fields counts as a change.
using FailurePtr = std::shared_ptr<const VantorFailure>;

// The one failure record of the core: a code, the user text (Simplified
// Chinese; may be empty, the code's default text then stands for it) and an
// optional technical detail that is never shown as the user text. Thrown out
// of tasks; subclasses keep their type through clone() and raise().
class VantorFailure : public std::exception {
 public:
  VantorFailure(FailureCode code, QString message, std::optional<QString> detail = std::nullopt);
  ~VantorFailure() override = default;

  FailureCode code() const { return m_code; }
  const QString& message() const { return m_message; }
  const std::optional<QString>& detail() const { return m_detail; }
  // The message, or the code's text form when the message is empty.
  const char* what() const noexcept override { return m_what.c_str(); }

  // The name of the failure's type, for log lines ("VantorFailure").
  virtual QString typeName() const { return QStringLiteral("VantorFailure"); }
  // A shared copy of the same dynamic type.
  virtual FailurePtr clone() const;
  // Throws a copy of the same dynamic type.
  [[noreturn]] virtual void raise() const;

 private:
  FailureCode m_code;
  QString m_message;
  std::optional<QString> m_detail;
  std::string m_what;
};

}  // namespace vantor
