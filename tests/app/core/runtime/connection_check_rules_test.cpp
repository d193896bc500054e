/*
 * Checks two static rule functions on plain inputs, with no event loop or fakes: one classifies
 * parsed outbound JSON, the other builds a full user message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/runtime/connection_check_rules.h"

using namespace vantor;

TEST(ConnectionCheckRules, TimeSensitiveOutbounds) {
  // Padding and letter case in the type and method are ignored. A present method decides before
  // cipher is looked at, and a numeric type, an empty object or an array gives false instead of
  // throwing.
  const std::pair<const char*, bool> cases[] = {
      {R"({"type":"vmess"})", true},
      {R"({"type":" VMess\n"})", true},
      {R"({"type":"vless"})", false},
      {R"({"type":"shadowsocks","method":"2022-blake3-aes-128-gcm"})", true},
      {R"({"type":"ss","method":" 2022-BLAKE3-CHACHA20-POLY1305"})", true},
      {R"({"type":"ss","method":"aes-256-gcm","cipher":"2022-blake3-aes-128-gcm"})", false},  // method first
      {R"({"type":"ss","cipher":"2022-blake3-aes-128-gcm"})", true},
      {R"({"type":"ss","method":"aes-256-gcm"})", false},
      {R"({"type":"ss"})", false},
      {R"({"type":"trojan","method":"2022-blake3-aes-128-gcm"})", false},
      {R"({"type":7})", false},
      {R"({})", false},
      {R"([])", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ConnectionCheckRules::isTimeSensitiveOutbound(nlohmann::ordered_json::parse(text)), expected) << text;
  }
}

TEST(ConnectionCheckRules, WindowsOtherVpnTunnelNamesTheProgramTwiceOrNone) {
  EXPECT_EQ(ConnectionCheckRules::windowsOtherVpnTunnel(QStringLiteral("快连")),
            QStringLiteral("检测到「快连」的虚拟网卡正在使用，岫珀没法同时连接。请先在 快连 里断开，再连接岫珀。"));
  const QString unnamed =
      QStringLiteral("检测到另一个 VPN 的虚拟网卡正在使用，岫珀没法同时连接。请先断开那个 VPN，再连接岫珀。");
  EXPECT_EQ(ConnectionCheckRules::windowsOtherVpnTunnel(std::nullopt), unnamed);
  // A null name must give the same text as no name, or the message would show empty quotation
  // marks.
  EXPECT_EQ(ConnectionCheckRules::windowsOtherVpnTunnel(QString()), unnamed);
}
