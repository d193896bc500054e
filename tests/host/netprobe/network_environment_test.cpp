/*
 * Checks the JSON that describes the network around the program: tunnels of others, forwarding on
 * uplinks and a system proxy whose port nobody listens on. Facts are filled in by hand and passed
 * to WriteJson or ForeignTunnels, while Collect and Run are tried against fakes. A member that
 * cannot be determined is left out and explained in detail, whereas false or an empty list means
 * that the facts were read and nothing was found.
 */
#include <gtest/gtest.h>

#include "host/netprobe/network_environment_probe.h"
#include "host/os/fake/fake_host_services.h"

using namespace vantor;
using namespace vantor::netprobe;
namespace Probe = vantor::netprobe::NetworkEnvironmentProbe;

namespace {

// Up, with gateway and address, so that an adapter starts out as a possible uplink; tests take
// away what must be missing.
AdapterFacts envAdapter(std::uint64_t luid, std::uint32_t ifType, std::string name, std::string description = "") {
  AdapterFacts a;
  a.adapterName = "{x}";
  a.luid = luid;
  a.ifType = ifType;
  a.up = true;
  a.hasGateway = true;
  a.hasUnicast = true;
  a.name = std::move(name);
  a.description = std::move(description);
  return a;
}

// An empty server or PAC is recorded as absent, not as a present empty value.
sysproxy::ProxySnapshot proxyOf(bool enabled, std::string server, std::string pac = "") {
  sysproxy::ProxySnapshot s;
  s.hasEnable = true;
  s.enable = enabled ? 1 : 0;
  s.hasServer = !server.empty();
  s.server = std::move(server);
  s.hasPac = !pac.empty();
  s.pac = std::move(pac);
  return s;
}

// The flags must be set because fresh facts count as unread. The proxy is known to be off, which
// yields deadSystemProxy false instead of leaving the member out.
EnvironmentFacts readable() {
  EnvironmentFacts f;
  f.adaptersOk = f.routesOk = f.interfacesOk = f.proxyOk = f.listenersOk = true;
  f.proxy = proxyOf(false, "");
  return f;
}

TEST(NetworkEnvironment, NothingReadable) {
  EXPECT_EQ(Probe::WriteJson(EnvironmentFacts{}),
            R"j({"detail":["foreignTunnels: unknown (adapters_ok=0 routes_ok=0)","forwarding: unknown",)j"
            R"j("deadSystemProxy: unknown"]})j");
  // The same through the fakes, with adapters, routes, forwarding and registry reads failing. Only
  // the start of the answer and the absence of forwarding are checked.
  os::FakeHostServices fakes;
  fakes.networkInfo->error = 31;
  fakes.networkInfo->routesError = 31;
  fakes.networkInfo->forwardingV4Error = fakes.networkInfo->forwardingV6Error = 31;
  fakes.networkInfo->listenersV4Error = 31;
  fakes.registry->plan().failAlways("open", 5);
  fakes.registry->plan().failAlways("query", 5);
  const std::string answer = Probe::Run(*fakes.networkInfo, *fakes.registry, *fakes.internetOptions);
  EXPECT_TRUE(answer.starts_with(R"j({"detail":["foreignTunnels: unknown (adapters_ok=0 routes_ok=0)")j")) << answer;
  EXPECT_EQ(answer.find("\"forwarding\""), std::string::npos);
}

// Route entries hold the adapter's luid, the address family and the prefix length. Luid 7 has two
// IPv4 routes of length 1, which count as default-shaped, and one of length 24, which does not,
// hence the 2. Ethernet is no tunnel, Vantor appears in detail only, and the Teredo and Hyper-V
// adapters appear nowhere.
TEST(NetworkEnvironment, ForeignTunnelsNeedDefaultShapedRoutes) {
  EnvironmentFacts f = readable();
  f.adapters = {envAdapter(7, 53, "WireGuard Tunnel", "WireGuard Tunnel"), envAdapter(8, 6, "Ethernet", "Intel"),
                envAdapter(9, 53, "Vantor"), envAdapter(10, 131, "Teredo Tunneling Pseudo-Interface"),
                envAdapter(11, 53, "vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter")};
  f.routes = {{7, 4, 1}, {7, 4, 1}, {8, 4, 0}, {9, 4, 0}, {10, 6, 3}, {11, 4, 0}, {7, 4, 24}};
  EXPECT_EQ(Probe::WriteJson(f),
            R"({"foreignTunnels":[{"app":"WireGuard","iface":"WireGuard Tunnel"}],"forwarding":false,)"
            R"("deadSystemProxy":false,"detail":["tunnel WireGuard Tunnel type=53 default-shaped-routes=2 app=WireGuard",)"
            R"("ours Vantor type=53 default-shaped-routes=1"]})");
  // Without a default-shaped route the tunnel is still mentioned in detail but no longer counts as
  // foreign.
  f.routes = {{8, 4, 0}};
  EXPECT_EQ(Probe::WriteJson(f),
            R"({"foreignTunnels":[],"forwarding":false,"deadSystemProxy":false,"detail":[)"
            R"("tunnel WireGuard Tunnel type=53 default-shaped-routes=0 app=WireGuard",)"
            R"("ours Vantor type=53 default-shaped-routes=0"]})");
}

// A lone dial-up link with the default route is the machine's own way out. Once Ethernet can serve
// as uplink, the same link with the same routes is reported, with an empty app name because none
// was recognised.
TEST(NetworkEnvironment, PppIsForeignOnlyBesideAnotherUplink) {
  std::vector<AdapterFacts> alone = {envAdapter(3, 23, "Broadband")};
  const std::vector<os::NetRoute> routes = {{3, 4, 0}};
  EXPECT_TRUE(Probe::ForeignTunnels(alone, routes).empty());
  alone.push_back(envAdapter(4, 6, "Ethernet"));
  EXPECT_EQ(Probe::ForeignTunnels(alone, routes), (std::vector<ForeignTunnel>{{"", "Broadband"}}));
}

TEST(NetworkEnvironment, ForwardingOnlyCountsOnUplinks) {
  EnvironmentFacts f = readable();
  AdapterFacts uplink = envAdapter(1, 6, "Ethernet");
  AdapterFacts noGateway = envAdapter(2, 6, "vSwitch");
  // Forwarding is on for this adapter and for the tunnel below, but one lacks a gateway and the
  // other is no uplink by type, so neither may raise the member.
  noGateway.hasGateway = false;
  noGateway.forwardingV4 = true;
  AdapterFacts tunnel = envAdapter(3, 53, "tun0");
  tunnel.forwardingV4 = true;
  f.adapters = {uplink, noGateway, tunnel};
  EXPECT_NE(Probe::WriteJson(f).find("\"forwarding\":false"), std::string::npos);
  // One address family is enough.
  f.adapters[0].forwardingV6 = true;
  const std::string json = Probe::WriteJson(f);
  EXPECT_NE(json.find("\"forwarding\":true"), std::string::npos);
  EXPECT_NE(json.find("\"forwarding on uplink Ethernet\""), std::string::npos);
}

TEST(NetworkEnvironment, DeadSystemProxyAndPac) {
  struct Case {
    std::string name;
    sysproxy::ProxySnapshot proxy;
    std::vector<os::TcpListener> listeners;
    std::string members;
    std::string portsLine;
  };
  // A PAC address goes before the server: beside a remote one, the silent port 7890 gets no ports
  // line. When the proxy is off and a loopback PAC has no listener, deadPacOnly is added and
  // deadSystemProxy stays false.
  const std::vector<Case> cases = {
      {"nobody on 7890", proxyOf(true, "127.0.0.1:7890"), {{"192.168.1.5", 7890}}, R"("deadSystemProxy":true)",
       "sysproxy loopback ports=7890:nobody -> dead"},
      {"any address", proxyOf(true, "127.0.0.1:7890"), {{"0.0.0.0", 7890}}, R"("deadSystemProxy":false)",
       "sysproxy loopback ports=7890:listening"},
      {"v6 any", proxyOf(true, "127.0.0.1:7890"), {{"::", 7890}}, R"("deadSystemProxy":false)",
       "sysproxy loopback ports=7890:listening"},
      {"loopback", proxyOf(true, "127.0.0.1:7890"), {{"127.0.0.1", 7890}}, R"("deadSystemProxy":false)",
       "sysproxy loopback ports=7890:listening"},
      {"pac only", proxyOf(false, "", "http://127.0.0.1:33331/proxy.pac"), {}, R"("deadSystemProxy":false,"deadPacOnly":true)",
       "sysproxy loopback ports=33331:nobody"},
      {"https pac without port", proxyOf(false, "", "https://localhost/p.pac"), {}, R"("deadSystemProxy":false,"deadPacOnly":true)",
       "sysproxy loopback ports=443:nobody"},
      {"remote pac", proxyOf(true, "127.0.0.1:7890", "http://wpad.corp/p.pac"), {}, R"("deadSystemProxy":false)", ""},
      {"remote server", proxyOf(true, "10.0.0.1:3128"), {}, R"("deadSystemProxy":false)", ""},
      {"no port", proxyOf(true, "localhost"), {}, R"("deadSystemProxy":true)", "sysproxy loopback ports=80:nobody -> dead"},
      {"two schemes", proxyOf(true, "http=127.0.0.1:7890;https=127.0.0.1:7890"), {}, R"("deadSystemProxy":true)",
       "sysproxy loopback ports=7890:nobody,7890:nobody -> dead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentFacts f = readable();
    f.proxy = c.proxy;
    f.listeners = c.listeners;
    const std::string json = Probe::WriteJson(f);
    // Searching up to the start of detail proves that nothing follows the expected members, so a
    // stray deadPacOnly fails the case.
    EXPECT_NE(json.find(c.members + ",\"detail\""), std::string::npos) << json;
    if (c.portsLine.empty()) {
      EXPECT_EQ(json.find("sysproxy loopback"), std::string::npos) << json;
    } else {
      EXPECT_NE(json.find("\"" + c.portsLine + "\""), std::string::npos) << json;
    }
  }
}

TEST(NetworkEnvironment, ListenersAreNotReadWithoutATarget) {
  os::FakeHostServices fakes;
  // This read would fail, yet listenersOk comes out true: with no loopback proxy to check, it is
  // not attempted.
  fakes.networkInfo->listenersV4Error = 31;
  const EnvironmentFacts f = Probe::Collect(*fakes.networkInfo, *fakes.registry, *fakes.internetOptions);
  EXPECT_TRUE(f.proxyOk);
  EXPECT_TRUE(f.listenersOk);
  EXPECT_TRUE(f.adaptersOk);  // no adapters at all is fine
}

}  // namespace
