/*
 * Turns facts collected by the callers into verdicts and their JSON replies. A helper inspection
 * goes through HelperProbe, which settles the missing transport and the failed identity check
 * itself and leaves the rest to the helper's decision rules. Quick mode facts go through
 * QuickPreflight, which keeps "not known" apart from "no" by means of separate known flags. Both
 * results carry detail text, so a reply shows what its verdict was based on.
 */
#include "host/channel/probe_methods.h"

#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"
#include "host/bridge/pipe_client.h"
#include "host/sysproxy/fast_mode_ports.h"

namespace vantor::host {

namespace {

std::string_view verdictWord(HelperProbeVerdictKind verdict) {
  switch (verdict) {
    case HelperProbeVerdictKind::Ready: return bridge::vpn::kVerdictReady;
    case HelperProbeVerdictKind::NotInstalled: return bridge::vpn::kVerdictNotInstalled;
    case HelperProbeVerdictKind::Stopped: return bridge::vpn::kVerdictStopped;
    case HelperProbeVerdictKind::HelperTooOld: return bridge::vpn::kVerdictHelperTooOld;
    case HelperProbeVerdictKind::AppTooOld: return bridge::vpn::kVerdictAppTooOld;
    case HelperProbeVerdictKind::Unverified: return bridge::vpn::kVerdictUnverified;
    // Covers NoAnswer and any value without a case of its own, so an unlisted verdict never reads
    // as ready.
    default: return bridge::vpn::kVerdictNoAnswer;
  }
}

}  // namespace

// `decided` turns true only when DecideProbe has run. On the two early returns `decision` still
// holds its initial value and must not be read as a verdict.
HelperProbeVerdict HelperProbe(const HelperInspection& inspection) {
  using V = HelperProbeVerdictKind;
  HelperProbeVerdict out;
  if (!inspection.inspected) {
    out.verdict = V::NoAnswer;
    out.code = "channel_not_wired";
    out.detail = "管道客户端没接线(这是我们自己的 bug),没法体检后台小助手";
    return out;
  }
  // Done before the identity branch because that branch describes the service in its detail text,
  // and DecideProbe needs the same facts later.
  helper::ToServiceFacts(inspection.serviceQuery, &out.facts.service);
  if (inspection.roundTripKind == 3) {
    // Only a definite mismatch becomes Unverified and carries the classified code name. An
    // identity that could not be looked up becomes NoAnswer with "identity_query_failed", so an
    // unclear result does not accuse the program on the other end.
    const bool definite = helper::IsUntrustedIdentity(inspection.identitySubCode);
    const std::string name =
        helper::ClassifyOutcome(3, helper::ReplySummary{}, inspection.connectSubKind, inspection.identitySubCode)
            .codeName;
    out.verdict = definite ? V::Unverified : V::NoAnswer;
    out.code = definite ? name : std::string("identity_query_failed");
    out.detail = "体检了一次后台小助手:通信入口在,但身份核对没过(" + name +
                 (definite ? ",确认不是我们的服务" : ",查不清,不等于冒名") + ");" +
                 helper::DescribeService(out.facts.service);
    return out;
  }
  helper::VersionCallResult version;
  version.replied = inspection.versionReplied;
  version.decoded = inspection.versionDecoded;
  version.reply = inspection.versionReply;
  helper::ToPipeFacts(version, &out.facts.pipe);
  out.facts.attempt = 0;
  out.decision = helper::DecideProbe(out.facts);
  out.decided = true;
  // Ready leaves `code` empty; the other branches set one. An action without a case here counts as
  // NoAnswer with "helper_timeout".
  switch (out.decision.action) {
    case helper::ProbeAction::Use: out.verdict = V::Ready; break;
    case helper::ProbeAction::Install:
      out.verdict = V::NotInstalled;
      out.code = "helper_not_installed";
      break;
    case helper::ProbeAction::StartService:
      out.verdict = V::Stopped;
      out.code = "helper_service_stopped";
      break;
    case helper::ProbeAction::Upgrade:
      out.verdict = V::HelperTooOld;
      out.code = "helper_too_old";
      break;
    case helper::ProbeAction::UpdateApp:
      out.verdict = V::AppTooOld;
      out.code = "app_too_old";
      break;
    case helper::ProbeAction::Manual:
      out.verdict = V::NoAnswer;
      out.code = "helper_manual_fix";
      break;
    default:
      out.verdict = V::NoAnswer;
      out.code = "helper_timeout";
      break;
  }
  out.detail = "体检了一次后台小助手(只读,不动它):" + helper::DescribeProbe(out.facts, out.decision);
  return out;
}

std::string HelperProbeJson(const HelperProbeVerdict& verdict) {
  return bridge::vpn::EncodeHelperProbe({std::string(verdictWord(verdict.verdict)), verdict.code, verdict.detail});
}

// Server and PAC text are taken only when their presence flags are set, so an empty string in the
// view means "not set". `ownPorts` is left for QuickPreflight to fill.
netprobe::SystemProxyView SystemProxyViewFromSnapshot(const sysproxy::ProxySnapshot& snapshot) {
  netprobe::SystemProxyView view;
  view.enabled = snapshot.Enabled();
  view.server = snapshot.hasServer ? snapshot.server : std::string();
  view.pac = snapshot.hasPac ? snapshot.pac : std::string();
  return view;
}

QuickPreflightResult QuickPreflight(const QuickPreflightFacts& facts) {
  QuickPreflightResult out;
  out.policy = std::string(sysproxy::ProxyPolicyName(sysproxy::ProxyPolicyProbe::Classify(facts.policy)));
  out.detail.push_back("policy=" + out.policy +
                       " per_user=" + (facts.policy.hasPerUser ? std::to_string(facts.policy.perUser) : "absent") +
                       " restrict=" + (facts.policy.hasLock ? std::to_string(facts.policy.lock) : "absent"));
  // `free` is matched to `ports` by index, so the sizes must agree before either is used. A
  // mismatch or an empty list leaves `portsKnown` false.
  if (facts.ports.empty() || facts.free.size() != facts.ports.size()) {
    out.detail.emplace_back("ports=unknown(probe list mismatch)");
  } else {
    out.portsKnown = true;
    // A negative index is read as "no port is free". With ports 7001 and 7002, of which only the
    // second is free, the line built below is "ports=7001:busy,7002:free".
    out.portsExhausted = sysproxy::FastModePorts::FirstFree(facts.ports, facts.free) < 0;
    std::string line = "ports=";
    for (std::size_t i = 0; i < facts.ports.size(); ++i) {
      if (i > 0) line += ',';
      line += std::to_string(facts.ports[i]) + (facts.free[i] ? ":free" : ":busy");
    }
    out.detail.push_back(std::move(line));
  }
  if (facts.sysproxyReadable) {
    // The facts are const, so `ownPorts` is set on a copy, and this has to happen before the view
    // is asked about a foreign proxy.
    netprobe::SystemProxyView view = facts.view;
    view.ownPorts = sysproxy::FastModePorts::Candidates();
    out.sysproxyKnown = true;
    out.foreignSystemProxy = view.PointsAtForeignLocalProxy();
    const auto bit = [](bool b) { return b ? "1" : "0"; };
    // Server and PAC appear only as set or not set, which keeps their actual text out of the
    // detail.
    out.detail.push_back(std::string("sysproxy enabled=") + bit(view.enabled) + " server_set=" + bit(!view.server.empty()) +
                         " pac_set=" + bit(!view.pac.empty()) + " foreign=" + bit(out.foreignSystemProxy));
  } else {
    out.detail.emplace_back("sysproxy=unreadable");
  }
  return out;
}

std::string QuickPreflightJson(const QuickPreflightResult& result) {
  bridge::vpn::QuickPreflightReply reply;
  reply.policy = result.policy;
  // Assigned only when the matching known flag is set; otherwise the reply keeps its own default
  // instead of taking over a value that was never measured.
  if (result.portsKnown) reply.portsExhausted = result.portsExhausted;
  if (result.sysproxyKnown) reply.foreignSystemProxy = result.foreignSystemProxy;
  reply.detail = result.detail;
  return bridge::vpn::EncodeQuickPreflight(reply);
}

}  // namespace vantor::host
