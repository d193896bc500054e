/*
 * Checks how network adapters are sorted into own, tunnel and uplink, how a program is named from
 * adapter text, and how a text listing of foreign tunnels is parsed. The table tests take needles
 * and expected programs from the tables themselves, so they follow changed wording but depend on
 * row positions. The parser tests go from whole listings down to single quoted strings, then to
 * randomly damaged input.
 */
#include <gtest/gtest.h>

#include <random>

#include "host/netprobe/adapter_rules.h"
#include "host/netprobe/foreign_tunnel_text.h"

using namespace vantor::netprobe;

namespace {

// Starts from an adapter that is up and has a gateway and a unicast address, so a test can clear
// one field and see its effect alone. The fixed GUID is not the own adapter's, which leaves name
// and description to decide.
AdapterFacts adapterOf(std::uint32_t ifType, std::string name, std::string description = "") {
  AdapterFacts a;
  a.adapterName = "{00000000-0000-0000-0000-000000000001}";
  a.ifType = ifType;
  a.up = true;
  a.hasGateway = true;
  a.hasUnicast = true;
  a.name = std::move(name);
  a.description = std::move(description);
  return a;
}

TEST(TunnelKeywords, EveryContainsRowMatchesAnywhereInNameOrDescription) {
  // Indexes 0 to 28 are the contains rows and 29 is the whole-name row of the next test, so
  // inserting a row means adjusting both tests.
  for (std::size_t i = 0; i < 29; ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const TunnelKeyword& k = kTunnelKeywords[i];
    ASSERT_EQ(k.match, NeedleMatch::Contains);
    const std::string upper = [&] {
      std::string u(k.keyword);
      // The cast matters because toupper is undefined for negative char values.
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u;
    }();
    // The letters on both sides show that no word boundary is needed, and the upper case that case
    // is ignored.
    EXPECT_TRUE(NetworkAdapters::HasTunnelKeyword("x" + upper + "y", ""));
    EXPECT_TRUE(NetworkAdapters::HasTunnelKeyword("Ethernet 2", "Adapter " + upper + " #3"));
  }
}

TEST(TunnelKeywords, LastRowOnlyAsTheWholeTrimmedName) {
  EXPECT_EQ(kTunnelKeywords[29].match, NeedleMatch::Equals);
  EXPECT_TRUE(NetworkAdapters::HasTunnelKeyword("  META ", ""));
  EXPECT_TRUE(NetworkAdapters::HasTunnelKeyword("\tMeta\r\n", "x"));
  EXPECT_FALSE(NetworkAdapters::HasTunnelKeyword("Metadata", ""));
  // This row looks at the name only; the same word as a description doesn't count.
  EXPECT_FALSE(NetworkAdapters::HasTunnelKeyword("Ethernet", "meta"));
  EXPECT_FALSE(NetworkAdapters::HasTunnelKeyword("Ethernet", "Intel(R) Ethernet I219-V"));
}

TEST(AdapterRules, OwnAdapter) {
  AdapterFacts byGuid = adapterOf(kIfTypePropVirtual, "Local Area Connection 7", "x");
  byGuid.adapterName = std::string(OwnAdapterGuid);
  // Upper-casing the GUID shows that it is compared without regard to case. Name and description
  // match nothing here, so the GUID alone decides.
  for (char& c : byGuid.adapterName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(AdapterRules::IsOwnAdapter(byGuid));
  EXPECT_TRUE(AdapterRules::IsOwnAdapter(adapterOf(53, "VANTOR")));
  EXPECT_TRUE(AdapterRules::IsOwnAdapter(adapterOf(53, "Ethernet 3", "Vantor Tunnel")));
  // The name must match as a whole: "VANTOR" passes above, but a numbered variant doesn't.
  EXPECT_FALSE(AdapterRules::IsOwnAdapter(adapterOf(53, "Vantor 2")));
  EXPECT_FALSE(AdapterRules::IsOwnAdapter(adapterOf(53, "wintun", "WireGuard Tunnel")));
}

TEST(AdapterRules, TunnelsPseudoTunnelsVirtualMachinesAndUplinks) {
  struct Case {
    AdapterFacts adapter;
    bool tunnel;
    bool uplink;
  };
  AdapterFacts down = adapterOf(kIfTypeEthernet, "Ethernet");
  down.up = false;
  AdapterFacts noGateway = adapterOf(kIfTypeWifi, "WLAN");
  noGateway.hasGateway = false;
  // Type alone doesn't settle it. A PropVirtual adapter with a plain name is a tunnel, yet the
  // Hyper-V one of the same type is not, and an Ethernet type becomes a tunnel through its
  // description. The two answers are independent: the PPP row is both tunnel and uplink, the
  // loopback row neither.
  const std::vector<Case> cases = {
      {adapterOf(kIfTypeTunnel, "Teredo Tunneling Pseudo-Interface"), false, false},
      {adapterOf(kIfTypeTunnel, "Ethernet 4", "Microsoft IP-HTTPS Platform Adapter"), false, false},
      {adapterOf(kIfTypePropVirtual, "vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter"), false, false},
      {adapterOf(kIfTypeEthernet, "vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter"), false, true},
      {adapterOf(kIfTypePropVirtual, "Local Area Connection"), true, false},
      {adapterOf(kIfTypeEthernet, "Ethernet 5", "WireGuard Tunnel"), true, false},
      {adapterOf(kIfTypePpp, "Company VPN"), true, true},
      {adapterOf(kIfTypeEthernet, "Ethernet", "Intel(R) Ethernet"), false, true},
      {adapterOf(kIfTypeWifi, "WLAN"), false, true},
      {adapterOf(kIfTypeLoopback, "Loopback Pseudo-Interface 1"), false, false},
      {down, false, false},
      {noGateway, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adapter.name + " " + std::to_string(c.adapter.ifType));
    EXPECT_EQ(AdapterRules::IsTunnelAdapter(c.adapter), c.tunnel);
    EXPECT_EQ(AdapterRules::IsUplink(c.adapter), c.uplink);
  }
}

TEST(AdapterRules, AppOfWalksTheRowsInOrder) {
  // Every contains row names its program from the name and from the description,
  // unless an earlier row's needle is part of it.
  for (std::size_t i = 0; i < 29; ++i) {
    const AdapterProgramRow& row = kAdapterPrograms[i];
    if (row.match == NeedleMatch::Equals) continue;
    SCOPED_TRACE("row " + std::to_string(i + 1));
    // Finds the row that should win: the earliest contains row whose needle lies inside this row's
    // needle, or the row itself. Such an earlier row matches first on any text holding the longer
    // needle.
    std::size_t first = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (kAdapterPrograms[j].match == NeedleMatch::Contains &&
          row.needle.find(kAdapterPrograms[j].needle) != std::string_view::npos) {
        first = j;
        break;
      }
    }
    // The brackets keep the name from being equal to the needle, so only a contains match can
    // succeed.
    EXPECT_EQ(AdapterRules::AppOf("[" + std::string(row.needle) + "]", ""), kAdapterPrograms[first].program);
    EXPECT_EQ(AdapterRules::AppOf("Ethernet", std::string(row.needle)), kAdapterPrograms[first].program);
  }
  EXPECT_EQ(kAdapterPrograms[3].match, NeedleMatch::Equals);
  EXPECT_EQ(AdapterRules::AppOf(" Meta ", ""), kAdapterPrograms[3].program);      // row 4
  EXPECT_EQ(AdapterRules::AppOf("Metadata", ""), "");
  EXPECT_EQ(AdapterRules::AppOf("x", "Meta Tunnel"), kAdapterPrograms[4].program);  // row 5
  EXPECT_EQ(AdapterRules::AppOf("x", "powered by xray-core"), kAdapterPrograms[10].program);
  EXPECT_EQ(AdapterRules::AppOf("Sangfor SSL", ""), kAdapterPrograms[28].program);  // row 29
  // The name is read before the description.
  EXPECT_EQ(AdapterRules::AppOf("tailscale0", "WireGuard"), kAdapterPrograms[19].program);
  EXPECT_EQ(AdapterRules::AppOf("Ethernet", "Intel"), "");
}

TEST(ForeignTunnelText, ReadsNamesDescriptionsAndEscapes) {
  // Six lines give four entries: "skip me" has no marker and the unterminated quote is dropped
  // without stopping the lines after it.
  const std::string text =
      "外部隧道 网卡 \"wg0\" 描述 \"WireGuard Tunnel\"\r\n"
      "skip me\n"
      "网卡 \"say \\\"hi\\\" \\\\ \\u4e2d\\U0001F600\\x41\\a\\b\\f\\n\\r\\t\\v\"\n"
      "网卡 \"unterminated\n"
      "网卡 \"Meta\"\n"
      "描述 \"before\" 网卡 \"tap0\"";
  const auto list = ForeignTunnelText::Parse(text);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (ForeignTunnel{"WireGuard", "wg0"}));
  // The literal is split before "A" because a C++ hex escape takes every hex digit that follows
  // and would read \x80A as one value.
  EXPECT_EQ(list[1].iface, "say \"hi\" \\ 中\xF0\x9F\x98\x80" "A\a\b\f\n\r\t\v");
  EXPECT_EQ(list[1].app, "");
  EXPECT_EQ(list[2], (ForeignTunnel{"Clash", "Meta"}));  // app from the name alone
  EXPECT_EQ(list[3].iface, "tap0");  // the description marker is searched from the line's start
}

TEST(ForeignTunnelText, BadQuotesFail) {
  // In order: no opening quote, no closing quote, an unknown escape, too few hex digits, a non-hex
  // digit, a code point above 10FFFF, a backslash at the end, and an escaped quote that therefore
  // doesn't close the string.
  const std::vector<std::string> bad = {"x", "\"open", "\"\\q\"", "\"\\x4\"", "\"\\u12G4\"", "\"\\U00110000\"",
                                        "\"\\", "\"a\\\""};
  for (const auto& line : bad) EXPECT_FALSE(ForeignTunnelText::ReadQuoted(line, 0).ok) << line;
  const auto ok = ForeignTunnelText::ReadQuoted("x\"\\U0010FFFF\" y", 1);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, "\xF4\x8F\xBF\xBF");
  // next is the index just past the closing quote: the opening one is at 1, the escape fills 2 to
  // 11 and the closing one is at 12.
  EXPECT_EQ(ok.next, 13u);
  EXPECT_TRUE(ForeignTunnelText::Parse("").empty());
  EXPECT_TRUE(ForeignTunnelText::Parse("网卡 ").empty());
}

TEST(ForeignTunnelText, SurrogateEscapesNeverMakeInvalidUtf8) {
  // Each surrogate escape becomes U+FFFD (EF BF BD), while D7FF and E000, the neighbours just
  // outside the surrogate range, are encoded normally.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"\\uD800\"", "\xEF\xBF\xBD"},
      {"\"\\udfff\"", "\xEF\xBF\xBD"},
      {"\"\\U0000DC00x\"", "\xEF\xBF\xBDx"},
      {"\"\\uD83D\\uDE00\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an escaped pair is two lone halves
      {"\"\\uD7FF\\uE000\"", "\xED\x9F\xBF\xEE\x80\x80"},
  };
  for (const auto& [line, value] : cases) {
    const auto q = ForeignTunnelText::ReadQuoted(line, 0);
    ASSERT_TRUE(q.ok) << line;
    EXPECT_EQ(q.value, value) << line;
  }
}

TEST(ForeignTunnelText, AnyTextGivesAListNoLongerThanItsLines) {
  const std::string seed = "网卡 \"wg0\" 描述 \"WireGuard\"\n网卡 \"a\\u4e2d\\x41\"\r\n";
  // A fixed seed, used without a distribution, gives the same inputs on every run and standard
  // library.
  std::mt19937 rng(30);
  for (int i = 0; i < 3000; ++i) {
    // Cuts at any byte, from empty to the full text, so a multi-byte character may be split.
    std::string text = seed.substr(0, rng() % (seed.size() + 1));
    // Odd passes also overwrite one byte. Index 8 picks just the first byte of the last character,
    // which gives broken UTF-8.
    if (!text.empty() && i % 2) text[rng() % text.size()] = "\"\\xuU\n\r 网"[rng() % 9];
    // Counted after the damage, since the overwritten byte can add or remove a newline.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    EXPECT_LE(ForeignTunnelText::Parse(text).size(), lines);
  }
}

}  // namespace
