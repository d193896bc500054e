#include <gtest/gtest.h>

#include "channels/bridge/json_text.h"
#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"

using namespace vantor::bridge;
using namespace vantor::bridge::vpn;

namespace {

TEST(BridgeJsonText, EscapesOnlyQuotesBackslashesAndControls) {
  EXPECT_EQ(JsonQuoted("a\"b\\c\td/é\x7f"), "\"a\\\"b\\\\c\\u0009d/é\x7f\"");
  EXPECT_EQ(JsonQuoted(std::string_view("\0\n", 2)), "\"\\u0000\\u000a\"");
}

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
  EXPECT_EQ(DecodeQuickStatus(R"({"ok":false,"code":"channel_error"})", &failed), ReplyDecode::Incomplete);
}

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
      {{kConnected}, "connected"},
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
  EXPECT_EQ(DecodeTunnelStatus(R"({"state":5})", &bad), ReplyDecode::Incomplete);
  EXPECT_EQ(DecodeTunnelStatus(R"({"state":)", &bad), ReplyDecode::NotJson);
}

}  // namespace
