/*
 * Pins down the text rules under the proxy code: which hosts count as loopback, how host and port
 * entries, server lists and PAC addresses are taken apart, and how our own server and bypass texts
 * are built. The parsers are strict, since their answers decide whether a setting is taken for
 * ours. The small helpers for trimming, splitting, joining and detail items come last.
 */
#include <gtest/gtest.h>

#include "host/sysproxy/proxy_text.h"

using namespace vantor::sysproxy;
namespace PST = vantor::sysproxy::ProxyServerText;

namespace {

TEST(ProxyServerText, LoopbackHosts) {
  // All of 127.x.x.x counts if it has four parts, and leading zeros, letter case, outer blanks and
  // IPv6 brackets make no difference.
  for (const char* yes : {"127.0.0.1", "127.1.2.3", "127.000.0.001", "LOCALHOST", " localhost ", "::1", "[::1]"}) {
    EXPECT_TRUE(PST::IsLoopbackHost(yes)) << yes;
  }
  // Short forms such as 127.1 are refused, as are parts over 255, an empty part, a trailing dot
  // and an unclosed bracket.
  for (const char* no : {"127.1", "127.0.0.256", "128.0.0.1", "127.0.0.1.5", "127.0.0.x", "127..0.1", "",
                         "localhost.", "[::1", "127.0.0.99999999999"}) {
    EXPECT_FALSE(PST::IsLoopbackHost(no)) << no;
  }
}

TEST(ProxyServerText, HostPortEntries) {
  const HostPort v4 = PST::ParseHostPort(" 127.0.0.1:36500 ");
  EXPECT_TRUE(v4.ok);
  EXPECT_EQ(v4.host, "127.0.0.1");
  EXPECT_EQ(v4.port, 36500);
  const HostPort v6 = PST::ParseHostPort("[::1]:8080");
  EXPECT_TRUE(v6.ok);
  // The brackets stay in the host. They are also required with a port: in "::1:8080" nothing shows
  // where the address ends.
  EXPECT_EQ(v6.host, "[::1]");
  for (const char* bad : {"", "::1:8080", "127.0.0.1", "127.0.0.1:", ":80", "h:0", "h:65536", "h:+80", "h: 80",
                          "[::1]8080", "[::1", "h:99999999999"}) {
    EXPECT_FALSE(PST::ParseHostPort(bad).ok) << bad;
  }
}

TEST(ProxyServerText, ServerLists) {
  EXPECT_TRUE(PST::AllLoopbackOnPort("http=127.0.0.1:36500;https=127.0.0.1:36500", 36500));
  // An empty entry after the last ';' is skipped, but ";;" below holds no entry at all and so
  // doesn't count as loopback.
  EXPECT_TRUE(PST::AllLoopbackOnPort("http=127.0.0.1:36500;https=127.0.0.1:36500;", 36500));
  EXPECT_TRUE(PST::AllLoopbackOnPort("[::1]:36500", 36500));
  EXPECT_FALSE(PST::AllLoopbackOnPort("::1:36500", 36500));
  EXPECT_FALSE(PST::AllLoopbackOnPort("127.0.0.1:36500;10.0.0.1:36500", 36500));
  EXPECT_FALSE(PST::AllLoopbackOnPort("127.0.0.1:36500", 36501));
  EXPECT_FALSE(PST::AllLoopbackOnPort(";;", 36500));
  // Port 0 is never valid, so it doesn't match even when 0 is the port asked for.
  EXPECT_FALSE(PST::AllLoopbackOnPort("127.0.0.1:0", 0));
  EXPECT_FALSE(PST::AllLoopbackOnPort("127.0.0.1", 36500));
  // Without a port to compare, an entry may leave it out.
  EXPECT_TRUE(PST::AllLoopback("127.0.0.1"));
  EXPECT_TRUE(PST::AllLoopback("socks=localhost:1080; http=127.0.0.1"));
  EXPECT_FALSE(PST::AllLoopback("10.1.2.3:8080"));
  EXPECT_FALSE(PST::AllLoopback(""));

  EXPECT_TRUE(PST::PointsAtOwnPorts("127.0.0.1:41500", {36500, 41500}));
  EXPECT_FALSE(PST::PointsAtOwnPorts("127.0.0.1:41500", {}));
}

TEST(ProxyServerText, PacUrls) {
  EXPECT_TRUE(PST::PacOnLoopback("http://user@127.0.0.1:8080/proxy.pac"));
  EXPECT_TRUE(PST::PacOnLoopback(" HTTPS://LocalHost/x?y#z"));
  // The host starts after the last '@', so the user part here is "a@b".
  EXPECT_TRUE(PST::PacOnLoopback("http://a@b@127.0.0.1/pac"));
  EXPECT_FALSE(PST::PacOnLoopback("http://"));
  EXPECT_FALSE(PST::PacOnLoopback("http:///pac"));
  EXPECT_FALSE(PST::PacOnLoopback("file://127.0.0.1/pac"));
  EXPECT_FALSE(PST::PacOnLoopback("http://wpad.corp/pac"));
  EXPECT_FALSE(PST::PacOnLoopback(""));
}

TEST(ProxyText, ServerAndBypassTexts) {
  EXPECT_EQ(LoopbackServer(36500), "127.0.0.1:36500");
  // A port out of range gives an empty text rather than an address that can't work.
  EXPECT_EQ(LoopbackServer(0), "");
  EXPECT_EQ(LoopbackServer(65536), "");

  const std::string defaults =
      "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;"
      "172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;169.254.*;*.local;*.lan;*.home.arpa;";
  EXPECT_EQ(BypassList({}), defaults + "<local>");
  // Entries are trimmed and compared without regard to case, so repeats of the defaults vanish and
  // <local> stays last.
  EXPECT_EQ(BypassList({"LOCALHOST", "<LOCAL>", " 10.* "}), defaults + "<local>");
  // Each text is split at ';' first, blank parts are dropped and the first spelling of a repeated
  // entry wins.
  EXPECT_EQ(BypassList({"*.Corp.example; ;intranet;*.corp.EXAMPLE", "Intranet;x"}),
            defaults + "*.Corp.example;intranet;x;<local>");
}

TEST(ProxyText, SmallHelpers) {
  EXPECT_EQ(TrimBlanks(" \t\r\nx y\n"), "x y");
  EXPECT_EQ(TrimBlanks("\vx\f"), "\vx\f");
  EXPECT_EQ(SplitOnChar("", ';'), std::vector<std::string>{""});
  // Splitting gives one part more than there are separators: three ';' make four parts, empty ones
  // included.
  EXPECT_EQ(SplitOnChar("a;;b;", ';'), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(4294967295u), "4294967295");
  EXPECT_TRUE(IsValidPort(1));
  EXPECT_TRUE(IsValidPort(65535));
  EXPECT_FALSE(IsValidPort(0));
  EXPECT_FALSE(IsValidPort(65536));
  // Separators of either kind at the joint shrink to a single one.
  EXPECT_EQ(JoinPath("C:\\Users\\u\\AppData\\Local\\/", "\\Vantor\\sysproxy-backup.txt"),
            "C:\\Users\\u\\AppData\\Local\\Vantor\\sysproxy-backup.txt");
  EXPECT_EQ(JoinPath("", "name"), "name");
  EXPECT_EQ(JoinPath("folder", ""), "folder");
  EXPECT_TRUE(IsAsciiText("VPN 1"));
  EXPECT_FALSE(IsAsciiText("公司"));

  std::string detail;
  // An empty item adds nothing, not even the blank that separates items.
  AppendDetailItem(detail, "");
  EXPECT_EQ(detail, "");
  AppendDetailItem(detail, OpDetail("lan_apply", 87));
  AppendDetailItem(detail, "port=36500");
  EXPECT_EQ(detail, "op=lan_apply err=87 port=36500");
}

}  // namespace
