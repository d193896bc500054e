#include <gtest/gtest.h>

#include "host/netprobe/network_kind_probe.h"
#include "host/os/linux/linux_network_info.h"

using namespace vantor;

namespace {

TEST(LinuxNetworkInfo, ListsThisMachinesAdapters) {
  os::LinuxNetworkInfo info;
  std::size_t buffer = 15360;
  std::vector<os::NetAdapter> adapters;
  ASSERT_EQ(info.Adapters(&buffer, &adapters), 0u);
  const auto lo = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "lo"; });
  ASSERT_NE(lo, adapters.end());
  EXPECT_EQ(lo->ifType, 24u);
  EXPECT_TRUE(lo->up);
  EXPECT_GT(lo->luid, 0u);
  EXPECT_NE(std::find(lo->unicast.begin(), lo->unicast.end(), "127.0.0.1"), lo->unicast.end());

  const std::string answer = netprobe::NetworkKindProbe::Current(info);
  EXPECT_TRUE(answer.starts_with("{\"kind\":\"")) << answer;
  EXPECT_TRUE(answer.ends_with("}")) << answer;
}

TEST(LinuxNetworkInfo, InterfaceTypesFromTheLinkLayer) {
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(1, false, false), 6u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(1, true, false), 71u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(1, false, true), 243u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(512, false, false), 23u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(772, false, false), 24u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(65534, false, false), 53u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(776, false, false), 131u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(768, false, false), 131u);
}

}  // namespace
