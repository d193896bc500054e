#include "kernel_fixture.h"

#include "support/deep_json.h"

#include <gtest/gtest.h>

namespace vantor::test {
namespace {

using Json = nlohmann::ordered_json;

QByteArray b64(const QByteArray& text) { return text.toBase64(); }

// One link per supported scheme, plus lines the kernel must skip.
QByteArray sampleList() {
  const QByteArray vmess = b64(R"({"v":"2","ps":"vm 1","add":"v.example.com","port":"443","id":"uuid-vm",)"
                               R"("aid":"0","scy":"auto","net":"ws","host":"cdn.example.com","path":"/ws","tls":"tls"})");
  const QByteArray sip002 = QByteArray("aes-256-gcm:pa:ss").toBase64(QByteArray::Base64UrlEncoding |
                                                                      QByteArray::OmitTrailingEquals);
  return "# comment line\n"
         "socks5://u:p@127.0.0.1:1080#%E9%A6%99%E6%B8%AF+01\n"
         "http://alice:secret@proxy.example.com:3128#web\r\n"
         "ss://" + sip002 + "@ss.example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp#ss one\n"
         "ss://" + b64("chacha20-ietf-poly1305:pw@1.2.3.4:8388") + "#legacy\n"
         "vmess://" + vmess + "\n"
         "vless://uuid-vl@vl.example.com:443?security=reality&pbk=KEY&sid=ab&sni=www.example.com&type=grpc&serviceName=svc#vl\n"
         "trojan://pw@tr.example.com:443?sni=tr.example.com#tr\n"
         "hy2://auth@[2001:db8::1]:8443?obfs=salamander&obfs-password=op&insecure=1#hy\n"
         "tuic://x@h.example.com:1#unsupported\n"
         "socks5://no-port.example.com#broken\n"
         "vmess://not-base64!\n";
}

TEST(ParseSubscription, TurnsEachSupportedLinkIntoAnOutbound) {
  const CoreResult r = runCore({"-parse-subscription"}, sampleList());
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const Json out = r.json();
  ASSERT_TRUE(out.is_array()) << r.out.toStdString();

  struct Expected {
    const char* name;
    const char* type;
    const char* server;
    int port;
    const char* member;
    Json value;
  };
  const std::vector<Expected> expected{
      {"香港 01", "socks", "127.0.0.1", 1080, "password", "p"},
      {"web", "http", "proxy.example.com", 3128, "username", "alice"},
      {"ss one", "shadowsocks", "ss.example.com", 8388, "password", "pa:ss"},
      {"legacy", "shadowsocks", "1.2.3.4", 8388, "method", "chacha20-ietf-poly1305"},
      {"vm 1", "vmess", "v.example.com", 443, "transport", Json{{"type", "ws"}, {"path", "/ws"}, {"headers", {{"Host", "cdn.example.com"}}}}},
      {"vl", "vless", "vl.example.com", 443, "uuid", "uuid-vl"},
      {"tr", "trojan", "tr.example.com", 443, "tls", Json{{"enabled", true}, {"server_name", "tr.example.com"}}},
      {"hy", "hysteria2", "2001:db8::1", 8443, "obfs", Json{{"type", "salamander"}, {"password", "op"}}},
  };
  ASSERT_EQ(out.size(), expected.size()) << r.out.toStdString();
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Json& o = out[i];
    EXPECT_EQ(o.value("name", ""), expected[i].name);
    EXPECT_EQ(o.value("type", ""), expected[i].type);
    EXPECT_EQ(o.value("server", ""), expected[i].server);
    EXPECT_EQ(o.value("server_port", 0), expected[i].port);
    EXPECT_EQ(o.value(expected[i].member, Json()), expected[i].value);
  }
  EXPECT_EQ(out[2].value("plugin", ""), "obfs-local");
  EXPECT_EQ(out[5]["tls"]["reality"], (Json{{"enabled", true}, {"public_key", "KEY"}, {"short_id", "ab"}}));
  EXPECT_EQ(out[5]["transport"], (Json{{"type", "grpc"}, {"service_name", "svc"}}));
}

TEST(ParseSubscription, Base64ListGivesTheSameOutbounds) {
  const CoreResult plain = runCore({"-parse-subscription"}, sampleList());
  // Line-wrapped, as panels send it.
  QByteArray encoded = b64(sampleList());
  for (qsizetype at = 76; at < encoded.size(); at += 78) encoded.insert(at, "\r\n");
  const CoreResult coded = runCore({"-parse-subscription"}, encoded);
  ASSERT_EQ(coded.exitCode, 0);
  EXPECT_EQ(coded.json(), plain.json());
  EXPECT_EQ(coded.json().size(), 8u);
}

TEST(ParseSubscription, ReadsSip008AndAnswersAnEmptyArrayForNothing) {
  const QByteArray sip008 = R"({"version":1,"servers":[{"server":"s.example.com","server_port":8388,)"
                            R"("method":"aes-128-gcm","password":"pw","remarks":"东京"},{"server":"","server_port":1}]})";
  const CoreResult r = runCore({"-parse-subscription"}, sip008);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.json(), Json::parse(R"([{"name":"东京","type":"shadowsocks","server":"s.example.com",)"
                                  R"("server_port":8388,"method":"aes-128-gcm","password":"pw"}])"));

  for (const QByteArray& input : {QByteArray(), QByteArray("just some text\n")}) {
    const CoreResult none = runCore({"-parse-subscription"}, input);
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out.trimmed(), "[]");
  }
}

TEST(ParseSubscription, DeeplyNestedJsonIsNotReadAsALinkList) {
  const std::string vmess = R"({"add":"v.example","port":443,"id":"u","x":)" + deepJson(kHostileDepth) + "}";
  const QByteArray inputs[] = {
      QByteArray::fromStdString(R"({"version":1,"servers":[)" + deepJson(kHostileDepth) + "]}"),
      "vmess://" + QByteArray::fromStdString(vmess).toBase64() + "\n",
  };
  for (const QByteArray& input : inputs) {
    const CoreResult r = runCore({"-parse-subscription"}, input);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.trimmed(), "[]");
  }
}

}  // namespace
}  // namespace vantor::test
