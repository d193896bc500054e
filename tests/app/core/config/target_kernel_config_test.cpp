/*
 * Checks how the builder shapes a document for each purpose and target, and how outbounds are
 * narrowed to a chosen few. Most tests start from the shared sample options, change one or two
 * fields, and inspect members of the resulting JSON. Controller endpoints are followed further:
 * they are validated before building, embedded in the text, then found and replaced there when the
 * port is taken. DNS hardening and subset selection are tested directly on small hand-written
 * inputs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_fixture.h"
#include "config_test_printers.h"
#include "core/config/config_argument_error.h"
#include "core/config/kernel_config_constants.h"
#include "core/config/outbound_subset.h"
#include "core/config/target_kernel_config_builder.h"
#include "support/failure_of.h"
#include "support/fakes/fake_quick_control.h"

using namespace vantor;
using namespace vantor::test;

namespace {

using Json = nlohmann::ordered_json;
using Pur = KernelConfigPurpose;
using Tgt = KernelConfigTarget;

const TargetKernelConfigBuilder targetBuilder;

// Lists the rules in document order, so tests can count them or look at one end. An entry that is
// not a string would throw here.
QStringList targetRulesOf(const Json& doc) {
  QStringList out;
  for (const Json& r : doc["rules"]) out << QString::fromStdString(r.get<std::string>());
  return out;
}

}  // namespace

TEST(TargetKernelConfig, UrlTestsCarryNoControllerAndNeedNone) {
  const Json withController = targetBuilder.buildObject(sampleOptions(), sampleController(), Pur::urlTest, Tgt::windowsQuick);
  EXPECT_FALSE(withController.contains("external_controller"));
  EXPECT_FALSE(withController.contains("secret"));
  const Json without = targetBuilder.buildObject(sampleOptions(), std::nullopt, Pur::urlTest, Tgt::windowsQuick);
  // A supplied controller leaves no trace in a URL test: the document equals the one built without
  // any.
  EXPECT_EQ(without, withController);
  EXPECT_FALSE(without["groups"][0].contains("default"));
}

TEST(TargetKernelConfig, TunUsesTheServicesRuleSetFolder) {
  KernelConfigOptions o = sampleOptions();
  o.geoDir = QStringLiteral("/home/u/rulesets");
  const Json doc = targetBuilder.buildObject(o, std::nullopt, Pur::connect, Tgt::windowsTun);
  // The caller's geoDir is set above but does not appear; for this target the document names a
  // fixed folder.
  EXPECT_EQ(doc["geo_dir"], "C:\\ProgramData\\Vantor\\geo");
  EXPECT_EQ(targetRulesOf(doc).last(), QStringLiteral("MATCH,proxy"));
}

TEST(TargetKernelConfig, AndroidBakesTheModeIntoTheRules) {
  KernelConfigOptions o = sampleOptions();
  o.routingMode = RoutingMode::global;
  const Json android = targetBuilder.buildObject(o, std::nullopt, Pur::connect, Tgt::android);
  EXPECT_FALSE(android.contains("mode"));
  EXPECT_FALSE(android.contains("clock_offset_ms"));
  // Nothing but the final catch-all follows the first 15 rules, 16 in all, so global mode is
  // expressed by leaving the other rules out.
  EXPECT_EQ(targetRulesOf(android).mid(15), QStringList{QStringLiteral("MATCH,proxy")});

  const Json tun = targetBuilder.buildObject(o, std::nullopt, Pur::connect, Tgt::windowsTun);
  EXPECT_EQ(tun["mode"], "global");
  // In the same global mode this target keeps its full list of 15 + 10 + 39 = 64 rules and states
  // the mode in a member of its own.
  EXPECT_EQ(targetRulesOf(tun).size(), 15 + 10 + 39);

  o.routingMode = RoutingMode::rule;
  const KernelConfigOptions effective = TargetKernelConfigBuilder::effectiveOptions(o, Pur::connect, Tgt::android);
  // The sample options contain one process-name rule, which is dropped for Android before the
  // document is built.
  EXPECT_EQ(effective.userRules.size(), o.userRules.size() - 1);  // no process-name rule
  for (const UserRule& r : effective.userRules) EXPECT_NE(r.type, UserRuleType::processName);
  EXPECT_TRUE(routingModeInConfig(Tgt::android));
  EXPECT_FALSE(routingModeInConfig(Tgt::windowsQuick));
  EXPECT_EQ(enumText(Tgt::windowsQuick), QStringLiteral("KernelConfigTarget.windowsQuick"));
}

TEST(TargetKernelConfig, ControllerIsCheckedBeforeAnythingIsAdded) {
  struct Case {
    std::optional<ControlEndpoint> controller;
    QString argument;
  };
  // The cases with a bad port carry this real secret, so the test can check that it never gets
  // into the error text.
  const QString secret = sampleController().secret;
  const Case cases[] = {
      {std::nullopt, QStringLiteral("controller")},
      {ControlEndpoint{0, secret}, QStringLiteral("controller.port")},
      {ControlEndpoint{65536, secret}, QStringLiteral("controller.port")},
      {ControlEndpoint{50000, QString()}, QStringLiteral("controller.secret")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument.toStdString());
    const auto e = failureOf<ConfigArgumentError>(
        [&] { targetBuilder.build(sampleOptions(), c.controller, Pur::connect, Tgt::windowsQuick); });
    // Nothing is caught if build() returns normally, so this must hold before the error is read.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->argument(), c.argument);
    EXPECT_FALSE(QString::fromUtf8(e->what()).contains(secret));
    if (c.argument == QStringLiteral("controller.secret")) {
      EXPECT_TRUE(QString::fromUtf8(e->what()).contains(QStringLiteral("控制面密钥不能为空")));
    }
  }
}

TEST(TargetKernelConfig, QuickControlFindsItsMembersInTheCompactText) {
  FakeQuickControl control;
  // Two endpoints in order: issue() takes the first, and the second is left for the move to a free
  // port.
  control.toIssue = {sampleController(), {50001, QStringLiteral("ffffffffffffffffffffffffffffffff")}};
  const ControlEndpoint first = control.issue();
  const QByteArray text = targetBuilder.buildUtf8(sampleOptions(), first, Pur::connect, Tgt::windowsQuick);
  // The match includes the quotes and the colon with no space, so indented output would fail here.
  EXPECT_TRUE(text.contains(R"("external_controller":"127.0.0.1:54321")"));
  EXPECT_TRUE(text.contains(R"("secret":"0123456789abcdef0123456789abcdef")"));

  // With the port free, the text comes back unchanged together with the endpoint it already names.
  EXPECT_EQ(control.ensureFree(text), (QuickControlCheck{text, first}));
  // Marks the port inside the text as taken, which forces the move to the second endpoint.
  control.busyPorts = {54321};
  const QuickControlCheck moved = control.ensureFree(text);
  ASSERT_EQ(moved.endpoint, (ControlEndpoint{50001, QStringLiteral("ffffffffffffffffffffffffffffffff")}));
  // Parsing the result proves that the replacement left valid JSON, with port and secret changed
  // together.
  const Json doc = Json::parse(moved.config.begin(), moved.config.end());
  EXPECT_EQ(doc["external_controller"], "127.0.0.1:50001");
  EXPECT_EQ(doc["secret"], "ffffffffffffffffffffffffffffffff");
}

TEST(TargetKernelConfig, HardeningExtendsTheCnServerOnce) {
  Json doc = {{"dns",
               {{"servers",
                 Json::array({{{"tag", "cn"},
                               {"address", "udp://223.5.5.5"},
                               {"addresses", {"https://223.5.5.5/dns-query", " ", "udp://9.9.9.9"}}},
                              {{"tag", "other"}, {"address", "udp://8.8.8.8"}},
                              {{"tag", "cn"}, {"address", "  "}}})}}}};
  TargetKernelConfigBuilder::hardenDirectDns(doc);
  const Json& cn = doc["dns"]["servers"][0];
  EXPECT_EQ(cn["address"], "https://223.5.5.5/dns-query");
  EXPECT_EQ(cn["addresses"], Json::array({"https://223.5.5.5/dns-query", "udp://9.9.9.9", "udp://223.5.5.5",
                                          "https://1.12.12.12/dns-query"}));
  EXPECT_EQ(doc["dns"]["servers"][1], (Json{{"tag", "other"}, {"address", "udp://8.8.8.8"}}));
  EXPECT_EQ(doc["dns"]["servers"][2], (Json{{"tag", "cn"}, {"address", "  "}}));  // nothing to extend
  EXPECT_EQ(doc["dns"]["no_system_dns"], true);

  Json noDns = {{"dns", 1}};
  TargetKernelConfigBuilder::hardenDirectDns(noDns, false);
  // A "dns" member that is not an object is left as it was, without an exception.
  EXPECT_EQ(noDns, (Json{{"dns", 1}}));
}

TEST(OutboundSubset, FollowsDetourChainsInInputOrder) {
  const QString outbounds = QStringLiteral(
      R"([{"type":"vless","name":"a","detour":"b"},{"type":"direct","tag":"out"},{"type":"vless","name":"x"},)"
      R"({"type":"vless","name":"c","detour":"out"},{"type":"vless","tag":"b","detour":"c","z":1,"a":2}])");
  // Four tags for five outbounds: the direct one takes none, so they pair in order as a-A, x-X,
  // c-C and b-B. Detours refer to the names inside the JSON, not to these tags.
  const QStringList tags = {QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("C"), QStringLiteral("B")};

  const auto chain = OutboundSubset::select(outbounds, tags, {QStringLiteral("A")});
  ASSERT_TRUE(chain);
  // The chain runs A to b, b to c and c to out, but the result keeps input order, so C comes
  // before B. The direct outbound is kept in the JSON without a tag, and x is left out.
  EXPECT_EQ(chain->tags, (QStringList{"A", "C", "B"}));
  EXPECT_EQ(chain->outboundsJson,
            QStringLiteral(R"([{"type":"vless","name":"a","detour":"b"},{"type":"direct","tag":"out"},)"
                           R"({"type":"vless","name":"c","detour":"out"},{"type":"vless","tag":"b","detour":"c","z":1,"a":2}])"));

  // An unknown tag selects nothing and still succeeds; an empty subset is not the same as nullopt.
  const auto none = OutboundSubset::select(outbounds, tags, {QStringLiteral("nobody")});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->outboundsJson, QStringLiteral("[]"));
  EXPECT_TRUE(none->tags.isEmpty());

  // A detour to a name that is not in the list cannot be resolved, so the whole selection fails.
  EXPECT_EQ(OutboundSubset::select(QStringLiteral(R"([{"type":"vless","name":"a","detour":"gone"}])"),
                                   {QStringLiteral("A")}, {QStringLiteral("A")}),
            std::nullopt);
  // One tag cannot be paired with four outbounds that need one, so the input is rejected although
  // A itself exists.
  EXPECT_EQ(OutboundSubset::select(outbounds, {QStringLiteral("A")}, {QStringLiteral("A")}), std::nullopt);
  EXPECT_EQ(OutboundSubset::select(QStringLiteral("not json"), {}, {}), std::nullopt);
  // The free function takes the three inputs as one value and returns the same kind of result.
  EXPECT_EQ(selectOutboundSubset({outbounds, tags, {QStringLiteral("X")}}),
            (OutboundSubset{QStringLiteral(R"([{"type":"vless","name":"x"}])"), {QStringLiteral("X")}}));
}
