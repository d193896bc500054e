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

// The array of "foreignTunnels" (also in the "networkEnvironment" reply).
void AppendForeignTunnels(std::string& out, const std::vector<ForeignTunnelEntry>& tunnels);

}  // namespace vantor::bridge::vpn
