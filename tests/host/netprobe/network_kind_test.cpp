/*
 * Tests how the adapter list is fetched with a growing buffer and how one adapter is chosen to
 * name the kind of connection. Both run on a fake that can demand a larger buffer or return an
 * error. An empty object stands for a failed query, while kind none means that the list was read
 * but held no usable uplink.
 */
#include <gtest/gtest.h>

#include "host/netprobe/network_adapters.h"
#include "host/netprobe/network_kind_probe.h"
#include "host/os/fake/fake_network_info.h"

using namespace vantor;
using netprobe::NetworkKindProbe::Current;

namespace {

os::NetAdapter netAdapter(std::uint32_t ifType, std::string name, std::string description = "", bool up = true) {
  os::NetAdapter a;
  a.ifType = ifType;
  a.up = up;
  a.gateways = {"192.168.1.1"};
  a.unicast = {"192.168.1.20"};
  a.name = std::move(name);
  a.description = std::move(description);
  return a;
}

TEST(NetworkAdaptersQuery, AsksAtMostThreeTimesGrowingTheBuffer) {
  os::FakeNetworkInfo info;
  info.adapters = {netAdapter(6, "Ethernet")};
  info.overflows = 2;
  const auto q = netprobe::NetworkAdapters::Query(info);
  EXPECT_TRUE(q.ok);
  ASSERT_EQ(q.adapters.size(), 1u);
  EXPECT_EQ(q.adapters[0], (netprobe::AdapterSummary{6, true, true, true, "Ethernet", ""}));
  // The first try offers 15360 bytes, the two after it 40000.
  EXPECT_EQ(info.calls(), (std::vector<std::size_t>{15360, 40000, 40000}));

  os::FakeNetworkInfo third;
  third.adapters = {netAdapter(6, "Ethernet")};
  // Three overflows use up the tries, so there is no fourth call even though it would succeed.
  third.overflows = 3;
  EXPECT_FALSE(netprobe::NetworkAdapters::Query(third).ok);
  EXPECT_EQ(third.calls().size(), 3u);
}

TEST(NetworkKindProbe, AnswersForTheFirstRealUplink) {
  struct Case {
    std::string name;
    std::vector<os::NetAdapter> adapters;
    std::uint32_t error;
    std::string expected;
  };
  os::NetAdapter noGateway = netAdapter(6, "Ethernet");
  noGateway.gateways.clear();
  // Tunnels are skipped by type, as wg0 is, or by text, as the Ethernet-type adapter described as
  // WireGuard Tunnel is. The name meta counts only as a whole, trimmed and in any case, so
  // Metadata passes.
  const std::vector<Case> cases = {
      {"wifi", {netAdapter(71, "WLAN")}, 0, R"({"kind":"wifi","iface":"WLAN"})"},
      {"cellular", {netAdapter(243, "Cellular")}, 0, R"({"kind":"cellular","iface":"Cellular","expensive":true})"},
      {"cellular 244", {netAdapter(244, "Cell 2")}, 0, R"({"kind":"cellular","iface":"Cell 2","expensive":true})"},
      {"tunnel listed first",
       {netAdapter(53, "wg0"), netAdapter(6, "Wired", "WireGuard Tunnel"), netAdapter(6, "Ethernet")}, 0,
       R"({"kind":"ethernet","iface":"Ethernet"})"},
      {"meta in any case", {netAdapter(6, " mEtA "), netAdapter(6, "Metadata")}, 0,
       R"({"kind":"ethernet","iface":"Metadata"})"},
      {"ppp", {netAdapter(23, "Dial-up")}, 0, R"({"kind":"other","iface":"Dial-up"})"},
      {"escaped name", {netAdapter(6, "Eth \"1\" \\x")}, 0, R"({"kind":"ethernet","iface":"Eth \"1\" \\x"})"},
      {"nothing up", {netAdapter(6, "Ethernet", "", false), noGateway, netAdapter(24, "lo")}, 0, R"({"kind":"none"})"},
      {"no data", {}, 0, R"({"kind":"none"})"},
      {"failed", {netAdapter(6, "Ethernet")}, 5, "{}"},
  };
  for (const auto& c : cases) {
    os::FakeNetworkInfo info;
    info.adapters = c.adapters;
    info.error = c.error;
    EXPECT_EQ(Current(info), c.expected) << c.name;
  }
}

}  // namespace
