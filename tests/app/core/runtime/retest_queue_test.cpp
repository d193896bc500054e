/*
 * Exercises the single-node retest of the latency service: when it is refused, how a platform
 * reply becomes a note or a value, and what discards it. Each test scripts the platform's replies,
 * starts retests as watched tasks, advances time by hand and then reads the note, the last
 * published results and the log. A note tells the caller why there is no value. An empty note
 * covers both a retest that published a result and one that was dropped without a word.
 */
#include "latency_service_fixture.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

class RetestQueueTest : public LatencyServiceFixture {
 protected:
  // The watch lets a test ask between two time steps whether the retest has finished.
  TaskWatch<std::optional<RetestNote>> retest(const QString& tag, bool background = false) {
    return watch(service->retestOne(tag, background));
  }
};

}  // namespace

TEST_F(RetestQueueTest, BlockedReasonsInRuleOrder) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<RetestNote> note;
  };
  const std::vector<Case> cases = {
      {"no single retest", [&] { platform.caps.singleRetest = false; }, RetestNote::unsupported},
      {"not connectable", [&] { host.tags.remove("a"); }, RetestNote::noResult},
      {"a subscription refresh", [&] { refreshing = true; }, RetestNote::busySubscriptions},
      {"a busy connection", [&] { setPhase(ConnectionLayerPhase::off, true); }, RetestNote::waitConnection},
      {"a reconnect pending",
       [&] {
         // The phase and the busy flag keep their defaults here, so the pending reconnect alone
         // has to block the retest.
         ConnectionSnapshot s;
         s.reconnectWait = ReconnectWait{1, timeFromEpochMs(kLatencyNowMs)};
         connection.publish(s);
       },
       RetestNote::waitConnection},
      {"disconnecting", [&] { setPhase(ConnectionLayerPhase::disconnecting); }, RetestNote::waitConnection},
      {"TUN, node unknown to the running kernel",
       [&] {
         windowsTun = true;
         // An explicit false is needed to block: the next case leaves the node out of this map and
         // the retest is allowed.
         connection.knows.insert("a", false);
         setPhase(ConnectionLayerPhase::on);
       },
       RetestNote::nextConnection},
      {"TUN, running node list unknown",
       [&] {
         windowsTun = true;
         setPhase(ConnectionLayerPhase::on);
       },
       std::nullopt},
      {"quick mode, node unknown to the running kernel",
       [&] {
         // The same false entry as in the first TUN case, but windowsTun stays off, so it does not
         // block.
         connection.knows.insert("a", false);
         setPhase(ConnectionLayerPhase::on);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back every input that an earlier case may have changed. Without this, the capability
    // switched off by the first case would go on deciding the later ones.
    platform.caps = TunnelCapabilities::windows();
    host.tags = {"a", "b", "c"};
    refreshing = false;
    windowsTun = false;
    connection.knows.clear();
    connection.publish(ConnectionSnapshot{});
    c.arrange();
    EXPECT_EQ(service->retestBlockedReason("a"), c.note);
  }

  // Rounds and probes keep everything busy, and a busy note answers at once.
  connection.publish(ConnectionSnapshot{});
  auto round = watch(service->runRound(std::nullopt));
  EXPECT_EQ(service->retestBlockedReason("a"), RetestNote::busyAll);
  auto during = retest("a");
  ASSERT_TRUE(during.isDone());
  EXPECT_EQ(during.value(), RetestNote::busyAll);
  service->clearResults();
  auto probe = watch(service->probe({"b"}, CancelToken(), 30s));
  settle();
  EXPECT_EQ(service->retestBlockedReason("a"), RetestNote::busyAll);
}

TEST_F(RetestQueueTest, RepliesGiveTheirNotesOrValues) {
  struct Case {
    const char* code;
    std::optional<RetestNote> note;
  };
  // None of these codes counts as a measurement of the node. CANCELLED alone leaves the caller
  // without a note. NOT_FOUND means noResult here because the retest does not go through the
  // tunnel; the next test shows its two other meanings.
  const std::vector<Case> noResults = {
      {"CANCELLED", std::nullopt},           {"NOT_FOUND", RetestNote::noResult},
      {"NOT_RUNNING", RetestNote::noResult}, {"SKIPPED", RetestNote::unusable},
      {"PANIC", RetestNote::noResult},       {"UNSUPPORTED", RetestNote::unsupported},
      {"BRIDGE_ERROR", RetestNote::noResult}, {"NO_SERVICE", RetestNote::noResult},
      {"NET_CHANGED", RetestNote::noResult}, {"NO_CORE", RetestNote::noResult},
      {"START_FAILED", RetestNote::noResult}, {"NO_OUTPUT", RetestNote::noResult},
      {"APP_TIMEOUT", RetestNote::noResult}, {"NO_CONFIG", RetestNote::noResult},
  };
  for (const Case& c : noResults) {
    SCOPED_TRACE(c.code);
    platform.script.retestOne.push(RetestOneReply{-1, QString::fromLatin1(c.code)});
    auto r = retest("a");
    // A retest lasts at least half a second even when the reply comes at once, so 600 ms is enough
    // for it to finish.
    advance(600ms);
    ASSERT_TRUE(r.isDone());
    EXPECT_EQ(r.value(), c.note);
  }
  EXPECT_EQ(service->appliedCount(), 0);
  EXPECT_TRUE(published.back().results.isEmpty());
  // Before a connection the request carries the config text; through the tunnel that field is
  // empty, as the next test checks.
  EXPECT_EQ(platform.script.retestOne.lastArg(),
            (RetestOneRequest{"a", false, "{\"urltest\":true}", 12, false}));

  // Plain failures (a code or a kernel's reason) are shown and remembered as -1.
  for (const QString& code : {QStringLiteral("FAILED"), QStringLiteral("dial tcp 1.2.3.4: i/o timeout")}) {
    platform.script.retestOne.push(RetestOneReply{-1, code});
    lines();
    auto r = retest("b");
    // A plain failure is final only after a second, when the network has been looked at again, so
    // the 600 ms used above would be too short.
    advance(2s);
    ASSERT_TRUE(r.isDone());
    EXPECT_EQ(r.value(), std::nullopt);
    EXPECT_EQ(published.back().results.value("b"), -1);
    EXPECT_EQ(lines().last(), QStringLiteral("retest b: failed (%1) [pre-connect] in 1000ms").arg(code));
  }
  EXPECT_EQ(memory.entries().byTag.value("b").ms, -1);
  // Zero without a code is a value, not a failure. The default of 99 below tells a stored 0 from a
  // missing entry, and the applied count is the two failures plus this one.
  platform.script.retestOne.push(RetestOneReply{0, {}});
  auto zero = retest("c");
  advance(600ms);
  EXPECT_EQ(published.back().results.value("c", 99), 0);
  EXPECT_EQ(service->appliedCount(), 3);
}

TEST_F(RetestQueueTest, NotFoundThroughTheTunnelDependsOnTheRunningKernel) {
  platform.caps.retestViaTunnel = true;
  setPhase(ConnectionLayerPhase::on);
  // The same NOT_FOUND reply is read in two ways: the running kernel knows a, so a is unusable,
  // while b has no entry and has to wait for the next connection.
  connection.knows.insert("a", true);
  platform.script.retestOne.push(RetestOneReply{-1, QStringLiteral("NOT_FOUND")});
  auto known = retest("a");
  advance(600ms);
  EXPECT_EQ(known.value(), RetestNote::unusable);
  EXPECT_TRUE(platform.script.retestOne.lastArg().viaTunnel);
  EXPECT_EQ(platform.script.retestOne.lastArg().configJson, std::nullopt);

  platform.script.retestOne.push(RetestOneReply{-1, QStringLiteral("NOT_FOUND")});
  auto unknown = retest("b");
  advance(600ms);
  EXPECT_EQ(unknown.value(), RetestNote::nextConnection);
}

TEST_F(RetestQueueTest, OneMeasurementServesEveryCallerAndShowsForHalfASecond) {
  // The reply is ready at 100 ms, but the value and both tasks are held back until 500 ms.
  platform.script.retestOne.push(RetestOneReply{42, {}}, 100ms);
  auto background = retest("a", true);
  // Joins the measurement already running for the same node: one platform call serves both, and a
  // single foreground caller is enough to keep a out of backgroundOnly.
  auto foreground = retest("a", false);
  EXPECT_EQ(service->retesting(), QSet<QString>{"a"});
  advance(499ms);
  EXPECT_FALSE(foreground.isDone());
  EXPECT_FALSE(published.back().results.contains("a"));
  advance(1ms);
  ASSERT_TRUE(background.isDone());
  ASSERT_TRUE(foreground.isDone());
  EXPECT_EQ(platform.script.retestOne.calls(), 1);
  EXPECT_EQ(published.back().results.value("a"), 42);
  EXPECT_TRUE(service->backgroundOnly().isEmpty());
  EXPECT_TRUE(service->retesting().isEmpty());

  platform.script.retestOne.push(RetestOneReply{43, {}});
  // With no foreground caller joining, b stays marked as background only after its value has
  // arrived.
  auto onlyBackground = retest("b", true);
  advance(600ms);
  EXPECT_EQ(service->backgroundOnly(), QSet<QString>{"b"});
}

TEST_F(RetestQueueTest, APlatformThatNeverAnswersIsCancelledAtSixtySeconds) {
  // A held reply does not complete by itself, so only the service's own limit can end this retest;
  // it has to fall between 59 s and 61 s.
  platform.script.retestOne.pushHeld();
  auto r = retest("a");
  advance(59s);
  EXPECT_FALSE(r.isDone());
  advance(2s);
  ASSERT_TRUE(r.isDone());
  EXPECT_EQ(r.value(), RetestNote::noResult);
  EXPECT_EQ(platform.script.cancelRetestOne.calls(), 1);
}

TEST_F(RetestQueueTest, APlainFailureIsCheckedAgainstTheNetworkASecondLater) {
  platform.script.retestOne.push(RetestOneReply{-1, QStringLiteral("FAILED")});
  auto gone = retest("a");
  advance(500ms);
  // The network goes away inside the second between the failure and its check. The failure is then
  // put down to the network: the caller gets noResult and the node is not marked -1.
  platform.script.currentNetwork.setFallback(NetworkSnapshot{NetworkKind::none, false, false, std::nullopt});
  advance(600ms);
  ASSERT_TRUE(gone.isDone());
  EXPECT_EQ(gone.value(), RetestNote::noResult);
  EXPECT_TRUE(lines().contains("retest a: no result (NET_CHANGED) [pre-connect] in 1000ms"));

  // The network now stays the same until the check, so the failure is taken as the node's own and
  // published as -1.
  platform.script.currentNetwork.setFallback(NetworkSnapshot{NetworkKind::wifi, true, false, QStringLiteral("wlan0")});
  platform.script.retestOne.push(RetestOneReply{-1, QStringLiteral("FAILED")});
  auto same = retest("a");
  advance(1100ms);
  ASSERT_TRUE(same.isDone());
  EXPECT_EQ(same.value(), std::nullopt);
  EXPECT_EQ(published.back().results.value("a"), -1);
}

TEST_F(RetestQueueTest, DiscardsAndTheirReasons) {
  // A network change while one runs and one waits.
  platform.eventStream.publish(NetworkChanged{NetworkSnapshot{NetworkKind::wifi, true, false, QStringLiteral("wlan0")}});
  platform.script.retestOne.pushHeld();
  auto running = retest("a");
  auto queued = retest("b");
  settle();
  // Empties the log so far, because the next check compares the whole list with a single line.
  lines();
  platform.eventStream.publish(NetworkChanged{NetworkSnapshot{NetworkKind::ethernet, false, false, QStringLiteral("eth0")}});
  // The line is expected before settle(), so the discard has to happen while the event is being
  // delivered. It counts the running and the waiting retest together.
  EXPECT_EQ(lines(), QStringList{"retest: discarded 2 \u2014 network changed"});
  settle();
  // The two callers hear different things: the running retest reports noResult, the waiting one
  // ends without a note. Only the running one had reached the platform, hence the single cancel.
  EXPECT_EQ(running.value(), RetestNote::noResult);
  EXPECT_EQ(queued.value(), std::nullopt);
  EXPECT_EQ(platform.script.cancelRetestOne.calls(), 1);

  // The node list republished with an equal text while a retest runs.
  platform.script.retestOne.pushHeld();
  auto republished = retest("a");
  advance(100ms);
  // A new object with the same characters still counts as a change, so comparing the contents
  // would not be enough to pass.
  host.outbounds = OutboundsText(host.outbounds->toString());
  advance(100ms);
  EXPECT_TRUE(lines().contains("retest: discarded 1 \u2014 state changed while testing a"));
  EXPECT_EQ(republished.value(), std::nullopt);

  struct Case {
    const char* reason;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"full latency round started", [&] { watch(service->runRound(std::nullopt)); }},
      {"connection check", [&] { service->cancelRetests(); }},
      {"results cleared", [&] { service->clearResults(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Gives each case a fresh start. A round left over from the first case would make the next
    // retest answer busyAll instead of running.
    service->clearResults();
    platform.script.retestOne.pushHeld();
    auto r = retest("c");
    settle();
    lines();
    c.act();
    EXPECT_TRUE(lines().contains(QStringLiteral("retest: discarded 1 \u2014 ") + QString::fromLatin1(c.reason)));
    settle();
    ASSERT_TRUE(r.isDone());
    EXPECT_EQ(r.value(), std::nullopt);
  }
}
