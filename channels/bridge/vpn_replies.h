#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON replies of "bridge/vpn": one record, one writer (the host's exact
// bytes) and one reader (the module's) each. Readers take any JSON object
// and keep a field's fresh value when the reply leaves it out or gives it
// another type.
namespace vantor::bridge::vpn {

enum class ReplyDecode {
  Ok,
  NotJson,
  NotObject,
  // The object lacks the one key the record cannot do without.
  Incomplete,
};

// "fastModeEnable" and "fastModeDisable".
struct QuickResultReply {
  bool ok = false;
  std::string code;
  std::string detail;
  // Written only above 0.
  std::int32_t port = 0;

  bool operator==(const QuickResultReply&) const = default;
};
// {"ok":…,"code":"…","detail":"…"[,"port":N]}
std::string EncodeQuickResult(const QuickResultReply& reply);
// `error` (may be null) gets the parser's text when the reply is not JSON.
ReplyDecode DecodeQuickResult(std::string_view text, QuickResultReply* out, std::string* error = nullptr);

// "fastModeStatus".
struct QuickStatusReply {
  bool running = false;
  std::int32_t port = 0;
  bool proxyIsOurs = false;
  // How the last kernel ended (kExitAsked, kExitKilled, kExitCrashed); written
  // only while not running.
  std::string exitKind;

  bool operator==(const QuickStatusReply&) const = default;
};
// {"running":…,"port":N,"proxyIsOurs":…[,"exitKind":"…"]}; a negative port is written 0.
std::string EncodeQuickStatus(const QuickStatusReply& reply);
// Incomplete without "running" (a failed call's object).
ReplyDecode DecodeQuickStatus(std::string_view text, QuickStatusReply* out);

struct ForeignTunnelEntry {
  std::string app;
  std::string iface;

  bool operator==(const ForeignTunnelEntry&) const = default;
};

// "status" of the TUN tunnel.
struct TunnelStatusReply {
  // kConnected, kConnecting, kDisconnecting or kDisconnected.
  std::string state;
  bool asked = false;
  std::string phase;
  std::string lastExit;
  std::string lastExitMsg;
  // The helper's raw text of other programs' tunnels and the records read
  // from it; both written only when the raw text is not empty.
  std::vector<ForeignTunnelEntry> foreignTunnels;
  std::string foreignTunnelsRaw;

  bool operator==(const TunnelStatusReply&) const = default;
};
// The bare state word when nothing else is set, else
// {"state":…[,"asked":true][,"phase":…][,"lastExit":…][,"lastExitMsg":…]
//  [,"foreignTunnels":[{"app":…,"iface":…}…],"foreignTunnelsRaw":…]}.
std::string EncodeTunnelStatus(const TunnelStatusReply& reply);
// A bare word or an object with a text "state"; the word itself is the
// reader's to judge.
ReplyDecode DecodeTunnelStatus(std::string_view text, TunnelStatusReply* out);

// "currentNetwork", also the argument of the "network" event of
// "bridge/events".
struct CurrentNetworkReply {
  // A kNetwork… word; empty when the adapters could not be read.
  std::string kind;
  // Written for every kind but kNetworkNone, even when empty.
  std::string iface;
  // Written only when set.
  bool expensive = false;

  bool operator==(const CurrentNetworkReply&) const = default;
};
// {} without a kind, else {"kind":…[,"iface":…][,"expensive":true]}.
std::string EncodeCurrentNetwork(const CurrentNetworkReply& reply);
// Incomplete without "kind" (the adapters were not read); a kind that is not
// text reads as an empty word.
ReplyDecode DecodeCurrentNetwork(std::string_view text, CurrentNetworkReply* out);

// "helperProbe".
struct HelperProbeReply {
  // A kVerdict… word.
  std::string verdict;
  std::string code;
  std::string detail;

  bool operator==(const HelperProbeReply&) const = default;
};
// {"verdict":…,"code":…,"detail":…}
std::string EncodeHelperProbe(const HelperProbeReply& reply);
// Incomplete without "verdict"; members that are not text read as empty.
ReplyDecode DecodeHelperProbe(std::string_view text, HelperProbeReply* out);

// "quickPreflight".
struct QuickPreflightReply {
  std::string policy;
  // Unset when the host could not tell: left out.
  std::optional<bool> portsExhausted;
  std::optional<bool> foreignSystemProxy;
  std::vector<std::string> detail;

  bool operator==(const QuickPreflightReply&) const = default;
};
// {"policy":…[,"portsExhausted":…][,"foreignSystemProxy":…],"detail":[…]}
std::string EncodeQuickPreflight(const QuickPreflightReply& reply);
// Incomplete for an empty object; a flag that is not a flag reads as unset
// and detail items that are not text are skipped.
ReplyDecode DecodeQuickPreflight(std::string_view text, QuickPreflightReply* out);

// A JSON array of texts, as the host writes every list.
void AppendJsonTextArray(std::string& out, const std::vector<std::string>& items);

// "networkEnvironment": what might stand in a tunnel's way. Each fact is
// unset, and left out, when the host could not read it.
struct NetworkEnvironmentReply {
  std::optional<std::vector<ForeignTunnelEntry>> foreignTunnels;
  std::optional<bool> forwarding;
  std::optional<bool> deadSystemProxy;
  // Written only when set: the only loopback proxy is a PAC nobody serves.
  bool deadPacOnly = false;
  std::vector<std::string> detail;

  bool operator==(const NetworkEnvironmentReply&) const = default;
};
// {[ "foreignTunnels":[…],][ "forwarding":…,][ "deadSystemProxy":…,][ "deadPacOnly":true,]"detail":[…]}
// without the blanks.
std::string EncodeNetworkEnvironment(const NetworkEnvironmentReply& reply);
// Any object reads, {} as knowing nothing; a member of the wrong type reads
// as unset, tunnels that are not objects and detail items that are not text
// are skipped.
ReplyDecode DecodeNetworkEnvironment(std::string_view text, NetworkEnvironmentReply* out);

// "stats": the tunnel's traffic counters, bytes up and down, as text.
struct StatsReply {
  std::int64_t up = 0;
  std::int64_t down = 0;

  bool operator==(const StatsReply&) const = default;
};
// "up,down" in decimal; a negative count is written 0.
std::string EncodeStats(const StatsReply& reply);
// Two decimal integers around one comma, blanks allowed around each; a
// negative count reads as 0. False, leaving `out` alone, for anything else.
bool DecodeStats(std::string_view text, StatsReply* out);

// "detectNetworkConflicts": what stands on the local proxy's ports, one
// text each ("verdict:…", "sysproxy:…", "pac:…" or a program).
struct NetworkConflictsReply {
  std::vector<std::string> items;

  bool operator==(const NetworkConflictsReply&) const = default;
};
// ["…",…]
std::string EncodeNetworkConflicts(const NetworkConflictsReply& reply);
// NotObject when the JSON is not an array; items that are not text are skipped.
ReplyDecode DecodeNetworkConflicts(std::string_view text, NetworkConflictsReply* out);

// The array of "foreignTunnels" (also in the "networkEnvironment" reply).
void AppendForeignTunnels(std::string& out, const std::vector<ForeignTunnelEntry>& tunnels);

}  // namespace vantor::bridge::vpn
