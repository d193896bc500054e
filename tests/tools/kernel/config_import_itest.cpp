#include "kernel_fixture.h"

#include "support/deep_json.h"

#include <gtest/gtest.h>

namespace vantor::test {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> names(const Json& outbounds) {
  std::vector<std::string> out;
  for (const auto& o : outbounds) out.push_back(o.contains("name") ? o["name"].get<std::string>() : o.value("tag", ""));
  return out;
}

std::vector<std::pair<std::string, std::string>> codesAndPaths(const Json& warnings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& w : warnings) {
    for (const char* key : {"code", "path", "severity", "behavior", "message", "source"}) {
      EXPECT_TRUE(w.contains(key) && w[key].is_string()) << key;
    }
    out.emplace_back(w["code"], w["path"]);
  }
  return out;
}

TEST(ImportConfig, YamlProxiesBecomeOutboundsAndDroppedNodesAreNamed) {
  const QByteArray yaml = R"(mixed-port: 7890
proxies:
  - {name: "ss 1", type: ss, server: 1.2.3.4, port: 8388, cipher: AES-128-GCM, password: p}
  - name: vm
    type: vmess
    server: v.example.com
    port: "443"
    uuid: uuid-vm
    alterId: 0
    cipher: auto
    tls: true
    servername: s.example.com
    network: ws
    ws-opts: {path: /p, headers: {Host: h.example.com}}
  - {name: odd, type: foo, server: o.example.com, port: 1}
  - {name: far, type: trojan, server: t.example.com, port: 70000, password: x}
  - {name: s5, type: socks5, server: 127.0.0.1, port: 1080, username: u, password: p}
proxy-providers: {}
)";
  const CoreResult r = runCore({"-import-config"}, yaml);
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const Json out = r.json();
  ASSERT_TRUE(out.is_object()) << r.out.toStdString();
  const Json& outbounds = out["config"]["outbounds"];
  // Dropped nodes stay listed by name and type so the caller can count and hide them.
  EXPECT_EQ(names(outbounds), (std::vector<std::string>{"ss 1", "vm", "odd", "far", "s5"}));
  EXPECT_EQ(outbounds[0], Json::parse(R"({"name":"ss 1","type":"shadowsocks","server":"1.2.3.4","server_port":8388,)"
                                      R"("method":"aes-128-gcm","password":"p"})"));
  EXPECT_EQ(outbounds[1]["tls"], (Json{{"enabled", true}, {"server_name", "s.example.com"}}));
  EXPECT_EQ(outbounds[1]["transport"]["headers"]["Host"], "h.example.com");
  EXPECT_EQ(outbounds[4].value("type", ""), "socks");
  EXPECT_EQ(outbounds[4].value("username", ""), "u");
  EXPECT_EQ(out["config"]["proxy-providers"], Json::object());

  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(codesAndPaths(out["warnings"]), (std::vector<P>{{"import.node.type_unsupported", "proxies/odd"},
                                                            {"import.node.decode_failed", "proxies/far"}}));
}

TEST(ImportConfig, JsonOutboundsAreKeptAsWrittenAndUnfitOnesWarned) {
  const QByteArray config = R"({"outbounds":[
    {"type":"socks","tag":"j1","server":"127.0.0.1","server_port":1080},
    {"type":"wireguard","tag":"wg","server":"w.example.com","server_port":51820},
    {"type":"vless","tag":"noserver","server_port":443,"uuid":"u"},
    {"type":"direct","tag":"direct"}]})";
  const CoreResult r = runCore({"-import-config"}, config);
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const Json out = r.json();
  EXPECT_EQ(out["config"]["outbounds"][0],
            Json::parse(R"({"type":"socks","tag":"j1","server":"127.0.0.1","server_port":1080})"));
  EXPECT_EQ(names(out["config"]["outbounds"]), (std::vector<std::string>{"j1", "wg", "noserver", "direct"}));
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(codesAndPaths(out["warnings"]), (std::vector<P>{{"import.node.type_out_of_scope", "proxies/wg"},
                                                            {"import.node.decode_failed", "proxies/noserver"}}));
}

TEST(ImportConfig, UnreadableDocumentFailsWithExitOneAndAReason) {
  for (const QByteArray& input : {QByteArray("proxies: [\n"), QByteArray("- just\n- a list\n"), QByteArray("  \n")}) {
    const CoreResult r = runCore({"-import-config"}, input);
    EXPECT_EQ(r.exitCode, 1) << input.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(r.err.trimmed().isEmpty());
    EXPECT_FALSE(r.err.contains("内部错误(已兜底"));
  }
}

TEST(ImportConfig, DeepNestingAndAliasBombsAreRefusedWithAReason) {
  std::string deepYaml = "proxies:\n  - {name: a, type: socks5, server: h.example, port: 1, x: ";
  deepYaml += deepJson(kHostileDepth) + "}\n";
  // Nine levels of ten aliases each: under a kilobyte, a billion values once expanded.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  bomb += "proxies: []\n";
  ASSERT_LT(bomb.size(), 1024u);
  const struct {
    const char* why;
    std::string input;
    QByteArray reason;
  } cases[] = {
      {"JSON", R"({"proxies":[{"name":"a","x":)" + deepJson(kHostileDepth) + "}]}", "配置嵌套超过 512 层"},
      {"YAML", deepYaml, "配置读不懂"},  // the YAML reader's own guard stops it first
      {"aliases", bomb, "配置里的锚点引用展开后太大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const CoreResult r = runCore({"-import-config"}, QByteArray::fromStdString(c.input));
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1) << r.err.left(300).toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(c.reason)) << r.err.left(300).toStdString();
    EXPECT_FALSE(r.err.contains("内部错误(已兜底"));
  }

  // Honest reuse of an anchor stays well inside the budget.
  const CoreResult shared = runCore({"-import-config"}, R"(base: &base {type: socks5, server: h.example, port: 1}
proxies:
  - {<<: *base, name: a}
  - {name: b, type: socks5, server: h.example, port: 2}
groups: [*base, *base, *base]
)");
  EXPECT_EQ(shared.exitCode, 0) << shared.err.toStdString();
}

}  // namespace
}  // namespace vantor::test
