/*
 * Carries out one channel method and turns its result into a CallOutcome. The pipe runner sends
 * the row's verb through the module's transport, while the local runner picks in-process work by
 * the row's shape. Both first collect a plain result, pass it to the matching shaper and convert
 * the envelope last, so wording and fallbacks stay out of this code. The module is the shared
 * state: it supplies the transport and services, and it keeps the warnings of the last successful
 * start.
 */
#include "host/channel/method_runners.h"

#include <limits>

#include "base/build/build_version.h"
#include "channels/bridge/vpn_replies.h"
#include "host/channel/channel_module.h"
#include "host/channel/diagnostics_bundle.h"
#include "host/channel/probe_methods.h"
#include "host/channel/vpn_method_table.h"
#include "host/bridge/helper_transport.h"
#include "host/netprobe/local_proxy_owner_scan.h"
#include "host/netprobe/network_environment_probe.h"
#include "host/netprobe/network_kind_probe.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/proxy_settings.h"

namespace vantor::host {

namespace {

// Absent services leave their facts untouched instead of failing the call. Without loopbackNet,
// for example, `free` stays empty while `ports` is filled, and QuickPreflight reads the differing
// sizes as "ports unknown", not as "all busy".
std::string quickPreflightText(const os::HostServices& services) {
  QuickPreflightFacts facts;
  if (services.registry) facts.policy = sysproxy::ProxyPolicyProbe::Read(*services.registry);
  facts.ports = sysproxy::FastModePorts::Candidates();
  if (services.loopbackNet) {
    for (const std::int32_t port : facts.ports) facts.free.push_back(sysproxy::FastModePorts::IsFree(*services.loopbackNet, port));
  }
  sysproxy::ProxySnapshot snapshot;
  if (services.registry && services.internetOptions &&
      sysproxy::ProxySnapshot::TryRead(*services.registry, *services.internetOptions, &snapshot)) {
    facts.sysproxyReadable = true;
    facts.view = SystemProxyViewFromSnapshot(snapshot);
  }
  return QuickPreflightJson(QuickPreflight(facts));
}

std::string conflictsText(const os::HostServices& services) {
  // The scan dereferences all five services, so one missing service ends the call with empty text.
  // LocalResultShaper replaces that with the encoding of an empty conflict value.
  if (!services.registry || !services.internetOptions || !services.processList || !services.selfInfo ||
      !services.knownFolders) {
    return {};
  }
  return bridge::vpn::EncodeNetworkConflicts({netprobe::LocalProxyOwnerScan::Run(sysproxy::FastModePorts::Candidates(), *services.registry,
                                                             *services.internetOptions, *services.processList,
                                                             *services.selfInfo, *services.knownFolders)});
}

}  // namespace

AppVersion AppVersionRecord() {
  const std::int64_t build = build::buildNumber();
  // The build number is 64-bit but the record holds 32 bits. A build above 2147483647 is reported
  // as 0, since the plain cast would turn it into an unrelated number.
  return AppVersionValue(build::versionName(),
                         build > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(build));
}

CallOutcome PipeMethodRunner(ChannelModule& module, const VpnMethodSpec& row, const std::string& config,
                             const std::string& argument) {
  HelperCallResult result;
  if (HelperTransport* transport = module.transport()) {
    result = transport->Call(std::string(row.helperVerb), config, argument, row.budgetMs);
  } else {
    // Both code and message are filled in because FailureText uses a supplied pair only when
    // neither half is empty. With one missing, a start would be reported as the generic
    // "helper_unreachable".
    const auto [code, message] = ChannelNotWiredFailure();
    result.kind = CallOutcomeKind::Unreachable;
    result.failureCode = code;
    result.failureMessage = message;
  }
  const ResultEnvelope envelope = PipeResultShaper(row, result);
  // A successful start sets this mark even when it has no warnings, so a start without warnings
  // clears those of the one before.
  if (envelope.keepStartWarnings) module.SetLastStartWarnings(envelope.startWarnings);
  return OutcomeFromEnvelope(envelope);
}

CallOutcome LocalMethodRunner(ChannelModule& module, const VpnMethodSpec& row, const std::string& config) {
  const os::HostServices& services = module.deps().services;
  const QuickModeHooks& quick = module.deps().quickMode;
  LocalResult local;
  // Only the abortStart reply looks at `handled`; other shapes are judged by their text or version
  // fields.
  local.handled = true;
  switch (row.shape) {
    case ResultShape::kAppVersion: {
      const AppVersion version = AppVersionRecord();
      local.versionName = version.name;
      local.build = version.code;
      break;
    }
    case ResultShape::kKernelLog: local.text = DiagnosticsBundle(module); break;
    case ResultShape::kFastModeEnable:
      // A hook that is not set leaves the text empty, and the shaper then answers with "{}". The
      // same holds for the disable and status hooks below.
      if (quick.enable) {
        const QuickModeHooks::Result r = quick.enable(config);
        local.text = ProxyResultJson(r.ok, r.code, r.detail, r.port);
      }
      break;
    case ResultShape::kFastModeDisable:
      if (quick.disable) {
        const QuickModeHooks::Result r = quick.disable();
        local.text = ProxyResultJson(r.ok, r.code, r.detail, r.port);
      }
      break;
    case ResultShape::kFastModeStatus:
      if (quick.status) {
        const QuickModeHooks::Status s = quick.status();
        local.text = FastModeStatusJson(s.running, s.port, s.proxyIsOurs, s.exitKind);
      }
      break;
    case ResultShape::kNetConflicts: local.text = conflictsText(services); break;
    case ResultShape::kNetworkInfo:
      if (services.networkInfo) local.text = netprobe::NetworkKindProbe::Current(*services.networkInfo);
      break;
    case ResultShape::kHelperProbe: {
      // Without a transport the untouched inspection is still passed on, and HelperProbe answers
      // it with "channel_not_wired".
      HelperInspection inspection;
      if (HelperTransport* transport = module.transport()) {
        inspection = transport->Inspect(static_cast<std::int32_t>(services.timing.inspectBudgetMs));
      }
      local.text = HelperProbeJson(HelperProbe(inspection));
      break;
    }
    case ResultShape::kQuickPreflight: local.text = quickPreflightText(services); break;
    case ResultShape::kAbortStart: {
      HelperTransport* transport = module.transport();
      // False covers both a missing transport and a refused submit. The value becomes the reply's
      // flag and selects its log line.
      local.handled = transport != nullptr && transport->SubmitStop();
      break;
    }
    case ResultShape::kNetworkEnvironment:
      if (services.networkInfo && services.registry && services.internetOptions) {
        local.text = netprobe::NetworkEnvironmentProbe::Run(*services.networkInfo, *services.registry,
                                                            *services.internetOptions);
      }
      break;
    // A row whose shape is not local ends up here, and LocalResultShaper reports the wrong route
    // from the shape itself.
    default: local.handled = false; break;
  }
  return OutcomeFromEnvelope(LocalResultShaper(row, local));
}

}  // namespace vantor::host
