#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/bridge/helper_transport.h"
#include "host/netprobe/local_proxy_owner_scan.h"
#include "host/sysproxy/proxy_settings.h"

// The two read-only looks before a connection: the helper service's health
// ("helperProbe") and what quick mode needs ("quickPreflight"). Pure.
namespace vantor::host {

enum class HelperProbeVerdictKind : std::int32_t {
  Ready = 0,
  NotInstalled = 1,
  Stopped = 2,
  HelperTooOld = 3,
  AppTooOld = 4,
  Unverified = 5,
  NoAnswer = 6,
};

struct HelperProbeVerdict {
  HelperProbeVerdictKind verdict = HelperProbeVerdictKind::NoAnswer;
  std::string code;
  std::string detail;
  helper::ProbeFacts facts;
  helper::ProbeVerdict decision;
  bool decided = false;
};

// `inspection.inspected` false means there was no transport to ask.
HelperProbeVerdict HelperProbe(const HelperInspection& inspection);
std::string HelperProbeJson(const HelperProbeVerdict& verdict);

struct QuickPreflightFacts {
  sysproxy::ProxyPolicyState policy;
  std::vector<std::int32_t> ports;
  std::vector<bool> free;
  bool sysproxyReadable = false;
  netprobe::SystemProxyView view;
};

struct QuickPreflightResult {
  std::string policy;
  bool portsKnown = false;
  bool portsExhausted = false;
  bool sysproxyKnown = false;
  bool foreignSystemProxy = false;
  std::vector<std::string> detail;
};

netprobe::SystemProxyView SystemProxyViewFromSnapshot(const sysproxy::ProxySnapshot& snapshot);
QuickPreflightResult QuickPreflight(const QuickPreflightFacts& facts);
std::string QuickPreflightJson(const QuickPreflightResult& result);

}  // namespace vantor::host
