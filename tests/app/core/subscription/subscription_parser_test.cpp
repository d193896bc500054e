/*
 * Runs the subscription parser against a scripted kernel and checks what it makes of each kind of
 * body and reply. Configurations go to importConfigWithWarnings, while share links and SIP008
 * bodies go to parseSubscription; text of neither kind fails before a kernel call. A test queues
 * the kernel's reply or exception first, then runs the parse to its end, since the parse takes
 * what was queued. The result is read from the nodes, notices, warnings and stored outbounds text,
 * or from the failure's code, message and detail, and in some tests from the log.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

#include "base/async/run_heavy.h"
#include "core/contracts/kernel_call_exception.h"
#include "core/subscription/default_subscription_parser.h"
#include "support/deep_json.h"
#include "support/failure_of.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/run_task.h"
#include "support/qt_printers.h"
#include "support/secret_spellings.h"

using namespace vantor;
using vantor::test::failureOf;
using vantor::test::FakeDiagnosticLog;
using vantor::test::FakeTunnelPlatform;
using vantor::test::runTask;
using vantor::test::deepJson;
using vantor::test::deepJsonText;
using vantor::test::kHostileDepth;


namespace {

// Encodes the UTF-8 bytes, so Chinese text survives the round trip; the base64 result is plain
// ASCII, which makes the Latin-1 step lossless.
QString parserB64(const QString& s) { return QString::fromLatin1(s.toUtf8().toBase64()); }

// Expected when a kernel reply has entries but no usable node is left, and for an empty
// parseSubscription list. An import reply with missing or empty outbounds has a different text.
const QString kNoNodes = QStringLiteral("订阅里没有可用线路，多半是套餐到期。");
// A small body that takes the configuration path. The node in it does not matter to the results,
// because those come from the scripted import reply.
const QString kYaml = QStringLiteral("proxies:\n  - {name: A, type: ss, server: a.example, port: 1}\n");

// The parser is built from platform and log, so both must stay declared above it: members are
// constructed in declaration order and destroyed in reverse.
class SubscriptionParserTest : public ::testing::Test {
 protected:
  FakeTunnelPlatform platform;
  FakeDiagnosticLog log;
  DefaultSubscriptionParser parser{platform, log};

  ParsedSubscription parse(const QString& text) { return runTask(parser.parse(text)); }

  VantorFailure failure(const QString& text) { return failureOf<VantorFailure>(parser.parse(text)).value(); }

  // The import reply with `outbounds` (JSON text) and `warnings`.
  void importReply(const QString& outbounds, const QString& warnings = "[]", const QString& extra = "") {
    // extra lands inside the config object right after outbounds, so a non-empty value has to
    // begin with a comma: `,"providers":[{}]` gives
    // `{"config":{"outbounds":[...],"providers":[{}]},"warnings":[]}`.
    platform.script.importConfigWithWarnings.push(R"({"config":{"outbounds":)" + outbounds + extra +
                                                  R"(},"warnings":)" + warnings + "}");
  }
};

// Collects the tags after the parser has numbered repeats, so they can differ from the names in
// the kernel's reply.
QStringList parsedTags(const ParsedSubscription& p) {
  QStringList out;
  for (const auto& n : p.nodes) out << n.tag;
  return out;
}

}  // namespace

TEST_F(SubscriptionParserTest, UnrecognisedTextNeverReachesTheKernel) {
  for (const QString text : {"", "  \n", "https://sub.example.com/api?token=abc", "<html>nope</html>"}) {
    const VantorFailure f = failure(text);
    EXPECT_EQ(f.code(), FailureCode::unknownSubscriptionFormat);
    EXPECT_EQ(f.message(), "无法识别的订阅格式，请确认地址是订阅链接。");
  }
  // Call counts cannot be negative, so a sum of zero proves that neither entry point was used for
  // any of the four texts.
  EXPECT_EQ(platform.script.importConfigWithWarnings.calls() + platform.script.parseSubscription.calls(), 0);
}

TEST_F(SubscriptionParserTest, ConfigurationPayloadIsUnwrappedOnlyWhenBase64) {
  // The added whitespace shows whether the parser trims before the call. Trimming is fine for
  // recognising the format, but the kernel must get the text unchanged.
  const QString padded = "\n" + kYaml + "  ";
  importReply(R"([{"name":"A","type":"shadowsocks"}])");
  parse(padded);
  EXPECT_EQ(platform.script.importConfigWithWarnings.lastArg(), padded);  // untrimmed

  importReply(R"([{"name":"A","type":"shadowsocks"}])");
  // Here the kernel must get the decoded YAML, equal to kYaml down to its final newline.
  parse(parserB64(kYaml));
  EXPECT_EQ(platform.script.importConfigWithWarnings.lastArg(), kYaml);

  // The links are recognised through their base64 wrapping, yet the kernel gets the wrapped text,
  // unlike the configuration just above.
  const QString links = parserB64("ss://YWVzLTEyOC1nY206cHc@a.example:1#A\n");
  platform.script.parseSubscription.push(R"([{"name":"A","type":"shadowsocks"}])");
  parse(links);
  EXPECT_EQ(platform.script.parseSubscription.lastArg(), links);  // share links go as downloaded
}

TEST_F(SubscriptionParserTest, FullConfigurationDropsSkippedNodesAndNumbersRepeats) {
  importReply(
      R"([{"name":"A","type":"vmess","server":"a","server_port":1},{"name":"direct","type":"direct"},)"
      R"({"name":"B","type":"ssr"},{"name":"A","type":"trojan","server":"b","server_port":2},)"
      R"({"tag":"C","type":"socks","server":"c","server_port":3},{"name":"D","type":"x"}])",
      R"([{"code":"import.node.type_out_of_scope","path":"proxies/B","severity":"warning","behavior":"skipped",)"
      R"("message":"线路 B 已跳过","source":"yaml"},)"
      R"({"code":"import.node.type_unsupported","path":"proxies/D","message":"m"},)"
      R"({"code":"other.code","path":"proxies/A","severity":null},)"
      R"({"code":"import.node.decode_failed","path":"proxies/"},)"
      R"({"code":1,"message":"not a text code"}, "loose"])");
  // Of the six outbounds, "direct" is no node, and B and D go because an import.node warning names
  // them in its path. The "other.code" warning on A drops nothing, and neither does the
  // decode_failed one, whose path has no name after the slash. That leaves A, A and C.
  const ParsedSubscription r = parse(kYaml);
  // C has only a tag and no name, so either key can name a node. The second A gets its number here
  // but keeps its plain name in outboundsJson below.
  EXPECT_EQ(parsedTags(r), (QStringList{"A", "A (2)", "C"}));
  // The third field holds the share link, which a node from a configuration does not have.
  EXPECT_EQ(r.nodes[1], (NodeEntry{"A (2)", "A (2)", ""}));
  // The first notice counts B and D only: the direct outbound is left out without being reported
  // as skipped.
  EXPECT_EQ(r.notices, (QStringList{"内核跳过了 2 条线路（协议或字段不支持），已不列出。", "1 个重名线路已自动编号。"}));
  // Each line is built as severity, message, path and code. A missing or null severity becomes
  // "warning" and a missing message stays blank, while the entry with a numeric code and the bare
  // string "loose" give no line.
  EXPECT_EQ(r.warnings, (QStringList{"warning：线路 B 已跳过（proxies/B） [import.node.type_out_of_scope]",
                                     "warning：m（proxies/D） [import.node.type_unsupported]",
                                     "warning：（proxies/A） [other.code]",
                                     "warning：（proxies/） [import.node.decode_failed]"}));
  // Only node outbounds, keys sorted, in entry order.
  EXPECT_EQ(r.outboundsJson,
            R"([{"name":"A","server":"a","server_port":1,"type":"vmess"},)"
            R"({"name":"A","server":"b","server_port":2,"type":"trojan"},)"
            R"({"server":"c","server_port":3,"tag":"C","type":"socks"}])");
}

TEST_F(SubscriptionParserTest, ProviderNotice) {
  // One usable node is needed in each reply, or the parse would fail with noNodes before its
  // notices could be checked.
  const QString one = R"([{"name":"A","type":"socks"}])";
  // Each row adds provider sections to the config. The notice needs a non-empty object or array in
  // the section that decides: in the first row the empty "proxy-providers" wins, so the filled
  // "providers" after it does not count.
  const std::pair<QString, bool> cases[] = {
      {R"(,"proxy-providers":{},"providers":[1])", false},  // the first present section decides
      {R"(,"proxy_providers":{"p":{}})", true},
      {R"(,"providers":[{}])", true},
      {R"(,"proxy_providers":"text","providers":[])", false},
      {"", false},
  };
  for (const auto& [extra, notice] : cases) {
    importReply(one, "[]", extra);
    const ParsedSubscription r = parse(kYaml);
    EXPECT_EQ(r.notices.contains("不支持 proxy-providers，请改用普通订阅链接。"), notice) << extra.toStdString();
  }
}

TEST_F(SubscriptionParserTest, UnreadableImportReplies) {
  struct Case {
    QString reply;
    FailureCode code;
    QString message;
  };
  const QString shape = QStringLiteral("内核返回格式不符（%1），请更新 App。");
  // The rows run from the outside in: a wrong top level, a missing or mistyped config, then a
  // config without nodes. In the last group one stray element, the 2, makes the whole list
  // unusable although A is well formed; "Direct " shows that the type is compared without regard
  // to case or outer spaces; and the last row loses its only node to a warning.
  const Case cases[] = {
      {"true", FailureCode::kernelOutputShape, shape.arg("顶层是数字，不是 JSON 对象")},
      {"12.5", FailureCode::kernelOutputShape, shape.arg("顶层是数字，不是 JSON 对象")},
      {"[]", FailureCode::kernelOutputShape, shape.arg("顶层是JSON 数组，不是 JSON 对象")},
      {"\"s\"", FailureCode::kernelOutputShape, shape.arg("顶层是字符串，不是 JSON 对象")},
      {"null", FailureCode::kernelOutputShape, shape.arg("顶层是null，不是 JSON 对象")},
      {R"({"warnings":[]})", FailureCode::kernelOutputShape, shape.arg("缺少 config 字段")},
      {R"({"config":[]})", FailureCode::kernelOutputShape, shape.arg("缺少 config 字段")},
      {R"({"config":{}})", FailureCode::noNodes, "这份内容里没有可用的线路，请确认粘贴完整。"},
      {R"({"config":{"outbounds":[]}})", FailureCode::noNodes, "这份内容里没有可用的线路，请确认粘贴完整。"},
      {R"({"config":{"outbounds":[{"name":"A","type":"socks"},2]}})", FailureCode::noNodes, kNoNodes},
      {R"({"config":{"outbounds":[{"name":"d","type":"Direct "}]}})", FailureCode::noNodes, kNoNodes},
      {R"({"config":{"outbounds":[{"name":"A","type":"ssr"}]},"warnings":[)"
       R"({"code":"import.node.decode_failed","path":"proxies/A"}]})",
       FailureCode::noNodes, kNoNodes},
  };
  for (const auto& c : cases) {
    platform.script.importConfigWithWarnings.push(c.reply);
    const VantorFailure f = failure(kYaml);
    EXPECT_EQ(f.code(), c.code) << c.reply.toStdString();
    EXPECT_EQ(f.message(), c.message) << c.reply.toStdString();
    // These replies are valid JSON of the wrong shape or content, so there is no parse error to
    // pass on as detail.
    EXPECT_EQ(f.detail(), std::nullopt);
  }

  // Cut off in the middle of an object. The text is 49 characters long, and the JSON library
  // reports the end of input one past the last, hence offset 50 below.
  platform.script.importConfigWithWarnings.push(R"({"config": {"outbounds": [{"password":"hunter2", )");
  const VantorFailure f = failure(kYaml);
  EXPECT_EQ(f.code(), FailureCode::kernelOutputCorrupt);
  EXPECT_EQ(f.message(), "内核输出损坏（未能读取数据，因为它的格式不正确），请重试或更新 App。");
  ASSERT_TRUE(f.detail());
  EXPECT_TRUE(f.detail()->startsWith("[json.exception.parse_error.101]")) << f.detail()->toStdString();
  EXPECT_TRUE(f.detail()->endsWith(" (offset 50)")) << f.detail()->toStdString();
  // Kernel replies carry passwords, so the detail may give the error and its position but must not
  // quote the text around it.
  EXPECT_FALSE(f.detail()->contains("hunter2"));
}

TEST_F(SubscriptionParserTest, ShareLinksNamedFromFragmentsHostsOrTheKernel) {
  // Three links and a comment line, which is not counted. The first link has a fragment, where
  // percent escapes are decoded and "+" becomes a space; the second has only a host; the third
  // offers neither.
  const QString text =
      "ss://YWVzLTEyOC1nY206cHc@hk.example.com:8388#%E9%A6%99%E6%B8%AF+01\n"
      "# comment line\n"
      "trojan://secret@jp.example.com:443\n"
      "vmess://eyJhZGQiOiJ1cy5leGFtcGxlLmNvbSJ9=\n";
  // As many nodes as links, so the two are paired by position. k1 and k2 must lose to the names
  // from the links, and the third name is used with its outer spaces removed.
  const QString reply = R"([{"name":"k1","type":"shadowsocks"},{"tag":"k2","type":"trojan"},)"
                        R"({"name":"  美国 ","type":"vmess"}])";
  platform.script.parseSubscription.push(reply);
  const ParsedSubscription r = parse(text);
  EXPECT_EQ(r.nodes, (QList<NodeEntry>{
                         {"香港 01", "香港 01", "ss://YWVzLTEyOC1nY206cHc@hk.example.com:8388#%E9%A6%99%E6%B8%AF+01"},
                         {"jp.example.com", "jp.example.com", "trojan://secret@jp.example.com:443"},
                         {"美国", "美国", "vmess://eyJhZGQiOiJ1cy5leGFtcGxlLmNvbSJ9="},
                     }));
  EXPECT_EQ(r.outboundsJson, reply);  // exactly as the kernel returned it
  EXPECT_TRUE(r.notices.isEmpty());
  EXPECT_TRUE(r.warnings.isEmpty());
}

TEST_F(SubscriptionParserTest, RepeatedShareLinkNamesGetNumbered) {
  platform.script.parseSubscription.push(R"([{"name":"x"},{"name":"y"},{"name":""}])");
  // The kernel's x and y give way to the fragment "Same", whose repeat is numbered. The last link
  // has an empty fragment, no usable host and an empty kernel name, so it gets the fixed name
  // "线路".
  const ParsedSubscription r = parse("ss://a@h1.example:1#Same\nss://b@h2.example:2#Same\nss://=#\n");
  EXPECT_EQ(parsedTags(r), (QStringList{"Same", "Same (2)", "线路"}));
}

TEST_F(SubscriptionParserTest, KernelRecognisedFewerLinks) {
  const QString text = "ss://a@h1.example:1#A\nss://b@h2.example:2#B\nfoo://c@h3.example:3#C\n";
  const QString reply = R"([{"name":"A","type":"shadowsocks"},{"name":"B","type":"shadowsocks"}])";
  platform.script.parseSubscription.push(reply);
  ParsedSubscription r = parse(text);
  // With three links and two nodes, position no longer tells which link belongs to which node. The
  // kernel's names are used and the link field stays empty, rather than attaching a wrong link.
  EXPECT_EQ(r.nodes, (QList<NodeEntry>{{"A", "A", ""}, {"B", "B", ""}}));
  EXPECT_EQ(r.notices, QStringList{"3 条链接里认出 2 条线路，其余不支持已跳过。"});
  EXPECT_EQ(r.outboundsJson, reply);

  platform.script.parseSubscription.push(R"([{"name":"A"},{"name":"A"}])");
  r = parse(text);
  EXPECT_EQ(parsedTags(r), (QStringList{"A", "A (2)"}));
  // Both remarks are joined into one notice: three links gave two nodes, and one of those two was
  // a repeat.
  EXPECT_EQ(r.notices, QStringList{"3 条链接里认出 2 条线路，其余不支持已跳过。其中 1 个是重名线路，已自动编号区分。"});

  // Links in the body do not help once the reply is readable but holds no node: the parse fails
  // instead of falling back to names from the links.
  platform.script.parseSubscription.push(R"([{"name":"d","type":"direct"}])");
  EXPECT_EQ(failure(text).message(), kNoNodes);
}

TEST_F(SubscriptionParserTest, UnreadableShareLinkReplyKeepsTheLinks) {
  // Three ways to be unreadable: no JSON at all, an object instead of an array, and an array with
  // an element that is no object.
  for (const QString reply : {"not json", R"({"a":1})", R"([{"name":"A"},2])"}) {
    platform.script.parseSubscription.push(reply);
    const ParsedSubscription r = parse("ss://a@h1.example:1#A\nss://b@h2.example:2\n");
    EXPECT_EQ(r.nodes, (QList<NodeEntry>{{"A", "A", "ss://a@h1.example:1#A"},
                                         {"h2.example", "h2.example", "ss://b@h2.example:2"}}));
    EXPECT_EQ(r.notices, QStringList{"线路标识读取失败，切换不生效请更新 App。"});
    // The reply is stored word for word even when it is not JSON, so whoever reads outboundsJson
    // has to expect text that does not parse.
    EXPECT_EQ(r.outboundsJson, reply);
  }
}

TEST_F(SubscriptionParserTest, Sip008TakesTheKernelsNodes) {
  // A SIP008 body is JSON without links, so names come from the kernel alone and its "remarks"
  // field is not consulted for them.
  const QString sip = R"({"version":1,"servers":[{"server":"a.example","server_port":1,"remarks":"A"}]})";
  platform.script.parseSubscription.push(R"([{"name":"A","type":"shadowsocks"},{"name":"A","type":"shadowsocks"}])");
  ParsedSubscription r = parse(sip);
  EXPECT_EQ(platform.script.parseSubscription.lastArg(), sip);
  EXPECT_EQ(r.nodes, (QList<NodeEntry>{{"A", "A", ""}, {"A (2)", "A (2)", ""}}));
  EXPECT_EQ(r.notices, QStringList{"其中 1 个是重名线路，已自动编号区分。"});

  platform.script.parseSubscription.push("[]");
  const VantorFailure f = failure(sip);
  EXPECT_EQ(f.code(), FailureCode::noNodes);
  EXPECT_EQ(f.message(), kNoNodes);
}

TEST_F(SubscriptionParserTest, KernelCallFailures) {
  const QString links = "ss://a@h1.example:1#A\n";
  using Call = vantor::test::ScriptedCall<QString, QString>;
  // fail queues the exception on the chosen call. importStage picks that call and the body that
  // reaches it, and with them the stage name that opens the message. An empty logLine means that
  // nothing may be logged.
  struct Case {
    std::function<void(Call&)> fail;
    bool importStage;
    FailureCode code;
    QString message;
    std::optional<QString> detail;
    QString logLine;
  };
  const Case cases[] = {
      {[](Call& c) { c.pushFailure(KernelCallException(" 不认识的格式 \n", std::nullopt, false)); }, false,
       FailureCode::kernelParseFailed, "订阅解析失败：不认识的格式", std::nullopt, "[WARN] subscription: 订阅解析失败"},
      {[](Call& c) { c.pushFailure(KernelCallException("  ", QString("vantor-core: exit 3"), false)); }, true,
       FailureCode::kernelParseFailed, "配置导入失败：内核未给出原因", std::nullopt,
       "[WARN] subscription: 配置导入失败：vantor-core: exit 3"},
      {[](Call& c) { c.pushFailure(KernelCallException("panic: 内部错误(已兜底)：boom", std::nullopt, true)); }, true,
       FailureCode::kernelPanic, "订阅格式有问题，换一份或让服务商检查配置。\n详情：配置导入失败：panic: 内部错误(已兜底)：boom",
       std::nullopt, "[WARN] subscription: 配置导入失败（内核 panic 已兜住）"},
      {[](Call& c) { c.pushFailure(VantorFailure(FailureCode::coreMissing, "找不到内核", QString("d"))); }, false,
       FailureCode::coreMissing, "找不到内核", QString("d"), ""},
      {[](Call& c) { c.pushFailure(std::runtime_error("socket closed")); }, false, FailureCode::kernelParseFailed,
       "订阅解析失败：内核调用出错，请重试；还不行就重新安装岫珀", QString("runtime_error"),
       "[ERROR] subscription: 订阅解析失败：平台调用异常 runtime_error"},
  };
  for (const auto& c : cases) {
    // Without this the lines of earlier rows would still be there, and the comparison of the whole
    // log would fail.
    log.clear();
    auto& call = c.importStage ? platform.script.importConfigWithWarnings : platform.script.parseSubscription;
    c.fail(call);
    const VantorFailure f = failure(c.importStage ? kYaml : links);
    EXPECT_EQ(f.code(), c.code) << c.message.toStdString();
    EXPECT_EQ(f.message(), c.message);
    EXPECT_EQ(f.detail(), c.detail);
    EXPECT_EQ(log.lines(), c.logLine.isEmpty() ? QStringList() : QStringList{c.logLine});
  }

  // An empty reply is no exception, but it is still a failure, with a text of its own.
  platform.script.parseSubscription.push("");
  const VantorFailure empty = failure(links);
  EXPECT_EQ(empty.code(), FailureCode::kernelParseFailed);
  EXPECT_EQ(empty.message(), "内容无法识别，请确认是完整的订阅内容。");
}

TEST_F(SubscriptionParserTest, KernelTextIsMaskedAndCapped) {
  const QString link = "trojan://hunter2@secret-host.example:443?sni=x#My";
  // The link is in both the reason and the log-only text, so masking is tested on both ways out.
  // The 2000 extra characters push the reason past the cap.
  platform.script.parseSubscription.pushFailure(
      KernelCallException("bad link " + link + QString(2000, u'x'), QString("stderr: " + link), false));
  const VantorFailure f = failure(link);
  EXPECT_TRUE(f.message().startsWith("订阅解析失败：bad link trojan://")) << f.message().toStdString();
  EXPECT_FALSE(f.message().contains("hunter2"));
  // 7 is the length of the prefix "订阅解析失败：" and the final 1 is the ellipsis, so the cap applies to
  // the kernel's own text and not to the whole message.
  EXPECT_LE(f.message().size(), 7 + DefaultSubscriptionParser::kMaxKernelTextLength + 1);
  EXPECT_TRUE(f.message().endsWith(u'…'));
  EXPECT_FALSE(log.contains("hunter2"));
  EXPECT_TRUE(log.contains("stderr: trojan://"));

  // A cut never splits a surrogate pair.
  const QString emoji = QString(DefaultSubscriptionParser::kMaxKernelTextLength - 1, u'a') + QString::fromUtf8("😀😀");
  // The input is kMax-1 letters plus two emoji of two UTF-16 units each. A cut at kMax would fall
  // between the halves of the first emoji, so it moves back by one and the ellipsis follows the
  // letters.
  const QString cut = DefaultSubscriptionParser::safeKernelText(emoji);
  EXPECT_EQ(cut, QString(DefaultSubscriptionParser::kMaxKernelTextLength - 1, u'a') + u'…');
}

TEST(SafeKernelText, HidesEverySpellingOfASecret) {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    EXPECT_EQ(DefaultSubscriptionParser::safeKernelText(QString::fromUtf8(spelling.line)).toStdString(), spelling.masked)
        << spelling.name;
  }
}

TEST_F(SubscriptionParserTest, LargeSubscriptionsAreReadOffTheLoop) {
  QString text;
  QString reply = "[";
  for (int i = 0; i < 4200; ++i) {
    // Both %1 are filled by the one arg call. A line has at least 60 characters, so 4200 of them
    // give more than 252,000.
    text += QStringLiteral("ss://YWVzLTEyOC1nY206cGFzc3dvcmQ@n%1.example.com:8388#node-%1\n").arg(i);
    reply += QStringLiteral("%1{\"name\":\"node-%2\",\"type\":\"shadowsocks\"}").arg(i ? "," : "").arg(i);
  }
  reply += "]";
  // Guards the purpose of the test: with a higher threshold the text would be handled on the loop
  // and the checks below would still pass.
  ASSERT_GT(text.size(), kHeavyThreshold);
  platform.script.parseSubscription.push(reply);
  const ParsedSubscription r = parse(text);
  ASSERT_EQ(r.nodes.size(), 4200);
  // The last node shows that links and reply stayed paired to the end of the list.
  EXPECT_EQ(r.nodes[4199].tag, "node-4199");
}

TEST_F(SubscriptionParserTest, DeeplyNestedBodiesAndKernelRepliesGiveClearErrors) {
  std::string deepObject;
  // Builds `{"a":{"a":...1...}}`; the closing braces added afterwards must match the number of
  // rounds here, so that depth is the only thing wrong with the text.
  for (int i = 0; i < kHostileDepth; ++i) deepObject += "{\"a\":";
  deepObject += "1" + std::string(kHostileDepth, '}');
  const QString sip008 = QString::fromStdString(R"({"version":1,"servers":[)" + deepJson(kHostileDepth) + "]}");
  // Plain and base64 forms of both bodies, because the limit has to hold again for what comes out
  // of the decoding.
  const QString bodies[] = {QString::fromStdString(deepObject), parserB64(QString::fromStdString(deepObject)), sip008,
                            parserB64(sip008)};
  for (const QString& body : bodies) {
    const VantorFailure f = failure(body);
    EXPECT_EQ(f.code(), FailureCode::unknownSubscriptionFormat) << body.left(40).toStdString();
  }
  EXPECT_EQ(platform.script.importConfigWithWarnings.calls() + platform.script.parseSubscription.calls(), 0);

  platform.script.importConfigWithWarnings.push(QString::fromStdString(
      R"({"config":{"outbounds":[{"name":"A","type":"ss","x":)" + deepJson(kHostileDepth) + "}]}}"));
  const VantorFailure f = failure(kYaml);
  // Too deep counts as corrupt, like broken JSON. An import reply is the only source of nodes for
  // a configuration, so nothing is left to fall back on.
  EXPECT_EQ(f.code(), FailureCode::kernelOutputCorrupt);
  EXPECT_EQ(f.detail(), QStringLiteral("nested deeper than 512 levels"));

  // A share-link reply too deep to read leaves the nodes named from the links.
  platform.script.parseSubscription.push(deepJsonText(kHostileDepth));
  const ParsedSubscription r = parse("ss://a@h1.example:1#A\n");
  EXPECT_EQ(parsedTags(r), QStringList{"A"});
  EXPECT_EQ(r.notices, QStringList{"线路标识读取失败，切换不生效请更新 App。"});
}
