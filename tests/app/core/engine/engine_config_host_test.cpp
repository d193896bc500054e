/*
 * Checks EngineConfigHost, which prepares the kernel configuration for a connect or a latency
 * round and answers questions about the current nodes and rules. The fixture builds it on fakes:
 * make() hands over getters that read the fixture's fields when called, so a test can change a
 * field and prepare again on the same host. A prepare with a target is a connect; one without is a
 * latency round, and it may be cut to a set of tags. The later tests cover what the host
 * remembers, namely the set of connectable tags and the table of node fingerprints, across new
 * node lists and while the table is rebuilt on a worker.
 */
#include <gtest/gtest.h>

#include <QThreadPool>

#include <stdexcept>

#include "base/async/worker_pool.h"
#include "core/config/default_user_rule_book.h"
#include "core/engine/engine_config_host.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/held_workers.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_ruleset_installer.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const QString kHk = QStringLiteral("HK 01");
const QString kJp = QStringLiteral("JP 02");
// Used as both tag and name; the wording is what marks the node as a notice rather than a server.
const QString kInfo = QStringLiteral("剩余流量：10 GB");
const QString kSecret = QStringLiteral("5f23323bf3212df7096bec0c9831503c");

// Three nodes, one of them only a notice of the plan.
QString hostOutbounds() {
  // The tags must match the constants above and the fixture's node list. Each outbound has a
  // server name of its own, so a test can tell from the JSON which nodes went in.
  return QStringLiteral(
      R"([{"type":"socks","tag":"HK 01","server":"hk.example.net","server_port":1080},)"
      R"({"type":"socks","tag":"JP 02","server":"jp.example.net","server_port":1080},)"
      R"({"type":"socks","tag":"剩余流量：10 GB","server":"info.example.net","server_port":1}])");
}

// Starts out as Windows with both methods offered and the adapter preferred; tests change single
// fields from there.
class EngineConfigHostTest : public ::testing::Test {
 protected:
  EngineConfigHostTest() {
    platform.caps.platformKind = PlatformKind::windows;
    platform.caps.methods = {TunnelMethod::tun, TunnelMethod::quick};
    prefs.tunnelMethod = TunnelMethod::tun;
    SubscriptionsSnapshot s;
    // Only the first node has a link, so nodes without one are covered as well.
    s.merged.nodes = {NodeEntry{kHk, kHk, QStringLiteral("socks://hk")}, NodeEntry{kJp, kJp, {}},
                      NodeEntry{kInfo, kInfo, {}}};
    s.merged.outboundsJson = hostOutbounds();
    repository.current = s;
    // The folder answered whenever no failure has been queued for the call.
    installer.ensure.setFallback(QStringLiteral("/var/lib/vantor/geo"));
  }

  // Builds a new host and drops the one before, so a reference from an earlier call must not be
  // used after the next. It has to be called before prepare(), which goes through m_host.
  EngineConfigHost& make(bool withQuickEndpoint = true) {
    EngineConfigHost::Getters g;
    // The getters capture the fixture and read its fields on each call, which is why later changes
    // to prefs, rules or the endpoint reach a host already made.
    g.preferences = [this] { return prefs; };
    g.rules = [this] { return rules; };
    g.removalGeneration = [this] { return removals; };
    g.planBlocks = [] { return false; };
    // Left unset on request, for a host that has no source for the controller's endpoint.
    if (withQuickEndpoint) g.quickEndpoint = [this] { return endpoint; };
    m_host = std::make_unique<EngineConfigHost>(repository, g, platform, store, installer, log);
    return *m_host;
  }
  PreparedConfig prepare(std::optional<QString> target, std::optional<QSet<QString>> onlyTags = std::nullopt) {
    // Runs the task to its end; a failure comes out as an exception, which the tests pick up with
    // failureOf.
    return runTask(m_host->prepare(std::move(target), std::move(onlyTags)));
  }
  bool logHolds(const QString& text) const { return log.contains(text); }

  AppPreferences prefs;
  QList<UserRule> rules{{QStringLiteral("r1"), QStringLiteral("corp.example"), UserRuleAction::direct,
                         UserRuleType::domainSuffix}};
  qint64 removals = 0;
  ControlEndpoint endpoint{50123, kSecret};
  FakeSubscriptionRepository repository;
  FakeTunnelPlatform platform;
  FakeRulesetInstaller installer;
  FakeDiagnosticLog log;
  // Declared before the store, which is constructed from it and from the log; members are
  // initialised in the order of declaration.
  std::shared_ptr<FakePlatformPreferences> storage = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{storage, log};

 private:
  // Declared last so that it is destroyed first, while the fakes it was built on still exist.
  std::unique_ptr<EngineConfigHost> m_host;
};

}  // namespace

// Covers what a connect takes from each source: nodes and outbounds from the repository, the clock
// offset from the store, the mode from the preferences.
TEST_F(EngineConfigHostTest, AConnectConfigurationFromTheMergedNodes) {
  store.setInt(QStringLiteral("vantor.clock.offsetMs"), -350);
  prefs.routingMode = RoutingMode::global;
  EngineConfigHost& host = make();
  const PreparedConfig c = prepare(kJp);
  EXPECT_EQ(c.targetTag, kJp);
  EXPECT_EQ(c.outboundsJson, hostOutbounds());
  EXPECT_EQ(c.tags, QSet<QString>({kHk, kJp}));  // the plan notice is no node to connect to
  EXPECT_EQ(c.clockOffsetMs, -350);
  EXPECT_EQ(c.routingMode, RoutingMode::global);
  EXPECT_TRUE(c.rulesetsReady);
  // The configuration carries the signature of the rules it was built with, so it can be compared
  // with the current one later.
  EXPECT_EQ(c.rulesSignature, host.currentRulesSignature());
  EXPECT_TRUE(c.configJson.contains("jp.example.net"));
  EXPECT_EQ(installer.ensure.calls(), 1);

  // A latency round builds without the rule-set folder and names no target.
  const PreparedConfig round = prepare(std::nullopt);
  EXPECT_EQ(round.targetTag, "");
  // The count has not moved, so the round did not ask the installer for anything.
  EXPECT_EQ(installer.ensure.calls(), 1);
}

// With nothing merged there is nothing to build from, and even a latency round must fail with its
// own code and a text meant for users.
TEST_F(EngineConfigHostTest, NoMergedOutboundsIsEmptyOutbounds) {
  repository.current.merged = MergedNodes{};
  make();
  const auto f = failureOf<VantorFailure>([&] { prepare(std::nullopt); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code(), FailureCode::emptyOutbounds);
  EXPECT_EQ(f->message(), "没有可用线路，请先导入订阅或检查套餐是否已到期");
}

// The controller's port and secret belong only in a configuration that connects in quick mode. A
// latency round, or a build for the adapter, must hold neither.
TEST_F(EngineConfigHostTest, QuickModeCarriesTheIssuedControllerOnlyWhenConnecting) {
  prefs.tunnelMethod = TunnelMethod::quick;
  // Quick mode is preferred but the host has no endpoint getter, so a connect has to stop before
  // building.
  make(false);
  const auto missing = failureOf<VantorFailure>([&] { prepare(kHk); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), FailureCode::platformCallFailed);
  EXPECT_EQ(missing->message(), "快速模式的控制端口还没有准备好");

  make(true);
  const PreparedConfig connect = prepare(kHk);
  // The port is the fixture endpoint's 50123, so this shows the issued endpoint was used and not a
  // default.
  EXPECT_TRUE(connect.configJson.contains(R"("external_controller":"127.0.0.1:50123")"));
  EXPECT_TRUE(connect.configJson.contains(R"("secret":")" + kSecret.toUtf8() + '"'));
  const PreparedConfig urlTest = prepare(std::nullopt);
  EXPECT_FALSE(urlTest.configJson.contains("external_controller"));
  EXPECT_FALSE(urlTest.configJson.contains(kSecret.toUtf8()));
  // Quick mode on a platform that does not offer it builds for the adapter.
  platform.caps.methods = {TunnelMethod::tun};
  // The preference still says quick, but the platform's list of methods decides.
  EXPECT_FALSE(prepare(kHk).configJson.contains("external_controller"));
  // Checked last, so it covers the log of all the prepares above.
  EXPECT_FALSE(log.contains(kSecret));
}

// Failures that already carry a fitting code pass through unchanged, while others are wrapped with
// the cause kept in the detail.
TEST_F(EngineConfigHostTest, BuilderFailures) {
  make();
  // A target the outbounds lack: the builder's own failure.
  const auto unknown = failureOf<VantorFailure>([&] { prepare(QStringLiteral("XX 99")); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code(), FailureCode::selectedNodeNotFound);

  // Any other failure of the builder becomes "配置生成失败" with its text.
  prefs.tunnelMethod = TunnelMethod::quick;
  // The endpoint getter reads this field on each call, so the change reaches the host made at the
  // top of the test.
  endpoint.secret.clear();
  const auto broken = failureOf<VantorFailure>([&] { prepare(kHk); });
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->code(), FailureCode::platformCallFailed);
  EXPECT_EQ(broken->message(), "配置生成失败");
  ASSERT_TRUE(broken->detail());
  // The detail names the field that was refused, which the general message leaves out.
  EXPECT_TRUE(broken->detail()->contains(QStringLiteral("controller.secret")));
  // The detail must stay with the cause and not carry parts of the configuration along.
  EXPECT_FALSE(broken->detail()->contains(QStringLiteral("outbounds")));
}

// A check needs only the nodes it probes. When the outbounds cannot be cut down to them, the probe
// falls back to the full configuration and leaves a warning.
TEST_F(EngineConfigHostTest, ACheckProbeIsCutToItsNodesUnlessTheCutFails) {
  make();
  const PreparedConfig probe = prepare(std::nullopt, QSet<QString>{kJp});
  EXPECT_EQ(probe.tags, QSet<QString>{kJp});
  // The cut has to reach both the outbounds handed on and the built configuration, so the other
  // node's server is looked for in each.
  EXPECT_FALSE(probe.outboundsJson.toString().contains(QStringLiteral("hk.example.net")));
  EXPECT_FALSE(probe.configJson.contains("hk.example.net"));
  EXPECT_FALSE(logHolds(QStringLiteral("subset")));

  // A chain to an outbound the list lacks cannot be cut.
  QString chained = hostOutbounds();
  // Gives the second outbound a detour named "gone", a tag that no outbound in the list has.
  chained.replace(QStringLiteral(R"("server":"jp.example.net",)"), QStringLiteral(R"("server":"jp.example.net","detour":"gone",)"));
  repository.current.merged.outboundsJson = chained;
  const PreparedConfig full = prepare(std::nullopt, QSet<QString>{kJp});
  EXPECT_TRUE(logHolds(QStringLiteral("[WARN] engine: check probe: outbound subset unavailable, using the full config")));
  // Both tags are back although one was asked for, because the tags must describe the outbounds
  // really used.
  EXPECT_EQ(full.tags, QSet<QString>({kHk, kJp}));
  EXPECT_EQ(full.outboundsJson, *repository.current.merged.outboundsJson);
}

// A failed install must not stop a connect: the configuration is still built, and the result tells
// whether the rule sets are ready.
TEST_F(EngineConfigHostTest, AFailingRulesetInstallStillBuilds) {
  struct Case {
    TunnelMethod method;
    bool ready;
  };
  // The same failure gives different answers: the adapter's configuration still counts as ready,
  // quick mode's does not.
  for (const Case c : {Case{TunnelMethod::tun, true}, Case{TunnelMethod::quick, false}}) {
    installer.ensure.pushFailure(std::runtime_error("disk full"));
    prefs.tunnelMethod = c.method;
    // Each row gets a host of its own, so nothing remembered from the first can answer for the
    // second.
    make();
    const PreparedConfig config = prepare(kHk);
    EXPECT_EQ(config.rulesetsReady, c.ready) << enumName(c.method).toStdString();
    EXPECT_TRUE(logHolds(QStringLiteral("[WARN] engine: ruleset install threw: disk full")));
    // Without this the warning from the first row would satisfy the check in the second.
    log.clear();
  }
}

// The signature tells whether a change of rules calls for a new configuration. On Windows it
// starts with "rule|" in either mode, and the rest depends on the rule source.
TEST_F(EngineConfigHostTest, TheRulesSignatureFollowsTheRuleSourceNotTheModeOnWindows) {
  EngineConfigHost& host = make();
  const DefaultUserRuleBook book;
  prefs.ruleSource = UserRuleSource::system;
  const QString system = host.currentRulesSignature();
  // Computed from an empty rule list although the fixture has one rule, since the user's own rules
  // do not count under the system source.
  EXPECT_EQ(system, "rule|" + book.signature(UserRuleSource::system, {}));
  rules.append({QStringLiteral("r2"), QStringLiteral("intranet.example"), UserRuleAction::direct,
                UserRuleType::domainSuffix});
  EXPECT_EQ(host.currentRulesSignature(), system);  // edits do not count while the system rules apply
  // The build agrees with the signature: the user's rule is left out of the document too.
  EXPECT_FALSE(prepare(kHk).configJson.contains("corp.example"));

  prefs.routingMode = RoutingMode::global;
  // The mode is global now and the signature has not moved, so switching modes does not make it
  // look as if the rules changed.
  EXPECT_EQ(host.currentRulesSignature(), system);

  prefs.ruleSource = UserRuleSource::custom;
  const QString custom = host.currentRulesSignature();
  // The source is custom now, so both rules count, including the one added while the system source
  // was active.
  EXPECT_EQ(custom, "rule|" + book.signature(UserRuleSource::custom, rules));
  EXPECT_NE(custom, system);
  EXPECT_TRUE(prepare(kHk).configJson.contains("corp.example"));

  // Where the document holds the mode, global is its own signature.
  platform.caps.platformKind = PlatformKind::android;
  // The mode is still global from above, so only the platform kind has changed since the last
  // signature.
  EXPECT_EQ(host.currentRulesSignature(), "global");
}

// The target follows the platform kind first. Only on Windows does the method matter, and quick
// counts there only if the platform offers it.
TEST_F(EngineConfigHostTest, ConfigurationTargets) {
  struct Case {
    PlatformKind kind;
    TunnelMethod method;
    QList<TunnelMethod> offered;
    KernelConfigTarget target;
  };
  // The first and third rows prefer quick on platforms that do not offer it, and the last row does
  // the same on Windows, where the result falls back to the adapter.
  const QList<Case> cases{
      {PlatformKind::android, TunnelMethod::quick, {TunnelMethod::tun}, KernelConfigTarget::android},
      {PlatformKind::fake, TunnelMethod::tun, {TunnelMethod::tun}, KernelConfigTarget::android},
      {PlatformKind::macos, TunnelMethod::quick, {TunnelMethod::tun}, KernelConfigTarget::macos},
      {PlatformKind::windows, TunnelMethod::tun, {TunnelMethod::tun, TunnelMethod::quick}, KernelConfigTarget::windowsTun},
      {PlatformKind::windows, TunnelMethod::quick, {TunnelMethod::tun, TunnelMethod::quick},
       KernelConfigTarget::windowsQuick},
      {PlatformKind::windows, TunnelMethod::quick, {TunnelMethod::tun}, KernelConfigTarget::windowsTun},
  };
  for (const Case& c : cases) {
    // The row's own capabilities and preferences are passed in, so the fixture's values play no
    // part.
    TunnelCapabilities caps;
    caps.platformKind = c.kind;
    caps.methods = c.offered;
    AppPreferences p;
    p.tunnelMethod = c.method;
    EXPECT_EQ(EngineConfigHost::configTarget(caps, p), c.target) << enumName(c.kind).toStdString() << " " << enumName(c.method).toStdString();
  }
}

// These answers are read from the repository and the getters at the time of asking, as the changes
// between the checks show.
TEST_F(EngineConfigHostTest, HostFacts) {
  EngineConfigHost& host = make();
  EXPECT_EQ(host.connectableTags(), QSet<QString>({kHk, kJp}));
  EXPECT_EQ(host.currentOutboundsJson(), hostOutbounds());
  // Nothing is selected yet, so the first connectable node is the target.
  EXPECT_EQ(host.connectionTarget(), kHk);
  repository.current.selectedTag = kJp;
  EXPECT_EQ(host.connectionTarget(), kJp);
  removals = 4;
  EXPECT_EQ(host.removalGeneration(), 4);
  EXPECT_EQ(host.preferredMethod(), TunnelMethod::tun);
}

namespace {

// Whether two sets are one set shared, not two made alike.
bool sameSet(const QSet<QString>& a, const QSet<QString>& b) {
  // Copies of a QSet share one storage until one of them is changed, so the first elements have
  // the same address only if the set was handed on and not rebuilt. Empty sets have no element to
  // compare and count as not shared.
  return !a.isEmpty() && a.size() == b.size() && &*a.cbegin() == &*b.cbegin();
}

}  // namespace

TEST_F(EngineConfigHostTest, ConnectableTagsAreWorkedOutOncePerMergedList) {
  // Many nodes, one of them a notice of the plan.
  constexpr int kNodes = 20000;
  QList<NodeEntry> nodes;
  QString outbounds = QStringLiteral("[");
  QSet<QString> connectable;
  // Entry 0 is the notice, so 20,000 nodes give 19,999 connectable tags.
  for (int i = 0; i < kNodes; ++i) {
    const QString tag = i == 0 ? kInfo : QStringLiteral("HK %1").arg(i);
    nodes.append(NodeEntry{tag, tag, QStringLiteral("socks://hk%1").arg(i)});
    if (i > 0) connectable.insert(tag);
    outbounds += (i > 0 ? QStringLiteral(",") : QString()) +
                 QStringLiteral(R"({"type":"socks","tag":"%1","server":"hk.example.net","server_port":1080})").arg(tag);
  }
  repository.current.merged.nodes = nodes;
  repository.current.merged.outboundsJson = outbounds + u']';
  EngineConfigHost& host = make();

  // A connect's document job works them out on a worker; the asks after it
  // (every reload, retest and status check) take that very set, made nowhere again.
  const QSet<QString> prepared = prepare(QStringLiteral("HK 7")).tags;
  // Compares the contents; whether it is also the same storage is checked in the loop below.
  EXPECT_EQ(prepared, connectable);
  for (int ask = 0; ask < 10; ++ask) {
    const QSet<QString> asked = host.connectableTags();
    ASSERT_EQ(asked.size(), kNodes - 1);
    // Equal contents would not be enough here: a set built again for each ask would pass a plain
    // comparison.
    EXPECT_TRUE(sameSet(asked, prepared)) << ask;
  }
  // Without a connect, the first ask makes the set and the others take it.
  repository.current.merged.nodes = NodeList(nodes.mid(0, 1000));
  const QSet<QString> first = host.connectableTags();
  // The first 1000 entries include the notice, which leaves 999.
  EXPECT_EQ(first.size(), 999);
  // A new list must not be answered with the set of the list before it.
  EXPECT_FALSE(sameSet(first, prepared));
  EXPECT_TRUE(sameSet(host.connectableTags(), first));
  // Puts the long list back for the probe below, so the full set is expected again.
  repository.current.merged.nodes = nodes;

  // A latency probe cut to some nodes leaves them as they are.
  EXPECT_EQ(prepare(std::nullopt, QSet<QString>{QStringLiteral("HK 7")}).tags, QSet<QString>{QStringLiteral("HK 7")});
  // Had the probe's single tag been remembered for the whole list, it would come back here.
  EXPECT_EQ(host.connectableTags(), connectable);
  // A new merged list has tags of its own.
  repository.current.merged.nodes = {NodeEntry{kJp, kJp, {}}, NodeEntry{kInfo, kInfo, {}}};
  // The outbounds still belong to the long list, so the answer can only have come from the nodes.
  EXPECT_EQ(host.connectableTags(), QSet<QString>{kJp});
}

// A fingerprint covers a node's name and link, so a node that keeps its tag but changes either one
// no longer counts as the same.
TEST_F(EngineConfigHostTest, NodeFingerprintsFollowNameAndLink) {
  EngineConfigHost& host = make();
  // The literals pin the digest itself: a change in how it is made fails here, even though the
  // comparisons further down would still agree with each other.
  EXPECT_EQ(EngineConfigHost::nodeFingerprint(NodeEntry{kHk, kHk, QStringLiteral("vless://a@hk.example.net:443")}),
            "957b2fa8873a75e9");
  EXPECT_EQ(EngineConfigHost::nodeFingerprint(NodeEntry{kHk, kHk, {}}), "b40b0fb2d64fd032");

  const std::optional<QString> before = host.fingerprintOf(kHk);
  ASSERT_TRUE(before);
  // An unknown tag gives no fingerprint at all, which differs from the one of a node without a
  // link.
  EXPECT_EQ(host.fingerprintOf(QStringLiteral("XX 99")), std::nullopt);

  struct Case {
    const char* what;
    NodeEntry node;
    bool same;
  };
  // The tag stays the same in all rows, so the lookup finds the node each time and only its name
  // or link can change the answer.
  const QList<Case> cases{
      {"unchanged", NodeEntry{kHk, kHk, QStringLiteral("socks://hk")}, true},
      {"renamed", NodeEntry{kHk, QStringLiteral("香港 01"), QStringLiteral("socks://hk")}, false},
      {"new link", NodeEntry{kHk, kHk, QStringLiteral("socks://hk2")}, false},
  };
  for (const Case& c : cases) {
    SubscriptionsSnapshot next = repository.current;
    next.merged.nodes = {c.node, NodeEntry{kJp, kJp, {}}};  // a new list
    repository.publish(next);
    // Asked right after publishing, without turning the loop, so the answer has to be correct
    // before any table is ready.
    EXPECT_EQ(host.fingerprintOf(kHk) == before, c.same) << c.what;
  }
}

namespace {

// The fingerprint of the first node of `nodes` under `tag`, as the host must answer it.
std::optional<QString> firstFingerprint(const NodeList& nodes, const QString& tag) {
  // Walks the list from the front and stops at the first match, so for a repeated tag the earlier
  // node counts, as it must in the host.
  for (const NodeEntry& node : nodes) {
    if (node.tag == tag) return EngineConfigHost::nodeFingerprint(node);
  }
  return std::nullopt;
}

}  // namespace

// Changing the node list leaves a gap in which the old table no longer fits and the new one is not
// in yet. Each tag is asked for in that gap and again after it, and both answers must match a
// plain walk over the new list.
TEST_F(EngineConfigHostTest, LookupsWhileTheFingerprintsAreRebuiltAnswerForTheCurrentNodes) {
  // Three subscriptions' nodes; "dup" is under two of them, and the first one counts.
  const NodeList a{{QStringLiteral("a1"), QStringLiteral("东京 01"), QStringLiteral("vless://a1")},
                   {QStringLiteral("a2"), QStringLiteral("大阪 02"), QStringLiteral("vless://a2")},
                   {QStringLiteral("dup"), QStringLiteral("首尔 01"), QStringLiteral("vless://dup-a")}};
  // This "dup" has another name and link than the one in `a`, so the two have different
  // fingerprints.
  const NodeList b{{QStringLiteral("b1"), QStringLiteral("香港 01"), QStringLiteral("vless://b1")},
                   {QStringLiteral("dup"), QStringLiteral("首尔 02"), QStringLiteral("vless://dup-b")}};
  const NodeList c{{QStringLiteral("c1"), QStringLiteral("新加坡 01"), QStringLiteral("vless://c1")}};
  // Renames b1, drops "dup" and adds b3, so one update covers a changed, a lost and a new tag.
  const NodeList updatedB{{QStringLiteral("b1"), QStringLiteral("香港 01 IPLC"), QStringLiteral("vless://b1")},
                          {QStringLiteral("b3"), QStringLiteral("香港 03"), QStringLiteral("vless://b3")}};
  // Repeats a1 with another link. Placed ahead of `a`, it must win over the node the old table
  // knows under that tag.
  const NodeList importedD{{QStringLiteral("a1"), QStringLiteral("东京 01"), QStringLiteral("vless://d-a1")},
                           {QStringLiteral("d1"), QStringLiteral("伦敦 01"), QString()}};
  EngineConfigHost& host = make();
  const auto use = [this](const NodeList& nodes) {
    SubscriptionsSnapshot next = repository.current;
    next.merged.nodes = nodes;
    repository.publish(next);
  };
  struct Case {
    const char* what;
    NodeList nodes;
  };
  // Without `a`, "dup" has to move on to the node in `b`; with `b` put first it does so too,
  // though no node has changed.
  const QList<Case> cases{
      {"one subscription updated", NodeList::join({a, updatedB, c})},
      {"one removed", NodeList::join({a, c})},
      {"the first under a repeated tag removed", NodeList::join({b, c})},
      {"one imported ahead of the others", NodeList::join({importedD, a, b, c})},
      {"the same ones in another order", NodeList::join({b, a, c})},
      {"the same ones again", NodeList::join({a, b, c})},
      {"all new", NodeList{{QStringLiteral("a1"), QStringLiteral("东京 01"), QStringLiteral("vless://a1")},
                           {QStringLiteral("z1"), QStringLiteral("悉尼 01"), QStringLiteral("vless://z1")}}},
  };
  // Covers the tags of all the lists, so each case also asks for some it lacks, which must give
  // nothing, and "nobody" is in none of them.
  const QStringList asked{"a1", "a2", "dup", "b1", "b3", "c1", "d1", "z1", "nobody"};
  for (const Case& k : cases) {
    // Each case starts from the same three lists, so what it replaces does not depend on the case
    // before.
    use(NodeList::join({a, b, c}));
    EXPECT_EQ(host.fingerprintOf(QStringLiteral("dup")), firstFingerprint(a, QStringLiteral("dup"))) << k.what;
    // Lets the table for the starting list come in, so that the next change really has an old
    // table to replace.
    drainPostedWork();
    // Asked before the loop turns: the new table is not in yet.
    use(k.nodes);
    for (const QString& tag : asked) {
      EXPECT_EQ(host.fingerprintOf(tag), firstFingerprint(k.nodes, tag)) << k.what << ", while rebuilt: " << tag.toStdString();
    }
    // From here the new table can answer, and the switch to it must not change a single result.
    drainPostedWork();
    for (const QString& tag : asked) {
      EXPECT_EQ(host.fingerprintOf(tag), firstFingerprint(k.nodes, tag)) << k.what << ", rebuilt: " << tag.toStdString();
    }
  }
}

// Digesting a long list would block the event loop, so the table is made on a worker. The test
// tells the sources of an answer apart by the string's storage, since the text is the same either
// way.
TEST_F(EngineConfigHostTest, TheFingerprintsOfANewNodeListAreMadeOffTheLoop) {
  // 2,000 nodes with 24 KB links: a digest of 48 MB.
  QList<NodeEntry> many;
  const QString padding(24 * 1024, u'x');
  for (int i = 0; i < 2000; ++i) {
    const QString tag = QStringLiteral("n%1").arg(i);
    many.append(NodeEntry{tag, QStringLiteral("新加坡 %1").arg(i), QStringLiteral("vless://%1?").arg(tag) + padding});
  }
  const NodeList nodes(many);

  EngineConfigHost& host = make();
  // Has the host look up the fixture's small list first, so the big one arrives as a replacement.
  EXPECT_TRUE(host.fingerprintOf(kHk));
  drainPostedWork();
  // With every worker taken, the new list's table waits for one while the
  // loop goes idle; a tag asked for meanwhile is worked out alone, once.
  HeldWorkers held;
  // The checks below mean nothing if a worker is free, so stop here in that case.
  ASSERT_TRUE(held.holding());
  SubscriptionsSnapshot next = repository.current;
  next.merged.nodes = nodes;
  repository.publish(next);
  const std::optional<QString> alone = host.fingerprintOf(QStringLiteral("n7"));
  EXPECT_EQ(alone, EngineConfigHost::nodeFingerprint(many[7]));
  // This tag was only in the old list, so an answer would mean the old table is still in use.
  EXPECT_EQ(host.fingerprintOf(kHk), std::nullopt);
  // Turns the loop while the workers are still held, so a table made on the loop itself would be
  // in place after this.
  drainPostedWork();
  const std::optional<QString> stillAlone = host.fingerprintOf(QStringLiteral("n7"));
  ASSERT_TRUE(alone && stillAlone);
  // Copies of a QString share their storage, so equal pointers mean the first answer was kept and
  // neither worked out again nor replaced by a table's.
  EXPECT_EQ(stillAlone->constData(), alone->constData()) << "the table was made on the loop";

  held.release();
  // No active thread means the job has finished; its result still has to be delivered by the loop,
  // which the next line turns.
  ASSERT_TRUE(spinUntil([] { return workerPool()->activeThreadCount() == 0; }, 60000));
  drainPostedWork();
  // The table made on a worker answers now.
  const std::optional<QString> fromTable = host.fingerprintOf(QStringLiteral("n7"));
  EXPECT_EQ(fromTable, alone);
  // `alone` still holds its storage, so the address cannot have been reused, and a different one
  // means the string came from the new table.
  EXPECT_NE(fromTable->constData(), alone->constData());
  // The last node was not asked for before, so this checks that the table reaches the end of the
  // list.
  EXPECT_EQ(host.fingerprintOf(QStringLiteral("n1999")), EngineConfigHost::nodeFingerprint(many[1999]));
}
