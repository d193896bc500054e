/*
 * Feeds ParseProcNetTcp literal tables in the layout of /proc/net/tcp and tcp6 and compares the
 * listeners it returns, in row order. Only rows in state 0A count, and rows that cannot be parsed
 * are dropped without ending the parse.
 */
#include <gtest/gtest.h>

#include "host/os/linux/linux_network_info.h"

using vantor::os::LinuxNetworkInfo;
using vantor::os::TcpListener;

namespace {

TEST(ProcNetTcp, ListeningRowsWithTheirAddressesAndPorts) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
      "   1: 00000000:1E61 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
      "   2: 0100007F:B4C7 0100007F:B93C 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0\n"
      "   3: 0A01A8C0:0050 00000000:0000 0A\n"
      "   4: garbage\n"
      "   5: 0100007G:1F90 00000000:0000 0A 0\n"
      "\n";
  EXPECT_EQ(LinuxNetworkInfo::ParseProcNetTcp(v4, false),
            (std::vector<TcpListener>{{"127.0.0.1", 8080}, {"0.0.0.0", 7777}, {"192.168.1.10", 80}}));

  // An IPv6 address other than :: and ::1 comes back as the plain text v6. Row 3 is not listening,
  // and it also ends without a newline.
  const std::string v6 =
      "  sl  local_address                         remote_address                        st\n"
      "   0: 00000000000000000000000000000000:1E61 00000000000000000000000000000000:0000 0A 0\n"
      "   1: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A 0\n"
      "   2: 000080FE00000000FF005452120000FE:0016 00000000000000000000000000000000:0000 0A 0\n"
      "   3: 00000000000000000000000001000000:0278 00000000000000000000000000000000:0000 06 0";
  EXPECT_EQ(LinuxNetworkInfo::ParseProcNetTcp(v6, true),
            (std::vector<TcpListener>{{"::", 7777}, {"::1", 631}, {"v6", 22}}));
  EXPECT_TRUE(LinuxNetworkInfo::ParseProcNetTcp("", false).empty());
  EXPECT_TRUE(LinuxNetworkInfo::ParseProcNetTcp("header only", true).empty());
}

}  // namespace
