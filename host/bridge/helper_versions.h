#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/bridge/helper_protocol.h"

// Judging the helper service from collected facts: version verdicts, the
// too-old rule and the probe decision with its log texts. Pure functions.
namespace vantor::helper {

// 0 match, 1 helper older than the app needs, 2 helper newer than the app,
// 3 version not learnt.
int VersionVerdict(const HelperReply& reply);
std::string_view VersionVerdictName(int verdict);
// The too-old rule on a reply's ok, helper text and proto.
bool IsTooOldReply(const HelperReply& reply);

// The helper version the adapter remembers between calls.
struct HelperVersionInfo {
  bool known = false;
  std::string helper;
  std::int32_t proto = 0;

  static HelperVersionInfo FromVersionReply(bool sane, const HelperReply& reply);
  bool IsTooOld() const;
  bool NeedsCheck() const;

  bool operator==(const HelperVersionInfo&) const = default;
};

// The raw service-manager query.
struct ServiceQuery {
  bool managerOpened = false;
  bool serviceOpened = false;
  std::uint32_t openError = 0;
  bool stateKnown = false;
  std::int32_t state = 0;
};

struct VersionCallResult {
  bool replied = false;
  bool decoded = false;
  HelperReply reply;
};

struct ServiceFacts {
  bool installed = false;
  bool queryFailed = false;
  // 0 unknown, else the service manager's state 1-7.
  std::int32_t state = 0;
};

struct PipeFacts {
  bool reachable = false;
  bool replyOk = false;
  std::string helper;
  std::int32_t proto = 0;
  std::string status;
};

struct ProbeFacts {
  ServiceFacts service;
  PipeFacts pipe;
  // Probes in a row, 0 to 5.
  std::int32_t attempt = 0;
};

enum class ProbeHealth : std::int32_t { Unreachable = 0, Unhealthy = 1, Healthy = 2 };

enum class ProbeAction : std::int32_t {
  Use = 0,
  Install = 1,
  StartService = 2,
  Wait = 3,
  Upgrade = 4,
  RestartService = 5,
  UpdateApp = 6,
  Manual = 7,
};

struct ProbeVerdict {
  ProbeHealth health = ProbeHealth::Unreachable;
  ProbeAction action = ProbeAction::Wait;
  std::string message;
  std::int32_t delayMs = 0;

  bool operator==(const ProbeVerdict&) const = default;
};

// The adapter's last probe.
struct ProbeCache {
  bool present = false;
  std::int64_t takenMs = 0;
  ProbeVerdict verdict;

  bool IsStale(std::int64_t nowMs, bool force, std::int64_t maxAgeMs) const;
};

void ToServiceFacts(const ServiceQuery& query, ServiceFacts* out);
void ToPipeFacts(const VersionCallResult& call, PipeFacts* out);
ProbeVerdict DecideProbe(const ProbeFacts& facts);
std::int32_t NextProbeAttempt(std::int32_t attempt);
std::string DescribeProbe(const ProbeFacts& facts, const ProbeVerdict& verdict);
std::string DescribeService(const ServiceFacts& facts);
std::string_view ProbeActionName(ProbeAction action);
std::string_view ProbeHealthName(ProbeHealth health);
std::string_view ServiceStateName(std::int32_t state);
bool DiffersFromLast(bool hasLast, std::string_view last, std::string_view next);

}  // namespace vantor::helper
