/*
 * Gathers facts about adapters, routes, forwarding, the system proxy and local listeners, then
 * judges them without asking the system again. Run passes what Collect read straight to WriteJson.
 * Each group of facts travels with its own ok flag, so a failed read becomes an "unknown" detail
 * line instead of a false "nothing found". LoopbackTargets serves both halves: Collect uses it to
 * decide whether listeners need reading, WriteJson to learn which ports to check.
 */
#include "host/netprobe/network_environment_probe.h"

#include <algorithm>

#include "channels/bridge/vpn_replies.h"
#include "host/netprobe/network_adapters.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::netprobe::NetworkEnvironmentProbe {
namespace {

bool defaultShaped(const os::NetRoute& r) { return r.prefixLength <= 3; }

int defaultShapedRoutes(const AdapterFacts& a, const std::vector<os::NetRoute>& routes) {
  // An id of 0 counts as unknown; without this check, routes that also carry 0 would be credited
  // to the adapter.
  if (a.luid == 0) return 0;
  return static_cast<int>(
      std::count_if(routes.begin(), routes.end(), [&](const os::NetRoute& r) { return r.luid == a.luid && defaultShaped(r); }));
}

bool candidateTunnel(const AdapterFacts& a) {
  // The exclusions come before the type test because an adapter of our own may well have a tunnel
  // type or a tunnel keyword in its name.
  if (!a.up || AdapterRules::IsOwnAdapter(a) || AdapterRules::IsPseudoTunnel(a) || AdapterRules::IsVirtualMachineAdapter(a)) {
    return false;
  }
  return a.ifType == kIfTypePpp || a.ifType == kIfTypePropVirtual || a.ifType == kIfTypeTunnel ||
         NetworkAdapters::HasTunnelKeyword(a.name, a.description);
}

// The IPv4 table alone decides `listenersOk`. IPv6 rows are added when they can be read, and a
// failure there keeps the IPv4 rows.
void readListeners(os::NetworkInfo& info, EnvironmentFacts& f) {
  std::vector<os::TcpListener> v4;
  if (info.TcpListeners(4, &v4) != 0) return;
  f.listenersOk = true;
  f.listeners = std::move(v4);
  std::vector<os::TcpListener> v6;
  if (info.TcpListeners(6, &v6) == 0) f.listeners.insert(f.listeners.end(), v6.begin(), v6.end());
}

}  // namespace

LoopbackProxyTarget PacTarget(std::string_view url) {
  LoopbackProxyTarget t;
  t.fromPac = true;
  const std::string u = AsciiLower(sysproxy::TrimBlanks(url));
  std::int32_t defaultPort = 0;
  std::string rest;
  if (u.rfind("http://", 0) == 0) {
    defaultPort = 80;
    rest = u.substr(7);
  } else if (u.rfind("https://", 0) == 0) {
    defaultPort = 443;
    rest = u.substr(8);
  } else {
    return t;
  }
  // The path is cut off before the search for "@", so an "@" in a path or query is not taken for
  // the end of a user name.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return t;
  const sysproxy::HostPort hp = sysproxy::ProxyServerText::ParseHostPort(rest);
  t.host = hp.ok ? hp.host : rest;
  t.port = hp.ok ? hp.port : defaultPort;
  return t;
}

std::vector<LoopbackProxyTarget> LoopbackTargets(const sysproxy::ProxySnapshot& proxy) {
  std::vector<LoopbackProxyTarget> targets;
  const bool serverCounts = proxy.Enabled() && proxy.hasServer && !sysproxy::TrimBlanks(proxy.server).empty();
  const bool pacCounts = proxy.hasPac && !sysproxy::TrimBlanks(proxy.pac).empty();
  // One setting that leads off this computer empties the whole answer, even if the other is local.
  // WriteJson then has no port to check and reports the proxy as not dead.
  if (pacCounts && !sysproxy::ProxyServerText::PacOnLoopback(proxy.pac)) return {};
  if (serverCounts && !sysproxy::ProxyServerText::AllLoopback(proxy.server)) return {};
  if (serverCounts) {
    for (const std::string& raw : sysproxy::SplitOnChar(proxy.server, ';')) {
      std::string piece = sysproxy::TrimBlanks(raw);
      if (piece.empty()) continue;
      if (const std::size_t eq = piece.find('='); eq != std::string::npos) piece = sysproxy::TrimBlanks(piece.substr(eq + 1));
      const sysproxy::HostPort hp = sysproxy::ProxyServerText::ParseHostPort(piece);
      targets.push_back(hp.ok ? LoopbackProxyTarget{hp.host, hp.port, false} : LoopbackProxyTarget{piece, 80, false});
    }
  }
  if (pacCounts) {
    const LoopbackProxyTarget pac = PacTarget(proxy.pac);
    if (pac.port > 0) targets.push_back(pac);
  }
  return targets;
}

bool HasListener(const LoopbackProxyTarget& target, const std::vector<os::TcpListener>& listeners) {
  for (const os::TcpListener& l : listeners) {
    if (l.port != target.port) continue;
    // A listener on a wildcard address also accepts loopback connections, so it counts as well as
    // one bound to loopback itself.
    const std::string a = AsciiLower(sysproxy::TrimBlanks(l.address));
    if (a == "0.0.0.0" || a == "::" || a == "[::]" || sysproxy::ProxyServerText::IsLoopbackHost(a)) return true;
  }
  return false;
}

std::vector<ForeignTunnel> ForeignTunnels(const std::vector<AdapterFacts>& adapters,
                                          const std::vector<os::NetRoute>& routes) {
  std::vector<ForeignTunnel> out;
  for (const AdapterFacts& a : adapters) {
    if (!candidateTunnel(a)) continue;
    // A PPP link without a tunnel keyword may be the computer's own internet connection. It is
    // taken for a tunnel only when another adapter that is not PPP serves as uplink.
    if (a.ifType == kIfTypePpp && !NetworkAdapters::HasTunnelKeyword(a.name, a.description)) {
      const bool otherUplink = std::any_of(adapters.begin(), adapters.end(), [&](const AdapterFacts& o) {
        return &o != &a && o.ifType != kIfTypePpp && AdapterRules::IsUplink(o);
      });
      if (!otherUplink) continue;
    }
    if (defaultShapedRoutes(a, routes) == 0) continue;
    out.push_back({AdapterRules::AppOf(a.name, a.description), a.name});
  }
  return out;
}

EnvironmentFacts Collect(os::NetworkInfo& info, os::Registry& registry, os::InternetOptions& options) {
  EnvironmentFacts f;
  AdapterFactsQuery adapters = NetworkAdapters::QueryFacts(info);
  f.adaptersOk = adapters.ok;
  f.adapters = std::move(adapters.adapters);
  f.routesOk = info.Routes(&f.routes) == 0;
  if (!f.routesOk) f.routes.clear();
  for (const int family : {4, 6}) {
    std::vector<os::InterfaceForwarding> rows;
    if (info.Forwarding(family, &rows) != 0) continue;
    // One readable family is enough; the flags of a family that could not be read stay false.
    f.interfacesOk = true;
    for (const os::InterfaceForwarding& row : rows) {
      if (!row.forwarding) continue;
      for (AdapterFacts& a : f.adapters) {
        if (a.luid != row.luid) continue;
        (family == 4 ? a.forwardingV4 : a.forwardingV6) = true;
      }
    }
  }
  f.proxyOk = sysproxy::ProxySnapshot::TryRead(registry, options, &f.proxy);
  // Without loopback targets no listener can matter, so the table is not read. The flag is still
  // set, because WriteJson needs it to answer "not dead" rather than "unknown".
  if (f.proxyOk && LoopbackTargets(f.proxy).empty()) {
    f.listenersOk = true;
  } else {
    readListeners(info, f);
  }
  return f;
}

std::string WriteJson(const EnvironmentFacts& f) {
  bridge::vpn::NetworkEnvironmentReply reply;
  std::vector<std::string>& detail = reply.detail;
  if (f.adaptersOk && f.routesOk) {
    // Creating the list before filling it keeps "read, and none found" (an empty list) apart from
    // "could not be read" (no list).
    reply.foreignTunnels.emplace();
    for (const ForeignTunnel& t : ForeignTunnels(f.adapters, f.routes)) reply.foreignTunnels->push_back({t.app, t.iface});
    for (const AdapterFacts& a : f.adapters) {
      if (!a.up) continue;
      const bool own = AdapterRules::IsOwnAdapter(a);
      if (!own && !AdapterRules::IsTunnelAdapter(a)) continue;
      std::string line = std::string(own ? "ours " : "tunnel ") + a.name + " type=" + std::to_string(a.ifType) +
                         " default-shaped-routes=" + std::to_string(defaultShapedRoutes(a, f.routes));
      if (!own) {
        const std::string app = AdapterRules::AppOf(a.name, a.description);
        line += " app=" + (app.empty() ? std::string("?") : app);
      }
      detail.push_back(std::move(line));
    }
  } else {
    detail.push_back(std::string("foreignTunnels: unknown (adapters_ok=") + (f.adaptersOk ? "1" : "0") +
                     " routes_ok=" + (f.routesOk ? "1" : "0") + ")");
  }
  if (f.adaptersOk && f.interfacesOk) {
    bool forwarding = false;
    for (const AdapterFacts& a : f.adapters) {
      if (AdapterRules::IsUplink(a) && (a.forwardingV4 || a.forwardingV6)) {
        forwarding = true;
        detail.push_back("forwarding on uplink " + a.name);
      }
    }
    reply.forwarding = forwarding;
  } else {
    detail.push_back("forwarding: unknown");
  }
  if (f.proxyOk && f.listenersOk) {
    const std::vector<LoopbackProxyTarget> targets = LoopbackTargets(f.proxy);
    bool anyListening = false;
    bool anyServer = false;
    std::string ports;
    for (const LoopbackProxyTarget& t : targets) {
      const bool listening = HasListener(t, f.listeners);
      anyListening = anyListening || listening;
      anyServer = anyServer || !t.fromPac;
      if (!ports.empty()) ports += ",";
      ports += std::to_string(t.port) + (listening ? ":listening" : ":nobody");
    }
    // A listening PAC port also keeps the proxy from being dead: server port 8080 with nobody and
    // PAC port 8090 listening gives false. A PAC alone with no listener sets only `deadPacOnly`.
    const bool dead = anyServer && !anyListening;
    reply.deadSystemProxy = dead;
    reply.deadPacOnly = !targets.empty() && !anyServer && !anyListening;
    if (!targets.empty()) detail.push_back("sysproxy loopback ports=" + ports + (dead ? " -> dead" : ""));
  } else {
    detail.push_back("deadSystemProxy: unknown");
  }
  return bridge::vpn::EncodeNetworkEnvironment(reply);
}

std::string Run(os::NetworkInfo& info, os::Registry& registry, os::InternetOptions& options) {
  return WriteJson(Collect(info, registry, options));
}

}  // namespace vantor::netprobe::NetworkEnvironmentProbe
