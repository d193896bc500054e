/*
 * Pins the exact text of the reply records that cross the bridge, and how the decoders take text
 * written by others. The table tests encode a record, compare the whole text, then decode it, so
 * field order and left-out fields count as part of the format. The JSON decoders answer NotJson,
 * NotObject, Incomplete or Ok, and a member of the wrong type can read as unset and still give Ok.
 * Stats differ: they are two plain numbers, and their decoder answers true or false.
 */
#include <gtest/gtest.h>

#include "channels/bridge/json_text.h"
#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"

using namespace vantor::bridge;
using namespace vantor::bridge::vpn;

namespace {

TEST(BridgeJsonText, EscapesOnlyQuotesBackslashesAndControls) {
  EXPECT_EQ(JsonQuoted("a\"b\\c\td/é\x7f"), "\"a\\\"b\\\\c\\u0009d/é\x7f\"");
  // The length is given because a view made from the bare pointer would end at the first NUL and
  // be empty.
  EXPECT_EQ(JsonQuoted(std::string_view("\0\n", 2)), "\"\\u0000\\u000a\"");
}

// The replacement is the three bytes EF BF BD. E4 BD is a valid start cut short and becomes one
// replacement; E0 80 80 becomes three, because 80 may not follow E0 and each byte then counts
// alone. F4 8F BF BF is the highest code point, U+10FFFF, and passes, while F5 can start nothing.
// A backslash right after a cut sequence must still be escaped, not swallowed.
TEST(BridgeJsonText, EachMalformedSequenceBecomesOneReplacementCharacter) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xE4\xBD\xA0\xF0\x9F\x98\x80\xEF\xBF\xBD", "\"\xE4\xBD\xA0\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
      {"\xE4\xBD", "\"\xEF\xBF\xBD\""},
      {"\xE4\xBD\\", "\"\xEF\xBF\xBD\\\\\""},
      {"\x80\xBF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC1\x81", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x8F\xBF\xBF|\xF5", "\"\xF4\x8F\xBF\xBF|\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonQuoted(c.in), c.out) << c.in;
  }
}

// Port 0 stands for no port and is left out of the text, as in the first case; 36500 is written
// even though ok is false.
TEST(QuickResultReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const struct {
    QuickResultReply reply;
    const char* bytes;
  } cases[] = {
      {{true, "ok", "port=1", 0}, R"({"ok":true,"code":"ok","detail":"port=1"})"},
      {{false, "x", "", 36500}, R"({"ok":false,"code":"x","detail":"","port":36500})"},
      {{false, "restore_failed", "op=\"set\"\nerr=5", 0}, R"({"ok":false,"code":"restore_failed","detail":"op=\"set\"\u000aerr=5"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeQuickResult(c.reply), c.bytes);
    QuickResultReply back;
    ASSERT_EQ(DecodeQuickResult(c.bytes, &back), ReplyDecode::Ok) << c.bytes;
    EXPECT_EQ(back, c.reply) << c.bytes;
  }
}

TEST(QuickResultReplyRecord, ReadsWhatAnotherHostMightSend) {
  QuickResultReply r;
  std::string error;
  EXPECT_EQ(DecodeQuickResult("{oops", &r, &error), ReplyDecode::NotJson);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(DecodeQuickResult("[1]", &r), ReplyDecode::NotObject);
  // A port out of range is no port; a numeric code still reads as text.
  ASSERT_EQ(DecodeQuickResult(R"({"ok":1,"code":5,"port":70000.5})", &r), ReplyDecode::Ok);
  EXPECT_EQ(r, (QuickResultReply{false, "5", "", 0}));
  ASSERT_EQ(DecodeQuickResult(R"({"ok":true,"port":4242.9})", &r), ReplyDecode::Ok);
  EXPECT_EQ(r.port, 4242);
}

TEST(QuickStatusReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const struct {
    QuickStatusReply reply;
    const char* bytes;
    // Kept apart from reply because writing can lose something: port -3 goes out as 0 and comes
    // back as 0.
    QuickStatusReply readBack;
  } cases[] = {
      // The exit kind of an earlier run is not written while one runs.
      {{true, 36500, true, kExitCrashed}, R"({"running":true,"port":36500,"proxyIsOurs":true})", {true, 36500, true, ""}},
      {{false, -3, false, kExitCrashed}, R"({"running":false,"port":0,"proxyIsOurs":false,"exitKind":"crashed"})",
       {false, 0, false, kExitCrashed}},
      {{false, 0, false, ""}, R"({"running":false,"port":0,"proxyIsOurs":false})", {false, 0, false, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeQuickStatus(c.reply), c.bytes);
    QuickStatusReply back;
    ASSERT_EQ(DecodeQuickStatus(c.bytes, &back), ReplyDecode::Ok) << c.bytes;
    EXPECT_EQ(back, c.readBack) << c.bytes;
  }
  QuickStatusReply failed;
  // An error answer has none of the status members, so it is Incomplete and not mistaken for a
  // stopped kernel.
  EXPECT_EQ(DecodeQuickStatus(R"({"ok":false,"code":"channel_error"})", &failed), ReplyDecode::Incomplete);
}

// A record with nothing but a state is written as the bare word, such as connected; with asked set
// as well it becomes an object. The decoder takes both forms.
TEST(TunnelStatusReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  TunnelStatusReply full;
  full.state = kConnecting;
  full.asked = true;
  full.phase = "create-adapter";
  full.lastExit = "core_crashed";
  full.lastExitMsg = "退出码 2";
  full.foreignTunnels = {{"Clash", "utun3"}, {"", "wg0"}};
  full.foreignTunnelsRaw = "Clash|utun3;|wg0";
  TunnelStatusReply rawOnly;
  rawOnly.state = kConnected;
  rawOnly.foreignTunnelsRaw = "???";
  TunnelStatusReply asked;
  asked.state = kDisconnected;
  asked.asked = true;
  const struct {
    TunnelStatusReply reply;
    const char* bytes;
  } cases[] = {
      {{.state = kConnected}, "connected"},
      {asked, R"({"state":"disconnected","asked":true})"},
      {full,
       R"({"state":"connecting","asked":true,"phase":"create-adapter","lastExit":"core_crashed","lastExitMsg":"退出码 2",)"
       R"("foreignTunnels":[{"app":"Clash","iface":"utun3"},{"app":"","iface":"wg0"}],"foreignTunnelsRaw":"Clash|utun3;|wg0"})"},
      // A raw text that names no tunnel still goes with an empty list.
      {rawOnly, R"({"state":"connected","foreignTunnels":[],"foreignTunnelsRaw":"???"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeTunnelStatus(c.reply), c.bytes);
    TunnelStatusReply back;
    ASSERT_EQ(DecodeTunnelStatus(c.bytes, &back), ReplyDecode::Ok) << c.bytes;
    EXPECT_EQ(back, c.reply) << c.bytes;
  }
  TunnelStatusReply bad;
  // A state of the wrong type is refused here, unlike the kind of a network reply, where a number
  // reads as unset and gives Ok.
  EXPECT_EQ(DecodeTunnelStatus(R"({"state":5})", &bad), ReplyDecode::Incomplete);
  EXPECT_EQ(DecodeTunnelStatus(R"({"state":)", &bad), ReplyDecode::NotJson);
}

// The expensive flag is written only when true. An empty iface is written for cellular but left
// out for none.
TEST(CurrentNetworkReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const struct {
    CurrentNetworkReply reply;
    const char* bytes;
  } cases[] = {
      {{kNetworkWifi, "Wi-Fi \"home\"", false}, R"({"kind":"wifi","iface":"Wi-Fi \"home\""})"},
      {{kNetworkCellular, "", true}, R"({"kind":"cellular","iface":"","expensive":true})"},
      {{kNetworkNone, "", false}, R"({"kind":"none"})"},
      {{}, "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeCurrentNetwork(c.reply), c.bytes);
  }
  for (const auto& c : cases) {
    CurrentNetworkReply back;
    // The default record is written as {} but cannot be read back, since an object without kind is
    // Incomplete.
    if (c.reply.kind.empty()) {
      EXPECT_EQ(DecodeCurrentNetwork(c.bytes, &back), ReplyDecode::Incomplete);
      continue;
    }
    ASSERT_EQ(DecodeCurrentNetwork(c.bytes, &back), ReplyDecode::Ok) << c.bytes;
    EXPECT_EQ(back, c.reply) << c.bytes;
  }
}

TEST(CurrentNetworkReplyRecord, ReadsWhatAnotherHostMightSend) {
  CurrentNetworkReply r;
  EXPECT_EQ(DecodeCurrentNetwork("{\"kind\":", &r), ReplyDecode::NotJson);
  EXPECT_EQ(DecodeCurrentNetwork(R"(["wifi"])", &r), ReplyDecode::NotObject);
  EXPECT_EQ(DecodeCurrentNetwork(R"({"expensive":true})", &r), ReplyDecode::Incomplete);
  // Values of the wrong type read as unset, never as the truth.
  ASSERT_EQ(DecodeCurrentNetwork(R"({"kind":7,"iface":["x"],"expensive":1})", &r), ReplyDecode::Ok);
  EXPECT_EQ(r, CurrentNetworkReply{});
}

TEST(HelperProbeReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const HelperProbeReply reply{kVerdictHelperTooOld, "helper_too_old", "helper=3 \"want\" 5"};
  const char* bytes = R"({"verdict":"helperTooOld","code":"helper_too_old","detail":"helper=3 \"want\" 5"})";
  EXPECT_EQ(EncodeHelperProbe(reply), bytes);
  HelperProbeReply back;
  ASSERT_EQ(DecodeHelperProbe(bytes, &back), ReplyDecode::Ok);
  EXPECT_EQ(back, reply);

  EXPECT_EQ(DecodeHelperProbe("{\"verdict\"", &back), ReplyDecode::NotJson);
  EXPECT_EQ(DecodeHelperProbe("[]", &back), ReplyDecode::NotObject);
  EXPECT_EQ(DecodeHelperProbe(R"({"code":"x"})", &back), ReplyDecode::Incomplete);
  // A null verdict is still present, so this is Ok where the missing one above was not. The
  // numeric code is dropped here, though DecodeQuickResult turns one into text.
  ASSERT_EQ(DecodeHelperProbe(R"({"verdict":null,"code":3,"detail":false})", &back), ReplyDecode::Ok);
  EXPECT_EQ(back, HelperProbeReply{});
}

// An unset flag is left out while false is written, so the reader can tell the two apart. The
// policy and detail members are written even when empty.
TEST(QuickPreflightReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const struct {
    QuickPreflightReply reply;
    const char* bytes;
  } cases[] = {
      {{"policy_ok", true, false, {"policy=policy_ok per_user=absent", "ports=36500:busy"}},
       R"({"policy":"policy_ok","portsExhausted":true,"foreignSystemProxy":false,)"
       R"("detail":["policy=policy_ok per_user=absent","ports=36500:busy"]})"},
      {{"policy_locked", std::nullopt, std::nullopt, {}}, R"({"policy":"policy_locked","detail":[]})"},
      {{"", std::nullopt, true, {"a\tb"}}, R"({"policy":"","foreignSystemProxy":true,"detail":["a\u0009b"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeQuickPreflight(c.reply), c.bytes);
    QuickPreflightReply back;
    ASSERT_EQ(DecodeQuickPreflight(c.bytes, &back), ReplyDecode::Ok) << c.bytes;
    EXPECT_EQ(back, c.reply) << c.bytes;
  }
}

TEST(QuickPreflightReplyRecord, ReadsWhatAnotherHostMightSend) {
  QuickPreflightReply r;
  EXPECT_EQ(DecodeQuickPreflight("{\"policy\":", &r), ReplyDecode::NotJson);
  EXPECT_EQ(DecodeQuickPreflight("[\"policy_ok\"]", &r), ReplyDecode::NotObject);
  // An empty object is Incomplete, yet the next one, which also lacks a policy, is Ok and its
  // policy reads as empty.
  EXPECT_EQ(DecodeQuickPreflight("{}", &r), ReplyDecode::Incomplete);
  ASSERT_EQ(DecodeQuickPreflight(R"({"portsExhausted":"yes","foreignSystemProxy":0,"detail":["a",1,null,""]})", &r),
            ReplyDecode::Ok);
  EXPECT_EQ(r, (QuickPreflightReply{"", std::nullopt, std::nullopt, {"a", ""}}));
  ASSERT_EQ(DecodeQuickPreflight(R"({"policy":"policy_ok","detail":"not a list"})", &r), ReplyDecode::Ok);
  EXPECT_TRUE(r.detail.empty());
}

// An empty tunnel list is written as [], an unset one is left out. deadPacOnly is a plain flag
// written only when true, so its false and its absence read the same.
TEST(NetworkEnvironmentReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const struct {
    NetworkEnvironmentReply reply;
    const char* bytes;
  } cases[] = {
      {{std::vector<ForeignTunnelEntry>{{"LetsVPN", "wg0"}, {"", "tun \"1\""}}, false, true, false, {"d1", "d2"}},
       R"({"foreignTunnels":[{"app":"LetsVPN","iface":"wg0"},{"app":"","iface":"tun \"1\""}],)"
       R"("forwarding":false,"deadSystemProxy":true,"detail":["d1","d2"]})"},
      {{std::vector<ForeignTunnelEntry>{}, std::nullopt, false, true, {}},
       R"({"foreignTunnels":[],"deadSystemProxy":false,"deadPacOnly":true,"detail":[]})"},
      {{std::nullopt, true, std::nullopt, false, {"forwarding on uplink eth0"}},
       R"({"forwarding":true,"detail":["forwarding on uplink eth0"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeNetworkEnvironment(c.reply), c.bytes);
    NetworkEnvironmentReply back;
    ASSERT_EQ(DecodeNetworkEnvironment(c.bytes, &back), ReplyDecode::Ok) << c.bytes;
    EXPECT_EQ(back, c.reply) << c.bytes;
  }
}

TEST(NetworkEnvironmentReplyRecord, ReadsWhatAnotherHostMightSend) {
  NetworkEnvironmentReply r;
  EXPECT_EQ(DecodeNetworkEnvironment("{\"detail\":[", &r), ReplyDecode::NotJson);
  EXPECT_EQ(DecodeNetworkEnvironment("[{}]", &r), ReplyDecode::NotObject);
  // No member is required here: {} is Ok and gives the default record, where the preflight decoder
  // answers Incomplete.
  ASSERT_EQ(DecodeNetworkEnvironment("{}", &r), ReplyDecode::Ok);
  EXPECT_EQ(r, NetworkEnvironmentReply{});
  ASSERT_EQ(DecodeNetworkEnvironment(
                R"({"foreignTunnels":[1,{"app":2,"iface":"x"}],"forwarding":"no","deadSystemProxy":null,)"
                R"("deadPacOnly":1,"detail":["a",{},""]})",
                &r),
            ReplyDecode::Ok);
  // The 1 in the list is dropped, but the object with a numeric app stays as an entry with an
  // empty app and iface x. The two optional flags become unset, while deadPacOnly, which has no
  // unset state, becomes false.
  EXPECT_EQ(r, (NetworkEnvironmentReply{std::vector<ForeignTunnelEntry>{{"", "x"}}, std::nullopt, std::nullopt, false,
                                        {"a", ""}}));
  ASSERT_EQ(DecodeNetworkEnvironment(R"({"foreignTunnels":{"app":"x"}})", &r), ReplyDecode::Ok);
  // An object in place of the list reads as unset, not as an empty list.
  EXPECT_EQ(r.foreignTunnels, std::nullopt);
}

TEST(StatsReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const struct {
    StatsReply reply;
    const char* bytes;
  } cases[] = {{{0, 0}, "0,0"}, {{12, 9223372036854775807}, "12,9223372036854775807"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeStats(c.reply), c.bytes);
    StatsReply back;
    ASSERT_TRUE(DecodeStats(c.bytes, &back)) << c.bytes;
    EXPECT_EQ(back, c.reply) << c.bytes;
  }
  // Outside the table because it does not come back as it went in: -5 is written as 0.
  EXPECT_EQ(EncodeStats({-5, 3}), "0,3");
}

TEST(StatsReplyRecord, ReadsWhatAnotherHostMightSend) {
  StatsReply r{1, 2};
  ASSERT_TRUE(DecodeStats(" 7 ,-8\n", &r));
  EXPECT_EQ(r, (StatsReply{7, 0}));
  // 9223372036854775808 is one above the largest signed 64-bit value and is refused rather than
  // clamped; a blank inside a number, as in 1 2, is refused too.
  for (const char* bad : {"", "12", "a,b", "1,2,3", "1.5,2", ",2", "1,", "9223372036854775808,1", "1 2,3"}) {
    // Preset to 1 and 2 so the check below shows that a failed decode leaves the record untouched.
    StatsReply kept{1, 2};
    EXPECT_FALSE(DecodeStats(bad, &kept)) << bad;
    EXPECT_EQ(kept, (StatsReply{1, 2})) << bad;
  }
}

// This reply is a bare JSON list, so here NotObject is the answer to an object, the reverse of the
// decoders that refuse a list.
TEST(NetworkConflictsReplyRecord, WritesTheHostsBytesAndReadsThemBack) {
  const NetworkConflictsReply reply{{"verdict:clash,unknown-local-proxy", "sysproxy:127.0.0.1:7890", "名字\"x\""}};
  const char* bytes = R"(["verdict:clash,unknown-local-proxy","sysproxy:127.0.0.1:7890","名字\"x\""])";
  EXPECT_EQ(EncodeNetworkConflicts(reply), bytes);
  NetworkConflictsReply back;
  ASSERT_EQ(DecodeNetworkConflicts(bytes, &back), ReplyDecode::Ok);
  EXPECT_EQ(back, reply);
  EXPECT_EQ(EncodeNetworkConflicts({}), "[]");

  EXPECT_EQ(DecodeNetworkConflicts("[\"a\"", &back), ReplyDecode::NotJson);
  EXPECT_EQ(DecodeNetworkConflicts(R"({"items":["a"]})", &back), ReplyDecode::NotObject);
  ASSERT_EQ(DecodeNetworkConflicts(R"(["a",1,{"b":2},null,""])", &back), ReplyDecode::Ok);
  EXPECT_EQ(back, (NetworkConflictsReply{{"a", ""}}));
}

}  // namespace
