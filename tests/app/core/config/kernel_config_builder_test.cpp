/*
 * Pins down the document the kernel config builder makes from a set of options: its outbounds,
 * groups, DNS rules and rule lines, and the errors for input it cannot use. Tests start from the
 * shared sample options, change the few fields they are about and inspect the JSON tree from
 * buildObject, often by position, so the order of groups and rules is part of what they check. The
 * last test goes through TargetKernelConfigBuilder to see what its notes put in the log.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_fixture.h"
#include "config_test_printers.h"
#include "core/config/default_kernel_config_builder.h"
#include "core/config/target_kernel_config_builder.h"
#include "core/model/kernel_config_exception.h"
#include "support/failure_of.h"
#include "support/fakes/fake_diagnostic_log.h"

using namespace vantor;
using namespace vantor::test;

namespace {

using Json = nlohmann::ordered_json;

// One const builder serves the tests that call buildObject, so they rely on a build leaving
// nothing behind that alters the next.
const DefaultKernelConfigBuilder builder;

// The sample's selection is cleared because it names a node of the sample outbounds; kept beside
// other tags, it would make the build fail with selectedNodeNotFound.
KernelConfigOptions optionsFor(const char* outbounds, QStringList tags) {
  KernelConfigOptions o = sampleOptions();
  o.outboundsJson = QString::fromUtf8(outbounds);
  o.tags = std::move(tags);
  o.selectedTag.reset();
  return o;
}

QStringList rulesOf(const Json& doc) {
  QStringList out;
  // get throws when a rule is not a string, so a rule of another JSON type fails the test and is
  // not skipped.
  for (const Json& r : doc["rules"]) out << QString::fromStdString(r.get<std::string>());
  return out;
}

}  // namespace

TEST(KernelConfigBuilder, RefusesOutboundsItCannotUse) {
  struct Case {
    const char* outbounds;
    QStringList tags;
    FailureCode code;
    QString message;
  };
  // The first two cases share their outbounds, which contain no node. With no tags that counts as
  // an empty list; with one tag it becomes a mismatch of 0 outbounds against 1 tag.
  const Case cases[] = {
      {R"([{"type":"direct","tag":"d"},{"type":"block","tag":"b"}])", {}, FailureCode::emptyOutbounds,
       QStringLiteral("没有可用线路，请先导入订阅或检查套餐是否已到期")},
      {R"([{"type":"direct","tag":"d"},{"type":"block","tag":"b"}])", {QStringLiteral("x")},
       FailureCode::malformedOutbounds, QStringLiteral("线路数据格式不对：线路数与标签数对不上（出站 0、标签 1）。")},
      {R"([])", {}, FailureCode::emptyOutbounds, QStringLiteral("没有可用线路，请先导入订阅或检查套餐是否已到期")},
      {R"({"type":"vless"})", {}, FailureCode::malformedOutbounds, QStringLiteral("线路数据格式不对：顶层不是数组")},
      {R"([1])", {}, FailureCode::malformedOutbounds, QStringLiteral("线路数据格式不对：数组元素不都是 JSON 对象")},
      {R"([{"type":)", {}, FailureCode::malformedOutbounds,
       QStringLiteral("线路数据格式不对：JSON 解析失败：未能读取数据，因为它的格式不正确。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outbounds);
    // value() throws when the build did not fail, so a case that is wrongly accepted ends the test
    // here.
    const KernelConfigException e =
        failureOf<KernelConfigException>([&] { builder.buildObject(optionsFor(c.outbounds, c.tags)); }).value();
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
  }

  KernelConfigOptions o = sampleOptions();
  // Outbounds and tags are valid this time, which leaves the unknown selection as the only reason
  // to refuse.
  o.selectedTag = QStringLiteral("gone");
  const KernelConfigException e = failureOf<KernelConfigException>([&] { builder.buildObject(o); }).value();
  EXPECT_EQ(e.code(), FailureCode::selectedNodeNotFound);
  EXPECT_EQ(e.message(), QStringLiteral("线路「gone」已不在当前订阅里，请重新选择"));
}

TEST(KernelConfigBuilder, NodesTakeTheirTagsAsNamesOtherElementsPassThrough) {
  const Json doc = builder.buildObject(optionsFor(
      R"([{"type":"trojan","name":"old","tag":"older","detour":"x"},{"type":"selector","tag":"sub-group","outbounds":["old"]}])",
      {QStringLiteral("香港")}));
  // The given tag becomes the name, and the element's own `tag` is gone. ordered_json compares
  // members in sequence, so their order is checked along with their values.
  EXPECT_EQ(doc["outbounds"][0], (Json{{"type", "trojan"}, {"name", "香港"}, {"detour", "x"}}));
  // A selector is not a node: it uses up no entry of the tag list, which is why one tag is enough
  // for two outbounds.
  EXPECT_EQ(doc["outbounds"][1], (Json{{"type", "selector"}, {"tag", "sub-group"}, {"outbounds", {"old"}}}));
  EXPECT_EQ(doc["groups"][0]["outbounds"], Json::array({"香港"}));
  // optionsFor cleared the selection, and without one the group has no `default` member at all.
  EXPECT_FALSE(doc["groups"][0].contains("default"));
}

TEST(KernelConfigBuilder, PushGroupTakesTheFirstFreeName) {
  // The node's tag takes "apns" and the direct outbound takes "apns-2", so "apns-3" is the first
  // free name. Names of nodes and of passed-through outbounds both count as used.
  KernelConfigOptions o = optionsFor(R"([{"type":"vless","name":"a"},{"type":"direct","tag":"apns-2"}])", {"apns"});
  o.apnsPolicy = ApnsPolicy::throughProxyThenDirect;
  const Json doc = builder.buildObject(o);
  EXPECT_EQ(doc["groups"][1]["name"], "apns-3");
  const QStringList rules = rulesOf(doc);
  // The rules have to name the group as it was finally called; with a fixed "apns" they would
  // point at the node of that name.
  EXPECT_TRUE(rules.contains(QStringLiteral("DOMAIN-SUFFIX,push.apple.com,apns-3")));
  EXPECT_TRUE(rules.contains(QStringLiteral("IP-CIDR,17.0.0.0/8,apns-3,no-resolve")));
  EXPECT_EQ(DefaultKernelConfigBuilder::apnsGroupName({}), QStringLiteral("apns"));
}

TEST(KernelConfigBuilder, RuleModeWithoutRuleSetsHasNoMatchLine) {
  const Json doc = builder.buildObject(sampleOptions());
  const QStringList rules = rulesOf(doc);
  EXPECT_FALSE(rules.contains(QStringLiteral("MATCH,proxy")));
  // The local network rules come first, ahead of the user's own, so a user rule cannot take over
  // an address they already cover.
  EXPECT_EQ(rules.mid(0, 15), DefaultKernelConfigBuilder::localNetworkRules());
  EXPECT_FALSE(doc["dns"].contains("fallback_filter"));
  EXPECT_EQ(doc["dns"]["rules"].back(), (Json{{"domain_suffix", {"cn"}}, {"server", "cn"}}));
  // printer.lan reaches the rules but not the "cn" DNS rule; the keyword lan reaches both.
  EXPECT_TRUE(rules.contains(QStringLiteral("DOMAIN-SUFFIX,printer.lan,DIRECT")));
  // Index 1 also shows that printer.lan got no DNS rule of its own, because it stands just before
  // corp.example in the sample rules.
  EXPECT_EQ(doc["dns"]["rules"][1], (Json{{"domain_suffix", {"corp.example"}}, {"server", "cn"}}));
  EXPECT_EQ(doc["dns"]["rules"][3], (Json{{"domain_keyword", {"lan"}}, {"server", "cn"}}));
}

TEST(KernelConfigBuilder, GlobalModeIgnoresUserRules) {
  KernelConfigOptions o = sampleOptions();
  o.routingMode = RoutingMode::global;
  const Json doc = builder.buildObject(o);
  QStringList expected = DefaultKernelConfigBuilder::localNetworkRules();
  expected << QStringLiteral("MATCH,proxy");
  EXPECT_EQ(rulesOf(doc), expected);
  // Exactly two entries are left, so the user's domain rules are gone from DNS as well as from the
  // rule list.
  ASSERT_EQ(doc["dns"]["rules"].size(), 2u);
  EXPECT_EQ(doc["dns"]["rules"][0]["server"], "local");
}

TEST(KernelConfigBuilder, OptionalMembersAndDirectoryText) {
  KernelConfigOptions o = sampleOptions();
  o.clockOffsetMs = 0;
  // A directory of blanks only counts as not set, and an offset of zero is left out instead of
  // being written as 0.
  o.geoDir = QStringLiteral(" \t ");
  Json doc = builder.buildObject(o);
  EXPECT_FALSE(doc.contains("clock_offset_ms"));
  EXPECT_FALSE(doc.contains("geo_dir"));
  EXPECT_FALSE(doc.contains("mode"));

  o.clockOffsetMs = -350;
  o.geoDir = QStringLiteral("/data/rulesets ");
  o.modeInConfig = RoutingMode::global;
  doc = builder.buildObject(o);
  EXPECT_EQ(doc["clock_offset_ms"], -350);
  // The trailing space survives: blanks matter only when deciding whether the directory is empty,
  // and the path itself is written as given.
  EXPECT_EQ(doc["geo_dir"], "/data/rulesets ");
  EXPECT_EQ(doc["mode"], "global");
  EXPECT_EQ(rulesOf(doc).last(), QStringLiteral("MATCH,proxy"));
}

TEST(KernelConfigBuilder, FixedRuleLists) {
  EXPECT_EQ(DefaultKernelConfigBuilder::localNetworkRules().size(), 15);
  EXPECT_EQ(DefaultKernelConfigBuilder::overseasProxyRules().size(), 29);
  // The total is 39, so adding or removing a built-in rule means changing these numbers as well.
  EXPECT_EQ(DefaultKernelConfigBuilder::builtInRules().size(), 3 + 29 + 7);
  EXPECT_EQ(DefaultKernelConfigBuilder::builtInRules().last(), QStringLiteral("MATCH,proxy"));
  EXPECT_EQ(RulesR1::cidrRuleType(QStringLiteral("2001:db8::/32")), QStringLiteral("IP-CIDR6"));
  EXPECT_EQ(RulesR1::cidrRuleType(QStringLiteral("203.0.113.0/24")), QStringLiteral("IP-CIDR"));
  // The condition negates an OR over the local ranges, so it holds for a destination that lies in
  // none of them.
  EXPECT_TRUE(DefaultKernelConfigBuilder::notLanCondition().startsWith(
      QStringLiteral("(NOT,((OR,((IP-CIDR,10.0.0.0/8,no-resolve),(IP-CIDR,172.16.0.0/12,no-resolve),")));
  EXPECT_TRUE(DefaultKernelConfigBuilder::notLanCondition().endsWith(QStringLiteral("(IP-CIDR6,ff00::/8,no-resolve)))))")));
  // A process rule is tied to that condition: a.exe is rejected for destinations outside the local
  // ranges, while its local traffic does not match this line.
  EXPECT_EQ(DefaultKernelConfigBuilder::userRuleLine({UserRuleType::processName, QStringLiteral("a.exe"), UserRuleAction::reject}),
            QStringLiteral("AND,((PROCESS-NAME,a.exe),") + DefaultKernelConfigBuilder::notLanCondition() +
                QStringLiteral("),REJECT"));
}

TEST(KernelConfigBuilder, SubscriptionOutboundsNeverTakeTheDocumentsOwnNames) {
  // A provider's own group called "proxy" and a direct outbound called
  // "DIRECT" would capture the document's targets; a node tagged "REJECT"
  // (tags come from the caller) would too.
  KernelConfigOptions o = optionsFor(
      R"([{"type":"vless","name":"a"},{"type":"selector","tag":"proxy","outbounds":["a"]},)"
      R"({"type":"direct","name":"DIRECT"},{"type":"vmess","name":"b"},{"type":"block","tag":"block"}])",
      {QStringLiteral("REJECT"), QStringLiteral("b")});
  // The selection uses the tag as the caller knows it. The builder has to carry it through the
  // renaming, so the group's default comes out as "REJECT (2)".
  o.selectedTag = QStringLiteral("REJECT");
  QStringList notes;
  const Json doc = builder.buildObject(o, &notes);

  // Five outbounds go in and three remain: the selector tagged "proxy" and the direct one named
  // "DIRECT" are dropped, while the node is renamed, since dropping it would cost the user a line.
  ASSERT_EQ(doc["outbounds"].size(), 3u);
  EXPECT_EQ(doc["outbounds"][0]["name"], "REJECT (2)");
  EXPECT_EQ(doc["outbounds"][1]["name"], "b");
  EXPECT_EQ(doc["outbounds"][2]["tag"], "block");
  EXPECT_EQ(doc["groups"][0]["outbounds"], Json::array({"REJECT (2)", "b"}));
  EXPECT_EQ(doc["groups"][0]["default"], "REJECT (2)");
  // The drops are listed before the rename, although the renamed node comes first in the input.
  EXPECT_EQ(notes, (QStringList{
                       QStringLiteral("outbound \"proxy\" uses a name the config keeps for itself: dropped"),
                       QStringLiteral("outbound \"DIRECT\" uses a name the config keeps for itself: dropped"),
                       QStringLiteral("outbound \"REJECT\" uses a name the config keeps for itself: renamed to \"REJECT (2)\""),
                   }));

  // Nothing to say about an ordinary list.
  notes.clear();
  builder.buildObject(sampleOptions(), &notes);
  EXPECT_TRUE(notes.isEmpty());
}

TEST(KernelConfigBuilder, LogLinesCarryNeitherTheDocumentNorTheSecret) {
  KernelConfigOptions o = sampleOptions();
  // The direct outbound takes a reserved name, which produces exactly one note and so gives the
  // log something to write.
  o.outboundsJson = QStringLiteral(R"([{"type":"vless","name":"a"},{"type":"direct","tag":"DIRECT"}])");
  o.tags = {QStringLiteral("a")};
  o.selectedTag = QStringLiteral("a");
  const ControlEndpoint controller = sampleController();
  const KernelConfigDocument built = TargetKernelConfigBuilder().buildDocument(
      o, controller, KernelConfigPurpose::connect, KernelConfigTarget::windowsQuick);
  // Without the secret in the document, the checks that it is absent from the log would prove
  // nothing.
  ASSERT_TRUE(built.text.contains(controller.secret));
  ASSERT_EQ(built.notes.size(), 1);

  FakeDiagnosticLog log;
  TargetKernelConfigBuilder::logNotes(log, built.notes);
  // One note becomes one entry, a warning under the "engine" tag; its formatted lines are then
  // searched for the secret, the controller setting and the whole document text.
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, LogLevel::warn);
  EXPECT_EQ(log.entries()[0].tag, QStringLiteral("engine"));
  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains(controller.secret));
    EXPECT_FALSE(line.contains(QStringLiteral("external_controller")));
    EXPECT_FALSE(line.contains(built.text));
  }
}
