/*
 * Chooses the proxy row of a connection check: a busy row while the tunnel changes state, a row
 * from access results while connected, and otherwise a row from the platform's preflight facts.
 * The preflight path collects failures, warnings and a fallback, and then shows only the first
 * entry of the strongest group that has one. The order in which rules add entries is therefore
 * their priority. The same fact can be a failure on one platform and a warning or fallback on
 * another.
 */
#include "core/runtime/connection_check_rules.h"

#include "core/runtime/default_user_facing_messages.h"

namespace vantor {

namespace {

QStringList namedPrograms(const QStringList& names) {
  QStringList out;
  for (const QString& name : names) {
    // Blank names are dropped, while the others keep their original spacing, since trimming is
    // only part of the test.
    if (!name.trimmed().isEmpty()) out << name;
  }
  return out;
}

std::optional<QString> firstNamedProgram(const QStringList& names) {
  const QStringList named = namedPrograms(names);
  return named.isEmpty() ? std::nullopt : std::optional<QString>(named.first());
}

// The rows a preflight gathers, in the order the rules add them.
struct PreflightFindings {
  // Only the first entry is shown, so a rule that runs earlier hides later ones in the same list.
  QList<CheckRow> failures;
  QList<CheckRow> warnings;
  // Shown only when there is no failure, no warning and no last failure worth repeating; a later
  // assignment replaces an earlier one.
  std::optional<CheckRow> fallback;
};

// Serves the Windows tunnel method and the fake platform. The macOS branch of preflightRow reads
// the verdict itself, because a missing or old helper does not block connecting there.
void applyHelperRule(const TunnelPreflight& p, PreflightFindings& out) {
  if (!p.helperVerdict) return;
  // Stays empty without a helper code; only the unverified and no-answer rows below use it.
  const std::optional<QString> keyAdvice =
      p.helperCode ? ConnectionCheckRules::windowsText(*p.helperCode) : std::nullopt;
  switch (*p.helperVerdict) {
    case HelperVerdict::notInstalled:
      out.failures << ConnectionCheckRules::row(QStringLiteral("pre.helperMissing"));
      break;
    case HelperVerdict::stopped:
      out.failures << ConnectionCheckRules::row(QStringLiteral("pre.helperStopped"));
      break;
    case HelperVerdict::helperTooOld:
      out.failures << ConnectionCheckRules::row(QStringLiteral("pre.helperOld"));
      break;
    case HelperVerdict::appTooOld:
      out.failures << ConnectionCheckRules::row(QStringLiteral("pre.appOld"));
      break;
    case HelperVerdict::unverified:
      out.failures << ConnectionCheckRules::row(QStringLiteral("pre.helperUnverified"), {}, keyAdvice);
      break;
    // A warning rather than a failure, so a blocking problem found by another rule is shown before
    // it.
    case HelperVerdict::noAnswer:
      out.warnings << ConnectionCheckRules::row(QStringLiteral("pre.helperNoAnswer"), {}, keyAdvice);
      break;
    // Other verdicts add nothing here; quarantined and installFailed are handled in the macOS
    // branch.
    default:
      break;
  }
}

void applyConflictRule(const TunnelPreflight& p, bool macosForm, PreflightFindings& out) {
  // Named programs win over the bare foreign-proxy flag, which is read only when no usable name is
  // left.
  const QStringList programs = namedPrograms(p.conflictingApps);
  if (!programs.isEmpty()) {
    // For the names "", "A" and "B" the row says "A 等"; the macOS advice names only "A".
    const QString name = programs.size() == 1 ? programs.first() : programs.first() + QStringLiteral(" 等");
    const std::optional<QString> advice =
        macosForm ? std::optional<QString>(QStringLiteral("电脑上开着 ") + programs.first() +
                                           QStringLiteral("，两个代理软件会互相抢网络：先退出它再连接。"))
                  : std::nullopt;
    out.warnings << ConnectionCheckRules::row(QStringLiteral("pre.conflict"), {{QStringLiteral("name"), name}}, advice);
  } else if (p.foreignSystemProxy == true) {
    out.warnings << ConnectionCheckRules::row(QStringLiteral("pre.foreignProxy"));
  }
}

}  // namespace

CheckRow ConnectionCheckRules::proxyBusyRow(CheckPhase phase) {
  if (phase == CheckPhase::disconnecting) {
    return row(QStringLiteral("proxy.busy"), {}, std::nullopt, QStringLiteral("正在断开…"));
  }
  return row(QStringLiteral("proxy.busy"));
}

CheckRow ConnectionCheckRules::proxyConnectedRow(const QStringList& conflictingApps, AccessOutcome domestic,
                                                 const std::optional<QString>& localAdvice, AccessOutcome overseas,
                                                 std::optional<bool> localNetworkPassed, bool systemProxyTakenOver) {
  // Checked before the access results, so a taken-over system proxy is reported even when both
  // sites were reached.
  if (systemProxyTakenOver) {
    const std::optional<QString> program = firstNamedProgram(conflictingApps);
    if (!program) {
      return row(QStringLiteral("proxy.sysproxyStolen"), {},
                 QStringLiteral("系统代理被别的软件改掉了：退出其他代理软件后断开重连。"));
    }
    return row(QStringLiteral("proxy.sysproxyStolen"), {{QStringLiteral("name"), *program}});
  }
  const bool overseasOk = overseas == AccessOutcome::ok;
  const bool domesticOk = domestic == AccessOutcome::ok;
  if (overseasOk && domesticOk) return row(QStringLiteral("proxy.ok"));
  if (domesticOk) return row(QStringLiteral("proxy.overseasDown"));
  if (overseasOk) return row(QStringLiteral("proxy.domesticDown"));
  // Needs both sides to time out; one timeout beside another kind of failure ends as proxy.down.
  if (overseas == AccessOutcome::timedOut && domestic == AccessOutcome::timedOut) return row(QStringLiteral("proxy.timeout"));
  // The local advice is used only when the network check is known to have failed; an unknown
  // result compares unequal to false.
  if (localNetworkPassed == false && localAdvice) return row(QStringLiteral("proxy.down"), {}, localAdvice);
  return row(QStringLiteral("proxy.down"));
}

CheckRow ConnectionCheckRules::preflightRow(const TunnelPreflight& p, std::optional<FailureCode> lastFailure,
                                            const std::optional<QString>& lastFailureText, TunnelMethod method,
                                            PlatformKind kind) {
  PreflightFindings found;
  const bool foreignTunnel = p.hasForeignTunnel == true;
  const std::optional<QString> tunnelProgram = firstNamedProgram(p.foreignTunnelApps);
  switch (kind) {
    case PlatformKind::android:
    case PlatformKind::fake:
      // An earlier refusal stops counting once consent is granted. The same exception is repeated
      // below, where the last failure's text is shown.
      if (lastFailure == FailureCode::vpnPermissionDenied && p.consent != VpnConsent::granted) {
        found.failures << row(QStringLiteral("pre.vpnDenied"));
      }
      if (foreignTunnel) found.warnings << row(QStringLiteral("pre.otherVpn"));
      if (lastFailure == FailureCode::vpnRevoked) found.warnings << row(QStringLiteral("pre.revoked"));
      if (p.consent == VpnConsent::notYet) found.fallback = row(QStringLiteral("pre.firstConsent"));
      if (kind == PlatformKind::fake) applyHelperRule(p, found);
      break;
    case PlatformKind::windows:
      if (method == TunnelMethod::quick) {
        if (p.coreMissing == true) found.failures << row(QStringLiteral("pre.coreMissing"));
        if (p.quickPolicy && *p.quickPolicy != u"policy_ok") {
          found.failures << row(QStringLiteral("pre.policyLocked"), {}, windowsText(*p.quickPolicy));
        }
        if (p.portsExhausted == true) found.failures << row(QStringLiteral("pre.noPort"));
        // Only a warning for the quick method; the tunnel method below treats another tunnel as a
        // failure.
        if (foreignTunnel) {
          found.warnings << row(QStringLiteral("pre.otherTunnelQuick"), {},
                                tunnelProgram ? std::optional<QString>(windowsOtherVpnQuick(*tunnelProgram)) : std::nullopt);
        }
        applyConflictRule(p, false, found);
      } else {
        // Runs first, so a helper failure is shown in preference to the foreign tunnel failure
        // added next.
        applyHelperRule(p, found);
        if (foreignTunnel) found.failures << row(QStringLiteral("pre.otherTunnel"), {}, windowsOtherVpnTunnel(tunnelProgram));
        if (p.deadSystemProxy == true) found.warnings << row(QStringLiteral("pre.deadProxy"));
        applyConflictRule(p, false, found);
        if (p.forwarding == true) found.warnings << row(QStringLiteral("pre.forwarding"));
      }
      break;
    case PlatformKind::macos:
      if (p.helperVerdict == HelperVerdict::quarantined) found.failures << row(QStringLiteral("pre.quarantined"));
      if (p.helperVerdict == HelperVerdict::installFailed) {
        const bool hasMessage = p.helperDetail && !p.helperDetail->isEmpty();
        found.failures << row(QStringLiteral("pre.installFailed"), {}, hasMessage ? p.helperDetail : std::nullopt);
      }
      if (p.helperVerdict == HelperVerdict::noAnswer) {
        found.warnings << row(QStringLiteral("pre.helperNoAnswer"), {},
                              DefaultUserFacingMessages::defaultMessage(FailureCode::helperNoAnswer));
      }
      // A missing helper leaves the row at its fallback level here, whereas applyHelperRule would
      // make it a failure.
      if (p.helperVerdict == HelperVerdict::notInstalled) found.fallback = row(QStringLiteral("pre.helperInstall"));
      if (p.helperVerdict == HelperVerdict::helperTooOld) {
        found.fallback = row(QStringLiteral("pre.helperInstall"), {}, std::nullopt, QStringLiteral("可以连接 · 会先升级连接服务"));
      }
      applyConflictRule(p, true, found);
      // Added only when neither the helper nor a conflicting program has already produced a
      // warning.
      if (found.warnings.isEmpty() && foreignTunnel) {
        found.warnings << row(QStringLiteral("pre.otherVpn"), {},
                              QStringLiteral("电脑上开着别的 VPN，连接岫珀时会互相抢网络；如果连不上，先在那个软件里断开它。"));
      }
      break;
  }
  // Failures beat warnings, and both beat the text of the last failure, since they describe the
  // present state.
  if (!found.failures.isEmpty()) return found.failures.first();
  if (!found.warnings.isEmpty()) return found.warnings.first();
  // The last failure is repeated only if it belongs to the proxy row and has text; failures of
  // other slots are left to those rows.
  if (lastFailure && failureSlot(*lastFailure) == CheckSlot::proxy && lastFailureText && !lastFailureText->isEmpty() &&
      !(*lastFailure == FailureCode::vpnPermissionDenied && p.consent == VpnConsent::granted)) {
    return row(QStringLiteral("pre.lastFailure"), {}, lastFailureText);
  }
  if (found.fallback) return *found.fallback;
  return row(QStringLiteral("pre.ready"));
}

}  // namespace vantor
