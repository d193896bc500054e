#include "kernel_fixture.h"

#include "support/deep_json.h"

#include "support/net/loopback_peers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace vantor::test {
namespace {

using Json = nlohmann::ordered_json;

struct UrlTestOutput {
  std::map<std::string, Json> results;  // node → its line
  std::vector<std::string> order;
  Json done;
};

UrlTestOutput readLines(const CoreResult& r) {
  UrlTestOutput o;
  for (const QByteArray& line : r.lines()) {
    const Json j = Json::parse(line.toStdString(), nullptr, false);
    EXPECT_TRUE(j.is_object()) << line.toStdString();
    if (!j.is_object()) continue;
    if (j.value("done", false)) {
      o.done = j;
    } else {
      o.order.push_back(j.value("node", ""));
      o.results[j.value("node", "")] = j;
    }
  }
  return o;
}

class UrlTest : public ::testing::Test {
 protected:
  QString writeConfig(const Json& outbounds) {
    Json doc = Json::object();
    doc["outbounds"] = outbounds;
    doc["groups"] = Json::array();
    const QString path = m_dir.filePath(QStringLiteral("urltest-1-%1.json").arg(++m_files));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(doc.dump()));
    return path;
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(m_http.port()); }

  static Json socks(const std::string& name, quint16 port, const std::string& user = {}, const std::string& pw = {}) {
    Json o{{"name", name}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", port}};
    if (!user.empty()) {
      o["username"] = user;
      o["password"] = pw;
    }
    return o;
  }

  QTemporaryDir m_dir;
  LoopbackHttpServer m_http;
  int m_files = 0;
};

TEST_F(UrlTest, MeasuresThroughSocks5AndReportsEveryNode) {
  MicrosocksProcess proxy(QStringLiteral("user"), QStringLiteral("secret"));
  ASSERT_TRUE(proxy.isReady()) << "microsocks did not start";
  const QString config = writeConfig(Json::array({
      socks("good", proxy.port(), "user", "secret"),
      socks("wrong password", proxy.port(), "user", "nope"),
      Json{{"name", "vm"}, {"type", "vmess"}, {"server", "v.example.com"}, {"server_port", 443}},
      Json{{"name", "DIRECT"}, {"type", "direct"}},
  }));
  // The application passes no URL switch; the environment aims the test at loopback.
  const CoreResult r = runCore({"-urltest", "-c", config}, {}, {{"STANDIN_CORE_URLTEST_URL", url()}});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const UrlTestOutput o = readLines(r);

  ASSERT_EQ(o.results.size(), 3u) << r.out.toStdString();  // "direct" is no node
  EXPECT_GE(o.results.at("good").value("delay", -1), 0);
  EXPECT_FALSE(o.results.at("good").contains("reason"));
  EXPECT_EQ(o.results.at("wrong password").value("delay", 0), -1);
  EXPECT_EQ(o.results.at("wrong password").value("reason", ""), "socks5: authentication failed");
  EXPECT_EQ(o.results.at("vm").value("reason", ""), "unsupported outbound type: vmess");
  EXPECT_EQ(o.done, Json::parse(R"({"done":true,"total":3,"timeout":false})"));
  EXPECT_EQ(m_http.requests(), 1);
  EXPECT_TRUE(m_http.lastRequest().startsWith("GET /generate_204 HTTP/1.1\r\n"));
}

TEST_F(UrlTest, MeasuresThroughHttpConnectAndFollowsDetours) {
  ConnectProxyServer proxy("alice", "pw");
  MicrosocksProcess socksHop;
  ASSERT_TRUE(socksHop.isReady());
  Json viaSocks{{"name", "via socks"}, {"type", "http"}, {"server", "127.0.0.1"}, {"server_port", proxy.port()},
                {"username", "alice"}, {"password", "pw"}, {"detour", "hop"}};
  const QString config = writeConfig(Json::array({
      Json{{"name", "http"}, {"type", "http"}, {"server", "127.0.0.1"}, {"server_port", proxy.port()},
           {"username", "alice"}, {"password", "pw"}},
      Json{{"name", "http no auth"}, {"type", "http"}, {"server", "127.0.0.1"}, {"server_port", proxy.port()}},
      viaSocks,
      socks("hop", socksHop.port()),
      Json{{"name", "lost detour"}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", 1}, {"detour", "gone"}},
  }));
  const CoreResult r = runCore({"-urltest", "-c", config, "-urltest-url", url()});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const UrlTestOutput o = readLines(r);
  EXPECT_GE(o.results.at("http").value("delay", -1), 0) << r.out.toStdString();
  EXPECT_EQ(o.results.at("http no auth").value("reason", ""), "http proxy: CONNECT answered 407");
  EXPECT_GE(o.results.at("via socks").value("delay", -1), 0) << r.out.toStdString();
  EXPECT_GE(o.results.at("hop").value("delay", -1), 0);
  EXPECT_EQ(o.results.at("lost detour").value("reason", ""), "detour not found: gone");
  EXPECT_EQ(proxy.tunnels(), 2);
  EXPECT_EQ(m_http.requests(), 3);
}

TEST_F(UrlTest, DeadNodeFailsWithinItsTimeOut) {
  SilentTcpServer blackhole;
  const QString config = writeConfig(Json::array({socks("dead", blackhole.port())}));
  // The default per-node limit is 5 s; finishing inside 3 s shows the switch took hold.
  const CoreResult r = runCore({"-urltest", "-c", config, "-urltest-url", url(), "-urltest-timeout-ms", "300"}, {},
                               {}, 3000);
  ASSERT_TRUE(r.finished) << "still running after 3 s";
  const UrlTestOutput o = readLines(r);
  EXPECT_EQ(o.results.at("dead").value("delay", 0), -1);
  EXPECT_NE(o.results.at("dead").value("reason", "").find("timeout"), std::string::npos) << r.out.toStdString();
  EXPECT_EQ(o.done.value("total", 0), 1);
}

TEST_F(UrlTest, OnlyTestsTheNamedOutbound) {
  MicrosocksProcess proxy;
  ASSERT_TRUE(proxy.isReady());
  const QString config = writeConfig(Json::array({socks("a", proxy.port()), socks("b", proxy.port())}));
  const CoreResult r =
      runCore({"-urltest", "-c", config, "-clock-offset-ms", "-350", "-urltest-only", "b", "-urltest-url", url()});
  const UrlTestOutput o = readLines(r);
  EXPECT_EQ(o.order, std::vector<std::string>{"b"});
  EXPECT_GE(o.results.at("b").value("delay", -1), 0);
  EXPECT_EQ(o.done.value("total", 0), 1);

  const CoreResult missing = runCore({"-urltest", "-c", config, "-urltest-only", "zz", "-urltest-url", url()});
  EXPECT_EQ(readLines(missing).results.at("zz").value("reason", ""), "outbound not found");
}

TEST_F(UrlTest, UnreadableConfigurationExitsWithOne) {
  const CoreResult r = runCore({"-urltest", "-c", m_dir.filePath(QStringLiteral("absent.json"))});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_FALSE(r.err.isEmpty());

  const QString deep = m_dir.filePath(QStringLiteral("deep.json"));
  QFile file(deep);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(R"({"outbounds":[{"type":"direct","tag":"a","x":)" + deepJson(kHostileDepth) + "}]}"));
  file.close();
  const CoreResult nested = runCore({"-urltest", "-c", deep});
  EXPECT_FALSE(nested.crashed);
  EXPECT_EQ(nested.exitCode, 1);
  EXPECT_TRUE(nested.err.contains("测速配置不是 JSON 对象")) << nested.err.toStdString();
}

}  // namespace
}  // namespace vantor::test
