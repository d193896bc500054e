// The parser end to end: real subscription texts through CoreCli and the
// stand-in kernel executable.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <utility>

#include "core/diag/file_diagnostic_log.h"
#include "core/subscription/default_subscription_parser.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/fakes/core_cli_tunnel_platform.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/run_task.h"
#include "support/qt_printers.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;


namespace {

QString fixture(const QString& name) {
  QFile f(QDir((vantor::test::testDataDir() + QStringLiteral("/subscriptions"))).filePath(name));
  if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name.toStdString();
  return QString::fromUtf8(f.readAll());
}

QString b64(const QString& s) { return QString::fromLatin1(s.toUtf8().toBase64()); }

// Sets stand-in kernel knobs for the life of the object.
class KernelKnobs {
 public:
  KernelKnobs(std::initializer_list<std::pair<const char*, QString>> knobs) {
    for (const auto& [name, value] : knobs) {
      qputenv(name, value.toUtf8());
      m_names << name;
    }
  }
  ~KernelKnobs() {
    for (const auto& name : m_names) qunsetenv(name.toUtf8().constData());
  }

 private:
  QStringList m_names;
};

struct Node {
  QString tag;
  QString displayName;
  QString rawLink;
  bool operator==(const Node&) const = default;
};

void PrintTo(const Node& n, std::ostream* os) {
  *os << "{" << n.tag.toStdString() << " | " << n.displayName.toStdString() << " | " << n.rawLink.toStdString() << "}";
}

QList<Node> nodesOf(const ParsedSubscription& p) {
  QList<Node> out;
  for (const auto& n : p.nodes) out.append(Node{n.tag, n.displayName, n.rawLink.toString()});
  return out;
}

// The share links of a fixture, as the list names them.
QStringList linesOf(const QString& text) {
  QStringList out;
  for (const QString& line : text.split(u'\n')) {
    if (line.contains(QStringLiteral("://")) && !line.startsWith(u'#') && !line.startsWith(QStringLiteral("//"))) {
      out << line.trimmed();
    }
  }
  return out;
}

class ParserThroughKernel : public ::testing::Test {
 protected:
  FakeClock clock;  // the kernel runs in real time; only the call limit waits on this clock
  CoreCliTunnelPlatform platform{clock};
  FakeDiagnosticLog log;
  DefaultSubscriptionParser parser{platform, log};

  ParsedSubscription parse(const QString& text) { return runTask(parser.parse(text), 20000); }

  VantorFailure failure(const QString& text) { return failureOf<VantorFailure>(parser.parse(text), 20000).value(); }

  // No marker of a fixture credential in the failure or in any log line.
  void expectNoSecret(const VantorFailure& f) {
    EXPECT_FALSE(f.message().contains(QStringLiteral("SECRET"))) << f.message().toStdString();
    EXPECT_FALSE(f.detail().value_or(QString()).contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(log.contains(QStringLiteral("SECRET"))) << log.lines().join(u'\n').toStdString();
  }
};

}  // namespace

TEST_F(ParserThroughKernel, PlainShareLinkList) {
  const QString text = fixture("links_plain.txt");
  const QStringList links = linesOf(text);
  ASSERT_EQ(links.size(), 5);
  const ParsedSubscription r = parse(text);
  EXPECT_EQ(platform.kernelCalls, QStringList{"parse"});
  EXPECT_EQ(nodesOf(r), (QList<Node>{
                            {"香港 01", "香港 01", links[0]},
                            {"日本 01", "日本 01", links[1]},
                            {"sg1.example.com", "sg1.example.com", links[2]},  // no name: the server's host
                            {"美国 01", "美国 01", links[3]},                  // no name, no host: the kernel's name
                            {"台湾 01", "台湾 01", links[4]},
                        }));
  EXPECT_TRUE(r.notices.isEmpty());
  EXPECT_TRUE(r.warnings.isEmpty());
  EXPECT_TRUE(r.outboundsJson.toString().startsWith(R"([{"name":"香港 01","type":"shadowsocks","server":"hk1.example.com")"))
      << r.outboundsJson.toString().toStdString();
}

TEST_F(ParserThroughKernel, Base64ShareLinkListGoesToTheKernelAsDownloaded) {
  const QString text = fixture("links_base64.txt");
  const ParsedSubscription r = parse(text);
  EXPECT_EQ(platform.kernelInputs, QStringList{text});
  const QStringList links{
      "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzcy1TRUNSRVQtNg@a.example.com:8388#Dup",
      "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzcy1TRUNSRVQtNw@b.example.com:8388#Dup",
      "socks5://user:so-SECRET-8@c.example.com:1080#Socks",
  };
  EXPECT_EQ(nodesOf(r), (QList<Node>{{"Dup", "Dup", links[0]}, {"Dup (2)", "Dup", links[1]}, {"Socks", "Socks", links[2]}}));
  EXPECT_TRUE(r.notices.isEmpty());
}

TEST_F(ParserThroughKernel, LinksTheKernelDoesNotKnowAreLeftOut) {
  const ParsedSubscription r = parse(fixture("links_partly_supported.txt"));
  EXPECT_EQ(nodesOf(r), (QList<Node>{{"A", "A", ""}, {"A (2)", "A (2)", ""}}));
  EXPECT_EQ(r.notices, QStringList{"3 条链接里认出 2 条线路，其余不支持已跳过。其中 1 个是重名线路，已自动编号区分。"});
}

TEST_F(ParserThroughKernel, YamlConfigurationPlainAndBase64Wrapped) {
  const QString yaml = fixture("clash.yaml");
  for (const QString& text : {yaml, fixture("clash_base64.txt")}) {
    platform.kernelInputs.clear();
    const ParsedSubscription r = parse(text);
    EXPECT_EQ(platform.kernelInputs, QStringList{yaml});  // the kernel always gets the YAML itself
    EXPECT_EQ(nodesOf(r), (QList<Node>{{"香港 01", "香港 01", ""}, {"香港 01 (2)", "香港 01 (2)", ""}, {"日本 01", "日本 01", ""}}));
    EXPECT_EQ(r.notices, (QStringList{"内核跳过了 1 条线路（协议或字段不支持），已不列出。", "1 个重名线路已自动编号。"}));
    EXPECT_EQ(r.warnings,
              QStringList{"warning：线路 旧线路 已跳过：类型 ssr 不在支持范围内（proxies/旧线路） [import.node.type_out_of_scope]"});
    EXPECT_TRUE(r.outboundsJson.toString().startsWith(R"([{"method":"aes-256-gcm","name":"香港 01","password":"ss-SECRET-1",)"
                                           R"("server":"hk1.example.com","server_port":8388,"type":"shadowsocks"},)"))
        << r.outboundsJson.toString().toStdString();
    EXPECT_FALSE(r.outboundsJson.toString().contains("旧线路"));
  }
}

TEST_F(ParserThroughKernel, Sip008Document) {
  const ParsedSubscription r = parse(fixture("sip008.json"));
  EXPECT_EQ(platform.kernelCalls, QStringList{"parse"});
  EXPECT_EQ(nodesOf(r), (QList<Node>{{"香港 01", "香港 01", ""}, {"日本 01", "日本 01", ""}}));
  EXPECT_TRUE(r.notices.isEmpty());
  EXPECT_TRUE(r.outboundsJson.toString().contains(R"("plugin":"obfs-local")"));

  // A bare array of servers is no SIP008 document and no other container.
  const VantorFailure f = failure(fixture("sip008_bare_array.json"));
  EXPECT_EQ(f.code(), FailureCode::unknownSubscriptionFormat);
  EXPECT_EQ(platform.kernelCalls, QStringList{"parse"});
}

TEST_F(ParserThroughKernel, JsonConfigurationWithNodesTheKernelDrops) {
  const ParsedSubscription r = parse(fixture("singbox.json"));
  EXPECT_EQ(platform.kernelCalls, QStringList{"import"});
  EXPECT_EQ(nodesOf(r), (QList<Node>{{"新加坡 01", "新加坡 01", ""}, {"美国 01", "美国 01", ""}}));
  EXPECT_EQ(r.notices, QStringList{"内核跳过了 2 条线路（协议或字段不支持），已不列出。"});
  EXPECT_EQ(r.warnings, (QStringList{
                            "warning：线路 TUIC 01 已跳过：类型 tuic 不在支持范围内（proxies/TUIC 01） [import.node.type_out_of_scope]",
                            "warning：线路 WG 01 已跳过：类型 wireguard 不在支持范围内（proxies/WG 01） [import.node.type_out_of_scope]",
                        }));
  EXPECT_EQ(r.outboundsJson,
            R"([{"server":"sg1.example.com","server_port":443,"tag":"新加坡 01","tls":{"enabled":true,"server_name":"sg1.example.com"},)"
            R"("type":"vless","uuid":"vl-SECRET-1"},{"method":"2022-blake3-aes-128-gcm","password":"ss-SECRET-4",)"
            R"("server":"us1.example.com","server_port":8388,"tag":"美国 01","type":"shadowsocks"}])");
}

// Which kernel conversion each kind of text gets ("" : none, the text is refused).
TEST_F(ParserThroughKernel, FormatDetection) {
  const QString link = "trojan://tj-SECRET@h.example.com:443#T";
  const QString links = "ss://YWVzLTEyOC1nY206cHc@a.example.com:1#A\n" + link + "\n";
  QString wrapped = b64(links);
  wrapped.insert(20, "\r\n").insert(44, "\r\n");
  const QString yaml = "# provider\n# generated\nmixed-port: 7890\nproxies:\n  - {name: a, type: socks5, server: s.example.com, port: 1}\n";
  const std::pair<QString, QString> cases[] = {
      {"https://sub.example.com/api/v1/client?token=abc", ""},   // a subscription address, not its content
      {"https://sub.example.com/x\n" + link, "parse"},           // not a lone address: detection goes on
      {"some words\n  VLESS://id@h.example.com:443#V", "parse"},  // any case, leading blanks
      {"proxies:\n  - {name: a}\n\t" + link + "\n", "parse"},     // a link line wins even inside YAML
      {wrapped, "parse"},                                         // base64 broken over lines
      {b64(links).replace('+', '-').replace('/', '_').remove('='), "parse"},  // URL-safe, unpadded
      {R"({"version": 1, "servers": []})", "parse"},              // SIP008
      {R"({"version": 1})", "import"},                            // any other JSON object is a configuration
      {R"({"outbounds": [], "route": {}})", "import"},
      {yaml, "import"},                                           // a key line after comments
      {"    \"outbounds\": [", "import"},                         // an indented, quoted key
      {b64(yaml), "import"},
      {"proxiesX: 1\nname: x", ""},                               // no configuration key
      {QString(33, u'a') + " proxies: 1", ""},                    // the key starts after 32 characters
      {"aGVsbG8", ""},                                            // 7 characters are never decoded
      {b64(b64(links)), ""},                                      // base64 is undone once only
      {"<html><body>502 Bad Gateway</body></html>", ""},
  };
  for (const auto& [text, call] : cases) {
    platform.kernelCalls.clear();
    const auto failed = failureOf<VantorFailure>(parser.parse(text), 20000);
    if (failed && call.isEmpty()) {
      EXPECT_EQ(failed->code(), FailureCode::unknownSubscriptionFormat) << text.toStdString();
    }
    EXPECT_EQ(platform.kernelCalls, call.isEmpty() ? QStringList() : QStringList{call}) << text.toStdString();
  }
}

TEST_F(ParserThroughKernel, KernelPanic) {
  const KernelKnobs knobs{{"STANDIN_CORE_PANIC", "1"}};
  const VantorFailure f = failure(fixture("links_plain.txt"));
  EXPECT_EQ(f.code(), FailureCode::kernelPanic);
  EXPECT_EQ(f.message(),
            "订阅格式有问题，换一份或让服务商检查配置。\n详情：订阅解析失败：panic: 内部错误(已兜底)：STANDIN_CORE_PANIC");
  EXPECT_EQ(log.lines(), QStringList{"[WARN] subscription: 订阅解析失败（内核 panic 已兜住）"});
  expectNoSecret(f);
}

TEST_F(ParserThroughKernel, KernelErrorsQuotingLinksAreMasked) {
  const QString quoted = "无法解析 trojan://tj-SECRET-2@jp1.example.com:443?sni=x#日本 和 " + QString(600, u'x');
  {
    const KernelKnobs knobs{{"STANDIN_CORE_STDERR", quoted}, {"STANDIN_CORE_EXIT", "1"}};
    const VantorFailure f = failure(fixture("clash.yaml"));
    EXPECT_EQ(f.code(), FailureCode::kernelParseFailed);
    EXPECT_TRUE(f.message().startsWith("配置导入失败：无法解析 trojan://〈已隐去〉#日本 和 xxx")) << f.message().toStdString();
    EXPECT_LE(f.message().size(), 420);
    expectNoSecret(f);
  }
  {
    const KernelKnobs knobs{{"STANDIN_CORE_STDERR", quoted}, {"STANDIN_CORE_EXIT", "3"}};
    const VantorFailure f = failure(fixture("links_plain.txt"));
    EXPECT_EQ(f.code(), FailureCode::kernelParseFailed);
    EXPECT_TRUE(f.message().startsWith("订阅解析失败：内核调用失败（退出码 3）：无法解析 trojan://〈已隐去〉#日本"))
        << f.message().toStdString();
    expectNoSecret(f);
  }
  {
    const KernelKnobs knobs{{"STANDIN_CORE_SIGNAL", "9"}};
    const VantorFailure f = failure(fixture("links_plain.txt"));
    EXPECT_EQ(f.message(), "订阅解析失败：内核调用失败：vantor-core 被系统终止（信号 9）");
  }
  // The kernel's own refusal of an unreadable configuration.
  const VantorFailure f = failure("proxies:\n  - {name: a, password: \"pw-SECRET-1\", [\n");
  EXPECT_EQ(f.message(), "配置导入失败：配置读不懂：yaml-cpp: error at line 2, column 1: end of sequence flow not found");
  expectNoSecret(f);
}

// The kernel quotes a node of a YAML configuration in its error; the refresh
// logs the failure. No password reaches app.log.
TEST_F(ParserThroughKernel, KernelYamlErrorQuotingAPasswordNeverReachesAppLog) {
  QTemporaryDir dir;
  FakeTunnelPlatform folders(&clock);
  folders.script.directories.setFallback(
      AppDirectories{dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("logs")),
                     dir.filePath(QStringLiteral("cache"))});
  FileDiagnosticLog appLog(folders, clock);
  DefaultSubscriptionParser logged(platform, appLog);

  const QString yamlError = QStringLiteral(
      "yaml: unmarshal errors:\n"
      "  line 3: proxy {name: 香港 01, type: trojan, server: hk1.example.com, password: pw-SECRET-1, port: 443}\n"
      "  line 9: password: 'pw-SECRET-2' for 'HK 02' is not valid\n"
      "  line 12: {'name': 'JP', 'private-key': 'wg-SECRET-3'}");
  const KernelKnobs knobs{{"STANDIN_CORE_STDERR", yamlError}, {"STANDIN_CORE_EXIT", "1"}};
  const VantorFailure f = failureOf<VantorFailure>(logged.parse(fixture("clash.yaml")), 20000).value();
  appLog.warn(QStringLiteral("subscription"), QStringLiteral("更新失败：") + f.message());
  runTask(appLog.flush());

  QFile file(dir.filePath(QStringLiteral("logs/app.log")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString written = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(written.contains(QStringLiteral("password: 〈已隐去〉"))) << written.toStdString();
  EXPECT_FALSE(written.contains(QStringLiteral("SECRET"))) << written.toStdString();
}

TEST_F(ParserThroughKernel, HangingKernelIsStoppedAtTheLimit) {
  const KernelKnobs knobs{{"STANDIN_CORE_HANG", "1"}};
  auto task = watch(parser.parse(fixture("links_plain.txt")));
  // Real time until the kernel runs and the call's limit is armed; then jump past it.
  ASSERT_TRUE(spinUntil([&] { return clock.activeTimerCount() > 0; }, 60000));
  // Long enough for a kernel that does not hang to have answered.
  spinUntil([] { return false; }, 300);
  ASSERT_FALSE(task.isDone());
  clock.advance(60s);
  ASSERT_TRUE(spinUntil([&] { return task.isDone(); }, 60000));
  const auto stopped = failureOf<VantorFailure>([&] { task.rethrowIfFailed(); });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->code(), FailureCode::kernelParseFailed);
  EXPECT_EQ(stopped->message(), "订阅解析失败：内核调用失败：60 秒没有解析完，已停止");
  expectNoSecret(*stopped);
}

TEST_F(ParserThroughKernel, MissingKernel) {
  platform.kernelPath = std::nullopt;
  VantorFailure f = failure(fixture("links_plain.txt"));
  EXPECT_EQ(f.code(), FailureCode::kernelParseFailed);
  EXPECT_EQ(f.message(), "订阅解析失败：找不到内核程序，请重新运行一次岫珀安装程序。");
  expectNoSecret(f);

  log.clear();
  platform.kernelPath = QDir::temp().filePath("no-such-folder/vantor-core");
  f = failure(fixture("sip008.json"));
  EXPECT_EQ(f.message(), "订阅解析失败：内核调用失败：起不来 vantor-core，请重新安装岫珀");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_TRUE(log.lines()[0].startsWith("[WARN] subscription: 订阅解析失败：起不来 vantor-core：")) << log.lines()[0].toStdString();
  expectNoSecret(f);
}
