/*
 * Checks how WindowsTunnelPlatform turns the host's replies into preflight facts, diagnostic
 * lines, events and a decision on the physical probe. The decoder tests call its static functions
 * directly; the fixture's tests queue replies on a FakeHost, call the platform through the same
 * messenger and read the result. Time comes from a FakeClock, so timeouts and debouncing move only
 * when a test advances it. Replies must be queued before the call that consumes them, and posted
 * work is drained before the clock moves so that the pending calls are already under way.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include "channels/bridge/events.h"
#include "channels/bridge/vpn.h"
#include "channels/messenger.h"
#include "core/model/enum_text.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::drainPostedWork;
using vantor::test::FakeClock;
using vantor::test::FakeHost;
using vantor::test::runTask;
using vantor::test::spinUntil;
using vantor::test::watch;

namespace {

using CheckAnswer = FakeHost::Answer;

// The host sends structured replies as JSON inside a text value, so the decoders must cope with
// text that does not parse as well as with wrong types.
CheckAnswer checkText(const char* t) { return CheckAnswer::value(Value(t)); }

// Members are built in the order they are declared, and that order matters: the host is
// constructed from the messenger and the clock, and the platform from all of them, so the platform
// comes last and is destroyed first.
class WindowsTunnelChecksTest : public ::testing::Test {
 protected:
  QTemporaryDir appDir;
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  WindowsQuickControl quick{clock};
  // Counts how often the platform really started the injected probe, which a returned value alone
  // would not show.
  int probeRuns = 0;
  WindowsTunnelPlatform platform{
      messenger.module(), clock, quick,
      WindowsPaths{appDir.path(), appDir.filePath(QStringLiteral("vantor-core")),
                   AppDirectories{appDir.filePath("s"), appDir.filePath("l"), appDir.filePath("c")}},
      [this](PhysicalProbeRequest, CancelToken) -> QCoro::Task<std::optional<PhysicalProbeResult>> {
        ++probeRuns;
        co_return PhysicalProbeResult{};
      }};

  // An empty file is enough, since the tests need the kernel to be present and never run it. No
  // test may rely on it without calling this first; otherwise the preflight reports the core as
  // missing.
  void installKernel() {
    QFile kernel(platform.paths().coreExe);
    ASSERT_TRUE(kernel.open(QIODevice::WriteOnly));
  }
  // Queues the two replies that both preflight methods ask for; the helper or quick reply is
  // pushed by the test itself.
  void pushEnvironment(const char* conflicts, const char* environment) {
    host.push(bridge::vpn::kChannel, bridge::vpn::kDetectNetworkConflicts, checkText(conflicts));
    host.push(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment, checkText(environment));
  }
};

TEST(WindowsTunnelDecoders, ConflictsKeepAddressesOutAndProgramsInFirstSeenOrder) {
  // The verdict's names are split at commas and trimmed: the second Pellamor is a repeat and
  // unknown-local-proxy names no program, which leaves Pellamor and x. The number and the empty
  // string give no line, and an address is replaced by a fixed text.
  const NetworkConflicts c = WindowsTunnelPlatform::decodeConflicts(
      Value(R"(["verdict:Pellamor,unknown-local-proxy, Pellamor ,x", "sysproxy:127.0.0.1:7890", "other", 3, ""])"));
  EXPECT_EQ(c.lines, (QStringList{"conflict: verdict:Pellamor,unknown-local-proxy, Pellamor ,x",
                                  "conflict: sysproxy:<local, address omitted>", "conflict: other"}));
  EXPECT_EQ(c.apps, (QStringList{"Pellamor", "x"}));
  EXPECT_EQ(c.sawProxy, true);

  // A verdict of none names no program, and the proxy fact stays unset rather than becoming false.
  const NetworkConflicts none = WindowsTunnelPlatform::decodeConflicts(Value(R"(["verdict:none"])"));
  EXPECT_EQ(none.lines, QStringList{"conflict: verdict:none"});
  EXPECT_TRUE(none.apps.isEmpty());
  EXPECT_EQ(none.sawProxy, std::nullopt);

  // No reply, an object, broken JSON and a number all end in the same unknown line, so a failed
  // query cannot be mistaken for an empty list of conflicts.
  for (const std::optional<Value>& bad : {std::optional<Value>(), std::optional<Value>(Value("{}")),
                                          std::optional<Value>(Value("[")), std::optional<Value>(Value(4))}) {
    const NetworkConflicts unknown = WindowsTunnelPlatform::decodeConflicts(bad);
    EXPECT_EQ(unknown.lines, QStringList{"conflicts: unknown"});
    EXPECT_EQ(unknown.sawProxy, std::nullopt);
  }
}

TEST(WindowsTunnelDecoders, HelperAndQuickPreflightReplies) {
  // Without a verdict member there is no probe result at all, whatever else the object holds.
  EXPECT_EQ(WindowsTunnelPlatform::decodeHelperProbe(Value(R"({"code":"x"})")), std::nullopt);
  EXPECT_EQ(WindowsTunnelPlatform::decodeHelperProbe(Value("[1]")), std::nullopt);
  // A verdict this code does not know still counts as a reply: the facts exist but their verdict
  // is unset, and an empty code is treated as absent.
  const auto quarantined = WindowsTunnelPlatform::decodeHelperProbe(Value(R"({"verdict":"quarantined","code":""})"));
  ASSERT_TRUE(quarantined);
  EXPECT_EQ(quarantined->verdict, std::nullopt);
  EXPECT_EQ(quarantined->code, std::nullopt);
  const auto ready = WindowsTunnelPlatform::decodeHelperProbe(Value(R"({"verdict":"helperTooOld","code":"c","detail":"d"})"));
  EXPECT_EQ(ready, (HelperProbeFacts{HelperVerdict::helperTooOld, QStringLiteral("c"), QStringLiteral("d")}));

  // An empty object means no answer. An object whose members have the wrong types is an answer
  // whose facts all keep their defaults, here because the detail is not a list and the flag is not
  // a boolean.
  EXPECT_EQ(WindowsTunnelPlatform::decodeQuickPreflight(Value("{}")), std::nullopt);
  EXPECT_EQ(WindowsTunnelPlatform::decodeQuickPreflight(Value(R"({"detail":"x","portsExhausted":"yes"})")),
            QuickPreflightFacts{});
  // From the detail list only the non-empty text remains, so three entries become one.
  EXPECT_EQ(WindowsTunnelPlatform::decodeQuickPreflight(
                Value(R"({"detail":["a","",1],"policy":"policy_ok","portsExhausted":false,"foreignSystemProxy":true})")),
            (QuickPreflightFacts{{"a"}, QStringLiteral("policy_ok"), false, true}));
}

TEST(WindowsTunnelDecoders, NetworkSnapshotOrTheDefault) {
  // An empty interface name becomes unset.
  EXPECT_EQ(WindowsTunnelPlatform::decodeNetwork(Value(R"({"kind":"wifi","iface":"","expensive":true})")),
            (NetworkSnapshot{NetworkKind::wifi, true, false, std::nullopt}));
  // The number 1 is not taken for true, so the network is not marked expensive.
  EXPECT_EQ(WindowsTunnelPlatform::decodeNetwork(Value(R"({"kind":"ethernet","iface":"eth0","expensive":1})")),
            (NetworkSnapshot{NetworkKind::ethernet, false, false, QStringLiteral("eth0")}));
  EXPECT_EQ(WindowsTunnelPlatform::decodeNetwork(Value(R"({"kind":"satellite"})")).kind, NetworkKind::other);
  // The kind is what makes a snapshot valid. The last entry has a proper expensive flag but no
  // kind, and the flag is dropped along with the rest.
  for (const std::optional<Value>& bad : {std::optional<Value>(), std::optional<Value>(Value("{")),
                                          std::optional<Value>(Value("[]")),
                                          std::optional<Value>(Value(R"({"expensive":true})"))}) {
    EXPECT_EQ(WindowsTunnelPlatform::decodeNetwork(bad), NetworkSnapshot{});
  }
}

TEST_F(WindowsTunnelChecksTest, TunPreflightReadsEveryProbeAndSuppressesADeadPac) {
  // The sysproxy entry by itself would report a foreign proxy, while deadPacOnly in the second
  // reply says the only one found is a dead PAC. The test needs both to see the second overrule
  // the first.
  pushEnvironment(R"(["verdict:Pellamor,unknown-local-proxy, Pellamor ,x", "sysproxy:127.0.0.1:7890", "other"])",
                  R"({"foreignTunnels":[{"app":"","iface":"a"},{"app":"LetsVPN","iface":"b"}],"forwarding":false,
                      "deadPacOnly":true,"detail":["d1"]})");
  host.push(bridge::vpn::kChannel, bridge::vpn::kHelperProbe, checkText(R"({"verdict":"ready","code":"helper_ready","detail":"fine"})"));
  const TunnelPreflight p = runTask(platform.preflight(TunnelMethod::tun));
  // The order is fixed: the method, then the helper, the conflicts and the environment, and last
  // the note on the suppressed proxy. A dash stands for a fact the host did not give, and a
  // question mark for a tunnel without an app name.
  EXPECT_EQ(p.lines, (QStringList{"preflight method=tun", "helperProbe verdict=ready code=helper_ready",
                                  "helperProbe detail: fine",
                                  "conflict: verdict:Pellamor,unknown-local-proxy, Pellamor ,x",
                                  "conflict: sysproxy:<local, address omitted>", "conflict: other",
                                  "networkEnvironment foreignTunnels=?,LetsVPN forwarding=false deadSystemProxy=-",
                                  "networkEnvironment d1",
                                  "foreignSystemProxy suppressed: only a dead loopback PAC (D11)"}));
  EXPECT_EQ(p.helperVerdict, HelperVerdict::ready);
  EXPECT_EQ(p.helperCode, QStringLiteral("helper_ready"));
  // Suppression leaves the fact unset, not false: the preflight does not claim that no proxy
  // exists.
  EXPECT_EQ(p.foreignSystemProxy, std::nullopt);
  EXPECT_EQ(p.hasForeignTunnel, true);
  EXPECT_EQ(p.foreignTunnelApps.size(), 2);
  // The question mark belongs to the printed line only; the list keeps the empty name.
  EXPECT_EQ(p.foreignTunnelApps.at(0), QString());
  EXPECT_EQ(p.conflictingApps.size(), 2);
  EXPECT_EQ(p.forwarding, false);
  // The TUN method does not look for the kernel file, so nothing is claimed about it even though
  // none was installed here.
  EXPECT_EQ(p.coreMissing, std::nullopt);
  EXPECT_EQ(p.consent, VpnConsent::unknown);
}

TEST_F(WindowsTunnelChecksTest, QuickPreflightTakesTheProxyFactFromTheConflictsWhenTheHostGivesNone) {
  installKernel();
  // The dead PAC flag is set here too, but the quick method does not suppress the proxy: the pac
  // entry makes the fact true, because the quick reply has no foreignSystemProxy member of its
  // own.
  pushEnvironment(R"(["pac:http://127.0.0.1:1/p.pac"])", R"({"deadPacOnly":true})");
  host.push(bridge::vpn::kChannel, bridge::vpn::kQuickPreflight, checkText(R"({"policy":"policy_ok","detail":["q"]})"));
  const TunnelPreflight p = runTask(platform.preflight(TunnelMethod::quick));
  EXPECT_EQ(p.foreignSystemProxy, true);
  EXPECT_EQ(p.coreMissing, false);
  EXPECT_EQ(p.quickPolicy, QStringLiteral("policy_ok"));
  EXPECT_EQ(p.helperVerdict, std::nullopt);
  // The environment reply lacks a foreignTunnels member, which leaves the fact unknown; it does
  // not mean that there are no tunnels.
  EXPECT_EQ(p.hasForeignTunnel, std::nullopt);
  EXPECT_EQ(p.lines, (QStringList{"preflight method=quick", "core present (vantor-core)",
                                  "quickPreflight policy=policy_ok portsExhausted=- foreignSystemProxy=-",
                                  "quickPreflight q", "conflict: pac:<local, address omitted>",
                                  "networkEnvironment foreignTunnels=- forwarding=- deadSystemProxy=-"}));
}

TEST_F(WindowsTunnelChecksTest, UnansweredProbesBecomeLinesInTheOrderTheyFail) {
  // No kernel file here.
  host.push(bridge::vpn::kChannel, bridge::vpn::kDetectNetworkConflicts, checkText("[]").after(10s));
  // These two probes fail at once, with a null reply and an error, while the conflicts are due
  // after ten seconds. The preflight therefore hangs on the slowest probe alone, and its limit
  // decides when it finishes.
  host.push(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment, CheckAnswer::null());
  host.push(bridge::vpn::kChannel, bridge::vpn::kQuickPreflight, CheckAnswer::error("boom"));
  auto preflight = watch(platform.preflight(TunnelMethod::quick));
  drainPostedWork();
  // One millisecond below the limit of 4000 and then exactly on it, so a shorter or longer timeout
  // fails the test.
  clock.advance(3999ms);
  EXPECT_FALSE(preflight.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return preflight.isDone(); }));
  const TunnelPreflight& p = preflight.value();
  // Failures are noted as they happen, so the two immediate ones stand before the timeout. The
  // unknown lines follow from decoding the missing replies, and the environment gets one after its
  // null reply.
  EXPECT_EQ(p.lines, (QStringList{"preflight method=quick", "core MISSING (vantor-core)", "networkEnvironment: null reply",
                                  "quickPreflight failed: PlatformException(boom)",
                                  "detectNetworkConflicts: no answer within 4000 ms", "conflicts: unknown",
                                  "networkEnvironment: unknown"}));
  EXPECT_EQ(p.coreMissing, true);
  EXPECT_EQ(p.foreignSystemProxy, std::nullopt);
}

TEST_F(WindowsTunnelChecksTest, TheHelperProbeWaitsFiveAndAHalfSeconds) {
  pushEnvironment("[]", "{}");
  // The reply would come at six seconds, half a second past the limit. The other two probes answer
  // at once, so the helper alone holds the preflight open.
  host.push(bridge::vpn::kChannel, bridge::vpn::kHelperProbe, checkText(R"({"verdict":"ready"})").after(6s));
  auto preflight = watch(platform.preflight(TunnelMethod::tun));
  drainPostedWork();
  clock.advance(5499ms);
  EXPECT_FALSE(preflight.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return preflight.isDone(); }));
  EXPECT_TRUE(preflight.value().lines.contains("helperProbe: no answer within 5500 ms"));
  EXPECT_EQ(preflight.value().helperVerdict, std::nullopt);
}

TEST_F(WindowsTunnelChecksTest, ConflictingAppsAndTheEnvironmentReport) {
  // The repeated b is counted once, so three names give two programs.
  host.push(bridge::vpn::kChannel, bridge::vpn::kDetectNetworkConflicts, checkText(R"(["verdict:b,a,b"])"));
  EXPECT_EQ(runTask(platform.conflictingApps()).size(), 2);

  host.push(bridge::vpn::kChannel, bridge::vpn::kDetectNetworkConflicts, checkText(R"(["sysproxy:127.0.0.1:7890"])"));
  // The report prints the entry as the host sent it, address included, whereas a preflight line
  // replaces the address.
  EXPECT_EQ(runTask(platform.environmentReport()),
            (QStringList{"core: MISSING (vantor-core)", "active method: none", "conflict: sysproxy:127.0.0.1:7890"}));
  host.push(bridge::vpn::kChannel, bridge::vpn::kDetectNetworkConflicts, CheckAnswer::error("E", "bad"));
  // A failed query does not fail the report: its error takes the place of the conflict lines, and
  // the first two lines stay.
  const QStringList failed = runTask(platform.environmentReport());
  ASSERT_EQ(failed.size(), 3);
  EXPECT_TRUE(failed.at(2).startsWith(u"detectNetworkConflicts failed: PlatformException(E"));
}

TEST_F(WindowsTunnelChecksTest, EventsWireOnceAndDebounceNetworkChanges) {
  std::vector<PlatformEvent> seen;
  auto first = platform.events().subscribe([&](const PlatformEvent& e) { seen.push_back(e); });
  // With a second subscriber the module must still be wired once. A second wiring would give the
  // first subscriber each event twice, and the count below would be four instead of two.
  auto second = platform.events().subscribe([](const PlatformEvent&) {});
  EXPECT_TRUE(runTask(host.callModule(bridge::events::kChannel, bridge::events::kWake)).isSuccess());
  EXPECT_TRUE(runTask(host.callModule(bridge::events::kChannel, bridge::events::kClockChanged)).isSuccess());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<DeviceWoke>(seen[0]));
  EXPECT_TRUE(std::holds_alternative<SystemClockChanged>(seen[1]));

  // A fallback answers as often as it is asked. It is needed because the current network is
  // queried twice in this test.
  host.setFallback(bridge::vpn::kChannel, bridge::vpn::kCurrentNetwork, [](const Value&) { return checkText(R"({"kind":"wifi"})"); });
  // Signals arrive at 0, 500 and 1000 ms, and each restarts a quiet period of 1500 ms. The loop
  // ends at 1500 ms without a query; the next 999 ms reach 2499, and the last one reaches 2500,
  // which is 1000 plus 1500.
  for (int i = 0; i < 3; ++i) {
    runTask(host.callModule(bridge::events::kChannel, bridge::events::kNetwork));
    clock.advance(500ms);
  }
  EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kCurrentNetwork), 0u);
  clock.advance(999ms);
  EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kCurrentNetwork), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 3u; }));
  EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kCurrentNetwork), 1u);
  EXPECT_EQ(std::get<NetworkChanged>(seen[2]).network.kind, NetworkKind::wifi);

  // The same network again gives a query and no event.
  runTask(host.callModule(bridge::events::kChannel, bridge::events::kNetwork));
  clock.advance(1500ms);
  // Waiting for the second query and draining afterwards gives a wrongly sent event time to
  // arrive, so the unchanged count of three means something.
  ASSERT_TRUE(spinUntil([&] { return host.callCount(bridge::vpn::kChannel, bridge::vpn::kCurrentNetwork) == 2u; }));
  drainPostedWork();
  EXPECT_EQ(seen.size(), 3u);

  const MethodResult unknown = runTask(host.callModule(bridge::events::kChannel, "foo"));
  EXPECT_TRUE(unknown.isNotImplemented());
  EXPECT_EQ(unknown.message, std::optional<std::string>("bridge/events 不认识 foo"));
}

TEST_F(WindowsTunnelChecksTest, ThePhysicalProbeRunsOnlyWhenNoTunnelCanCarryIt) {
  const PhysicalProbeRequest request{};
  // No TUN state seen, but quick mode active: no peek.
  installKernel();
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, checkText(R"({"ok":false,"code":"x"})"));
  // The host refuses the start, and whether that throws does not matter here. What the test needs
  // is the method recorded as active, which the assertion after it makes sure of.
  try {
    runTask(platform.start(TunnelStartRequest{"{}", StartReason::user, TunnelMethod::quick, {}}));
  } catch (const VantorFailure&) {
  }
  ASSERT_EQ(platform.activeMethod(), TunnelMethod::quick);
  // Taken after the start, so that status calls made by the start itself are not blamed on the
  // probe.
  const std::size_t peeksBefore = host.callCount(bridge::vpn::kChannel, bridge::vpn::kStatus);
  EXPECT_TRUE(runTask(platform.physicalProbe(request, CancelToken())));
  EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kStatus), peeksBefore);
  EXPECT_EQ(probeRuns, 1);
}

TEST_F(WindowsTunnelChecksTest, ThePeekDecidesWithoutAKnownTunState) {
  struct Case {
    CheckAnswer peek;
    bool runs;
  };
  // Only a reply that clearly says disconnected lets the probe run. A connected tunnel would carry
  // its traffic, and after an error nobody knows, so both count against it.
  const Case cases[] = {
      {checkText("disconnected"), true},
      {checkText("connected"), false},
      {CheckAnswer::error("x"), false},
  };
  for (const Case& c : cases) {
    // A new platform for each case, since a status learned in one case could answer the next
    // without a peek.
    WindowsTunnelPlatform fresh{messenger.module(), clock, quick, platform.paths(),
                                [this](PhysicalProbeRequest, CancelToken) -> QCoro::Task<std::optional<PhysicalProbeResult>> {
                                  ++probeRuns;
                                  co_return PhysicalProbeResult{};
                                }};
    host.push(bridge::vpn::kChannel, bridge::vpn::kStatus, c.peek);
    const int before = probeRuns;
    EXPECT_EQ(runTask(fresh.physicalProbe({}, CancelToken())).has_value(), c.runs);
    EXPECT_EQ(probeRuns - before, c.runs ? 1 : 0);
  }

  // A late peek counts as a tunnel that may carry the probe.
  WindowsTunnelPlatform late{messenger.module(), clock, quick, platform.paths(),
                             [this](PhysicalProbeRequest, CancelToken) -> QCoro::Task<std::optional<PhysicalProbeResult>> {
                               ++probeRuns;
                               co_return PhysicalProbeResult{};
                             }};
  // The reply would have allowed the probe, but it is due after five seconds and the peek gives up
  // at three. The probe then ends without a value instead of waiting.
  host.push(bridge::vpn::kChannel, bridge::vpn::kStatus, checkText("disconnected").after(5s));
  auto probe = watch(late.physicalProbe({}, CancelToken()));
  drainPostedWork();
  clock.advance(3000ms);
  ASSERT_TRUE(spinUntil([&] { return probe.isDone(); }));
  EXPECT_EQ(probe.value(), std::nullopt);

  // A known disconnected state runs it without asking; a cancelled token never does.
  host.push(bridge::vpn::kChannel, bridge::vpn::kStatus, checkText("disconnected"));
  // The query consumes the queued reply and leaves the platform with a known state, so the probe
  // below runs with the count of status calls unchanged.
  ASSERT_TRUE(runTask(platform.queryStatus()));
  const std::size_t peeks = host.callCount(bridge::vpn::kChannel, bridge::vpn::kStatus);
  EXPECT_TRUE(runTask(platform.physicalProbe({}, CancelToken())));
  EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kStatus), peeks);
  CancelToken cancelled;
  cancelled.cancel();
  const int before = probeRuns;
  // The state still permits the probe here, so the cancelled token alone stops it.
  EXPECT_EQ(runTask(platform.physicalProbe({}, cancelled)), std::nullopt);
  EXPECT_EQ(probeRuns, before);
}

}  // namespace
