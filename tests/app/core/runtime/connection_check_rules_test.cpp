#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/runtime/connection_check_rules.h"

using namespace vantor;

TEST(ConnectionCheckRules, TimeSensitiveOutbounds) {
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
