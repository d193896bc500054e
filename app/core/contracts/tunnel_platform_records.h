#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include "core/model/app_preferences.h"
#include "core/model/enum_text.h"
#include "core/model/time_point.h"
#include "core/model/tunnel_state.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// Which platform implementation runs; fake is the unsupported-platform fallback.
enum class PlatformKind { android, windows, macos, fake };
// Whether the physical network can be probed outside the tunnel.
enum class PhysicalProbeSupport { none, whenDisconnected, always };
// Outcome of one step (DNS, TCP) of the physical probe.
enum class ProbeStep { ok, failed, timedOut, denied };
// Why the captive-portal HTTP step failed.
enum class ProbeFailure { timedOut, cannotFindHost, offline, refused, denied, other };
// The system's VPN consent; unknown on Windows.
enum class VpnConsent { granted, notYet, unknown };
// The judgement of the privileged helper service before a TUN connection.
enum class HelperVerdict {
  ready,
  notInstalled,
  stopped,
  helperTooOld,
  appTooOld,
  unverified,
  noAnswer,
  quarantined,
  installFailed,
};
enum class StartReason { user, autoReconnect, autoConnectOnLaunch };
enum class StopReason { user, removingSubscription, switchingMethod, reconnecting, quitting };

template <>
struct EnumNames<PlatformKind> {
  static constexpr std::string_view type = "PlatformKind";
  static constexpr std::array<std::string_view, 4> names{"android", "windows", "macos", "fake"};
};
template <>
struct EnumNames<PhysicalProbeSupport> {
  static constexpr std::string_view type = "PhysicalProbeSupport";
  static constexpr std::array<std::string_view, 3> names{"none", "whenDisconnected", "always"};
};
template <>
struct EnumNames<ProbeStep> {
  static constexpr std::string_view type = "ProbeStep";
  static constexpr std::array<std::string_view, 4> names{"ok", "failed", "timedOut", "denied"};
};
template <>
struct EnumNames<ProbeFailure> {
  static constexpr std::string_view type = "ProbeFailure";
  static constexpr std::array<std::string_view, 6> names{"timedOut", "cannotFindHost", "offline",
                                                         "refused",  "denied",         "other"};
};
template <>
struct EnumNames<VpnConsent> {
  static constexpr std::string_view type = "VpnConsent";
  static constexpr std::array<std::string_view, 3> names{"granted", "notYet", "unknown"};
};
template <>
struct EnumNames<HelperVerdict> {
  static constexpr std::string_view type = "HelperVerdict";
  static constexpr std::array<std::string_view, 9> names{"ready",      "notInstalled", "stopped",
                                                         "helperTooOld", "appTooOld",  "unverified",
                                                         "noAnswer",   "quarantined",  "installFailed"};
};
template <>
struct EnumNames<StartReason> {
  static constexpr std::string_view type = "StartReason";
  static constexpr std::array<std::string_view, 3> names{"user", "autoReconnect", "autoConnectOnLaunch"};
};
template <>
struct EnumNames<StopReason> {
  static constexpr std::string_view type = "StopReason";
  static constexpr std::array<std::string_view, 5> names{"user", "removingSubscription", "switchingMethod",
                                                         "reconnecting", "quitting"};
};

// Built by the engine for every start.
struct TunnelStartRequest {
  QByteArray config{};  // the complete kernel configuration document, UTF-8
  StartReason reason = StartReason::user;
  TunnelMethod method = TunnelMethod::quick;
  std::optional<qint64> clockOffsetMs{};  // absent before the first calibration

  bool operator==(const TunnelStartRequest&) const = default;
};

// The answer to a status query.
struct TunnelStatusReport {
  TunnelState state = TunnelState::disconnected;
  // Why the tunnel is down when it went down unasked (code cancelled when the
  // platform stopped it on request); kept on later reports until the next start.
  FailurePtr dropFailure{};
  std::optional<TimePoint> connectedSince{};  // never set on Windows
  std::optional<QString> activeTag{};         // never set on Windows
  std::optional<QString> phase{};             // what the platform does while connecting ("create-adapter")
  FailurePtr otherVpnFailure{};               // another program's tunnel is in the way

  bool operator==(const TunnelStatusReport&) const = default;
};

// The platform's constant capabilities: sixteen members in a fixed order,
// four of them flags that nothing reads. The default value is the fallback
// platform's.
struct TunnelCapabilities {
  PlatformKind platformKind = PlatformKind::fake;
  bool hotReload = false;           // reload swaps a running tunnel's configuration
  bool preconnectUrlTests = false;  // latency rounds before connecting
  bool connectedUrlTests = false;   // latency rounds through the running tunnel
  bool unusedFlag5 = false;
  bool ntpTime = false;  // ntpProbe is offered
  bool unusedFlag7 = false;
  QList<TunnelMethod> methods{TunnelMethod::tun};  // the methods offered (a set, tun before quick)
  bool clockOffsetInConfig = false;  // a changed clock offset needs a rebuilt configuration
  bool unusedFlag10 = false;
  bool restoreConfig = false;  // the platform keeps a restore configuration of its own
  bool unusedFlag12 = false;
  PhysicalProbeSupport physicalProbeSupport = PhysicalProbeSupport::none;
  bool singleConnectedUrlTest = false;  // connectedUrlTestOne works
  bool singleRetest = false;            // retestOne works
  bool retestViaTunnel = false;         // a retest while connected measures through the tunnel

  bool operator==(const TunnelCapabilities&) const = default;

  // The Windows platform's value.
  static TunnelCapabilities windows();
  // The unsupported-platform fallback's value: kind fake, no flag set, TUN only.
  static TunnelCapabilities fallback() { return TunnelCapabilities{}; }

  bool offers(TunnelMethod method) const { return methods.contains(method); }
};

// Read-only readiness facts for a start with one method (the connection check reads them).
struct TunnelPreflight {
  VpnConsent consent = VpnConsent::unknown;
  std::optional<bool> hasForeignTunnel{};  // absent when the network environment is unreadable
  std::optional<HelperVerdict> helperVerdict{};  // TUN only
  std::optional<QString> helperCode{};    // TUN only: the snake_case code behind the verdict
  std::optional<QString> helperDetail{};  // never set on Windows
  std::optional<bool> coreMissing{};      // quick only
  std::optional<QString> quickPolicy{};   // quick only: "policy_ok" when nothing locks the proxy
  std::optional<bool> portsExhausted{};   // quick only
  QStringList conflictingApps{};          // programs holding local proxy ports
  std::optional<bool> foreignSystemProxy{};
  QStringList foreignTunnelApps{};  // in adapter order; "" when not known
  std::optional<bool> forwarding{};
  std::optional<bool> deadSystemProxy{};
  QStringList lines{};  // diagnostic lines gathered meanwhile

  bool operator==(const TunnelPreflight&) const = default;
};

// The application's folders; they exist once the platform hands them out.
struct AppDirectories {
  QString support{};  // durable data: the state file and key files
  QString logs{};
  QString cache{};

  bool operator==(const AppDirectories&) const = default;
};

struct PreconnectUrlTestRequest {
  QByteArray config{};  // the configuration to measure, UTF-8
  bool onCellular = false;
  std::optional<qint64> clockOffsetMs{};

  bool operator==(const PreconnectUrlTestRequest&) const = default;
};

// "No run" is an empty table with done set, never an absent value.
struct PreconnectUrlTestProgress {
  QMap<QString, int> results{};  // tag → ms measured so far; 0 or less failed
  bool done = true;

  bool operator==(const PreconnectUrlTestProgress&) const = default;
};

struct TcpTarget {
  QString host{};
  int port = 0;

  bool operator==(const TcpTarget&) const = default;
};

// Built by the connection check.
struct PhysicalProbeRequest {
  QString dnsHost{};
  QString captiveUrl{};    // an HTTP address of a public captive-portal detection page
  QString expectedBody{};  // text the page's body must contain
  QList<TcpTarget> tcpTargets{};
  std::chrono::milliseconds dnsTimeout{};
  std::chrono::milliseconds httpTimeout{};
  std::chrono::milliseconds tcpTimeout{};
  qint64 maxBodyBytes = 0;

  bool operator==(const PhysicalProbeRequest&) const = default;
};

struct CaptiveHttpReply {
  int statusCode = 0;
  std::optional<QString> location{};
  bool bodyMatched = false;

  bool operator==(const CaptiveHttpReply&) const = default;

  // The trimmed Location's host in lower case when it parses with a
  // non-empty host; none for a relative or empty Location.
  std::optional<QString> redirectHost() const;
};

struct CaptiveHttpFailure {
  ProbeFailure failure = ProbeFailure::other;

  bool operator==(const CaptiveHttpFailure&) const = default;
};

using CaptiveHttp = std::variant<CaptiveHttpReply, CaptiveHttpFailure>;

struct PhysicalProbeResult {
  ProbeStep dns = ProbeStep::failed;
  CaptiveHttp http{CaptiveHttpFailure{}};
  std::optional<ProbeStep> tcp{};  // absent when skipped after a good HTTP step
  std::optional<bool> portalHint{};
  QStringList lines{};  // "dns=…", "http=…", "tcp=…"

  bool operator==(const PhysicalProbeResult&) const = default;
};

}  // namespace vantor
