/*
 * Runs whole latency rounds against a scripted platform, host and calibrator, with time moved
 * forward by hand. A round passes through calibration and configuration, starts a test before
 * connecting or through the tunnel, polls it, and ends in a snapshot, a log text and remembered
 * values. The tests queue the replies first, start the round with watch and then advance the
 * clock, so replies must be scripted before the time at which they are asked for. Besides the
 * normal course they cover joined requests, phase changes mid-round, failures at each step,
 * deadlines, and the work at the end of a big round.
 */
#include "latency_service_fixture.h"

#include "base/async/loop.h"
#include "support/held_workers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// The expected log of roundOfThree. Successes come first, fastest on top, so b stands before a,
// and failures follow with their reason.
const QString kRoundLog = QStringLiteral(
    "2026-03-01T08:00:00Z latency probe (pre-connect)\n"
    "settings: vantor-core subprocess -urltest\n"
    "network: wifi (expensive)\n"
    "clock: ntp ok offset=12ms\n"
    "result: ok=2 failed=1 total=3\n"
    "  b  80ms\n"
    "  a  120ms\n"
    "  c  failed (dial tcp: connection refused)");

// Adds the standard three-poll round to the shared fixture.
class LatencyRoundsTest : public LatencyServiceFixture {
 protected:
  // A pre-connect round whose three polls give a, then nothing new, then all three.
  TaskWatch<void> roundOfThree(std::optional<QString> by = QStringLiteral("sub-1")) {
    // The replies are used up in order, one for each poll. The value 0 for c means that it failed,
    // and its text comes from the separate reasons call.
    auto& poll = platform.script.pollPreconnectUrlTest;
    poll.push(progress({{"a", 120}}, false));
    poll.push(progress({{"a", 120}}, false));
    poll.push(progress({{"a", 120}, {"b", 80}, {"c", 0}}, true));
    platform.script.preconnectUrlTestReasons.setFallback({{"c", "dial tcp: connection refused"}});
    return watch(service->runRound(std::move(by)));
  }
};

}  // namespace

TEST(LatencyRoundLogTest, EscapesControlCharactersAndNamesFailuresWithoutReasons) {
  // Calls the text function directly, without a service. Both 0 and -1 count as failures, and the
  // missing network becomes "unknown".
  const QString text = latencyRoundLogText(kLatencyNowMs, true, QStringLiteral("connected (streaming, windows)"),
                                           std::nullopt, QStringLiteral("not measured in this process"), {}, true,
                                           {{QStringLiteral("x\ny"), 0}, {QStringLiteral("nul\u0000"), -1}});
  // Control characters in a tag are escaped so that each node keeps to one line of the log.
  EXPECT_EQ(text, QStringLiteral("2026-03-01T08:00:00Z latency probe (via tunnel)\n"
                                 "settings: connected (streaming, windows)\n"
                                 "network: unknown\n"
                                 "clock: not measured in this process\n"
                                 "truncated: deadline reached before the kernel reported done\n"
                                 "result: ok=0 failed=2 total=2\n"
                                 "  nul\\u0000  failed (no reason given)\n"
                                 "  x\\ny  failed (no reason given)"));
}

TEST_F(LatencyRoundsTest, APreconnectRoundPublishesAsItPollsAndWritesTheRoundLog) {
  auto round = roundOfThree();
  // The opening snapshot is out before runRound returns.
  ASSERT_EQ(published.size(), 1);
  EXPECT_EQ(published[0], (LatencySnapshot{state(true, LatencyRoundKind::preconnect, "sub-1", true), {}}));

  settle();
  ASSERT_EQ(platform.script.startPreconnectUrlTest.calls(), 1);
  EXPECT_EQ(platform.script.startPreconnectUrlTest.lastArg(),
            (PreconnectUrlTestRequest{"{\"urltest\":true}", false, 12}));
  // Once the test has started, the requester and the flag that the opening snapshot carried are
  // gone.
  EXPECT_EQ(published.back().round, state(true, LatencyRoundKind::preconnect));
  // Polls are 180 ms apart and the first comes after one full interval: none at 179 ms, one at 180
  // ms.
  advance(179ms);
  EXPECT_EQ(platform.script.pollPreconnectUrlTest.calls(), 0);
  advance(1ms);
  EXPECT_EQ(platform.script.pollPreconnectUrlTest.calls(), 1);
  EXPECT_EQ(published.back().results, (QMap<QString, int>{{"a", 120}}));
  // The second poll repeats the values of the first, so this count must not move.
  const auto afterFirst = published.size();
  advance(180ms);
  EXPECT_EQ(platform.script.pollPreconnectUrlTest.calls(), 2);
  EXPECT_EQ(published.size(), afterFirst);  // nothing changed, nothing published
  // The third poll, at 540 ms, reports that the test is done, and that ends the round.
  advance(180ms);
  ASSERT_TRUE(round.isDone());

  EXPECT_EQ(published.back(),
            (LatencySnapshot{state(false, LatencyRoundKind::preconnect), {{"a", 120}, {"b", 80}, {"c", 0}}}));
  EXPECT_EQ(log.latencyLog, kRoundLog);
  // The failed node c is remembered too, not just the two that answered.
  EXPECT_EQ(memory.entries().order.size(), 3);
}

TEST_F(LatencyRoundsTest, ASecondRequestJoinsTheRoundInFlight) {
  auto first = roundOfThree(QStringLiteral("sub-1"));
  // The second call starts nothing of its own. It finishes with the first round, and its requester
  // must not appear in any snapshot.
  auto second = watch(service->runRound(QStringLiteral("sub-2")));
  EXPECT_EQ(published.back().round.requestedBy, QStringLiteral("sub-1"));
  advance(1s);
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(second.isDone());
  EXPECT_EQ(platform.script.startPreconnectUrlTest.calls(), 1);
  for (const auto& s : published) EXPECT_NE(s.round.requestedBy, QStringLiteral("sub-2"));

  // Connected, the round goes through the tunnel and has no requester.
  setPhase(ConnectionLayerPhase::on);
  platform.script.pollConnectedUrlTest.push(progress({{"a", 50}}, true));
  auto via = watch(service->runRound(QStringLiteral("sub-1")));
  EXPECT_EQ(published.back().round, state(true, LatencyRoundKind::viaTunnel));
  advance(1s);
  EXPECT_TRUE(via.isDone());
  EXPECT_EQ(platform.script.startConnectedUrlTest.calls(), 1);
  // The header is one second later than in the first log because the clock was advanced by 1 s
  // above.
  EXPECT_TRUE(log.latencyLog.startsWith("2026-03-01T08:00:01Z latency probe (via tunnel)\n"
                                        "settings: connected (streaming, windows)\n"));
}

TEST_F(LatencyRoundsTest, TheTunnelComingUpOrGoingAway) {
  // Still pending: the round measures through the tunnel instead.
  auto calibration = calibrator.script.ensureCalibrated.pushHeld();
  platform.script.pollConnectedUrlTest.push(progress({{"a", 40}}, true));
  auto switched = watch(service->runRound(QStringLiteral("sub-1")));
  setPhase(ConnectionLayerPhase::on);
  // The kind of test is settled only after calibration, which is why no pre-connect test is ever
  // started here.
  calibration.complete(std::nullopt);
  advance(1s);
  EXPECT_TRUE(switched.isDone());
  EXPECT_EQ(platform.script.startPreconnectUrlTest.calls(), 0);
  EXPECT_EQ(platform.script.startConnectedUrlTest.calls(), 1);
  EXPECT_EQ(published.back(), (LatencySnapshot{state(false, LatencyRoundKind::viaTunnel), {{"a", 40}}}));

  // Testing before connecting: the results are discarded.
  setPhase(ConnectionLayerPhase::off);
  auto discarded = watch(service->runRound(std::nullopt));
  platform.script.pollPreconnectUrlTest.push(progress({{"b", 70}}, false));
  // Enough for one poll at 180 ms but not for a second, so the round is caught halfway with b on
  // show.
  advance(200ms);
  ASSERT_EQ(published.back().results, (QMap<QString, int>{{"b", 70}}));
  // Reading the lines also empties them, so the next check sees only what the phase change logs.
  lines();
  setPhase(ConnectionLayerPhase::on);
  EXPECT_EQ(lines(), QStringList{"tunnel came up during a pre-connect round; results discarded"});
  // Values measured without the tunnel don't describe the connection that is now up, so the table
  // is emptied at once, not at the next poll.
  EXPECT_EQ(published.back(), LatencySnapshot{});
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 1);
  advance(1s);
  EXPECT_TRUE(discarded.isDone());
  // The abandoned round must not publish anything late that brings its results back.
  EXPECT_EQ(published.back(), LatencySnapshot{});

  // Through the tunnel, the tunnel goes away: the partial table stays and is
  // remembered without dropping the other nodes' values.
  runTask(memory.recordOne(QStringLiteral("c"), 300, [](const QString& t) { return QStringLiteral("fp-") + t; },
                           timeFromEpochMs(kLatencyNowMs)));
  auto stopped = watch(service->runRound(std::nullopt));
  platform.script.pollConnectedUrlTest.push(progress({{"b", 90}}, false));
  advance(200ms);
  lines();
  setPhase(ConnectionLayerPhase::off);
  EXPECT_EQ(lines(), QStringList{"tunnel went away during a via-tunnel round; stopped"});
  // Unlike in the case before, the values stay on show, and only the round state returns to its
  // default.
  EXPECT_EQ(published.back(), (LatencySnapshot{LatencyRoundState{}, {{"b", 90}}}));
  EXPECT_EQ(platform.script.cancelConnectedUrlTest.calls(), 1);
  advance(1s);
  EXPECT_TRUE(stopped.isDone());
  // A round cut short counts as incomplete: b is stored, and c keeps its 300 although it has no
  // new result.
  EXPECT_EQ(memory.entries().byTag.value("c").ms, 300);
  EXPECT_EQ(memory.entries().byTag.value("b").ms, 90);
}

TEST_F(LatencyRoundsTest, AStartThatFailsBringsTheOldTableBackAndLogsTheError) {
  auto good = roundOfThree();
  advance(1s);
  ASSERT_TRUE(good.isDone());
  // This table has to return when the next round can't start.
  const QMap<QString, int> before = published.back().results;
  lines();

  // Only the next start fails, after configuration and calibration have already succeeded.
  platform.script.startPreconnectUrlTest.pushFailure(std::runtime_error("kernel missing"));
  auto failed = watch(service->runRound(std::nullopt));
  advance(1s);
  ASSERT_TRUE(failed.isDone());
  EXPECT_EQ(lines(), QStringList{"startPreconnectUrlTest failed: kernel missing"});
  EXPECT_EQ(published.back(), (LatencySnapshot{state(false, LatencyRoundKind::preconnect), before}));
  // A failed start still replaces the log: the header is there, the error has a line of its own
  // and the counts are zero.
  EXPECT_EQ(log.latencyLog, QStringLiteral("2026-03-01T08:00:01Z latency probe (pre-connect)\n"
                                           "settings: start failed\n"
                                           "network: wifi (expensive)\n"
                                           "clock: ntp ok offset=12ms\n"
                                           "error: kernel missing\n"
                                           "result: ok=0 failed=0 total=0"));
}

TEST_F(LatencyRoundsTest, ConfigurationAndCalibrationFailures) {
  // Before connecting, a test needs this configuration, so without it the round ends with no start
  // and leaves the log unwritten.
  host.script.prepareUrlTest.pushFailure(std::runtime_error("no outbounds"));
  auto preconnect = watch(service->runRound(std::nullopt));
  advance(1s);
  ASSERT_TRUE(preconnect.isDone());
  EXPECT_EQ(lines(), QStringList{"preconnect config not available: no outbounds"});
  EXPECT_EQ(platform.script.startPreconnectUrlTest.calls(), 0);
  EXPECT_EQ(published.back(), (LatencySnapshot{state(false, LatencyRoundKind::preconnect), {}}));
  EXPECT_EQ(log.latencyLogWrites, 0);

  // Through the tunnel the platform tests its running configuration.
  setPhase(ConnectionLayerPhase::on);
  host.script.prepareUrlTest.pushFailure(std::runtime_error("no outbounds"));
  platform.script.pollConnectedUrlTest.push(progress({{"a", 10}}, true));
  auto via = watch(service->runRound(std::nullopt));
  advance(1s);
  ASSERT_TRUE(via.isDone());
  EXPECT_EQ(lines().first(), "connected latency config not available: no outbounds");
  // Here the failure is no obstacle: the test starts all the same, with an empty configuration.
  EXPECT_EQ(platform.script.startConnectedUrlTest.lastArg().config, QByteArray());

  setPhase(ConnectionLayerPhase::off);
  // A failed calibration is only logged. The round goes on to start its test, the first
  // pre-connect start in this test.
  calibrator.script.ensureCalibrated.pushFailure(std::runtime_error("ntp down"));
  platform.script.pollPreconnectUrlTest.push(progress({{"a", 10}}, true));
  auto calibration = watch(service->runRound(std::nullopt));
  advance(1s);
  ASSERT_TRUE(calibration.isDone());
  EXPECT_EQ(lines().first(), "clock calibration threw: ntp down");
  EXPECT_EQ(platform.script.startPreconnectUrlTest.calls(), 1);
}

TEST_F(LatencyRoundsTest, DeadlinesEndTheRoundTruncated) {
  // Polls that keep failing.
  platform.script.pollPreconnectUrlTest.setFallbackFailure(std::runtime_error("pipe closed"));
  auto failing = watch(service->runRound(std::nullopt));
  // The deadline for this few nodes is 55 s. A single failed poll doesn't end the round, so at 54
  // s it must still be running.
  advance(54s);
  EXPECT_FALSE(failing.isDone());
  advance(2s);
  ASSERT_TRUE(failing.isDone());
  QStringList seen = lines();
  EXPECT_EQ(seen.first(), "pollPreconnectUrlTest failed: pipe closed");
  // The note in brackets sets this apart from the slow round below, whose polls succeed but never
  // report the end.
  EXPECT_EQ(seen.last(), "preconnect latency truncated at 55s (polling kept failing)");
  // The platform's test is cancelled at the deadline, as it would otherwise run on without anyone
  // polling it.
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 1);
  EXPECT_TRUE(published.back().round.truncated);

  // Progress too slow: the values so far stay, remembered as incomplete.
  platform.script.pollPreconnectUrlTest.setFallback(progress({{"a", 100}}, false));
  auto slow = watch(service->runRound(std::nullopt));
  advance(56s);
  ASSERT_TRUE(slow.isDone());
  EXPECT_EQ(lines().last(), "preconnect latency truncated at 55s");
  // The value for a survives the deadline, with the snapshot marked as truncated.
  EXPECT_EQ(published.back(), (LatencySnapshot{state(false, LatencyRoundKind::preconnect, std::nullopt, false, true),
                                               {{"a", 100}}}));
  EXPECT_TRUE(log.latencyLog.contains("\ntruncated: deadline reached before the kernel reported done\n"));
}

TEST_F(LatencyRoundsTest, AConnectionStuckConnectingSkipsTheRound) {
  auto good = roundOfThree();
  advance(1s);
  const QMap<QString, int> before = published.back().results;
  lines();
  // The phase never leaves connecting, so the round waits and can't choose between the two kinds
  // of test.
  setPhase(ConnectionLayerPhase::connecting, true);
  auto stuck = watch(service->runRound(std::nullopt));
  // The wait is limited to 60 s: still waiting at 59 s, given up by 61 s.
  advance(59s);
  EXPECT_FALSE(stuck.isDone());
  advance(2s);
  ASSERT_TRUE(stuck.isDone());
  EXPECT_EQ(lines(), QStringList{"connection still connecting after 60s; latency round skipped"});
  // The skipped round leaves the earlier table on show.
  EXPECT_EQ(published.back(), (LatencySnapshot{state(false, LatencyRoundKind::preconnect), before}));
  // The one start belongs to the good round at the beginning.
  EXPECT_EQ(platform.script.startPreconnectUrlTest.calls(), 1);
}

TEST_F(LatencyRoundsTest, ResultsDroppedByThePlatformStayAndTheRoundCountsAsIncomplete) {
  runTask(memory.recordOne(QStringLiteral("c"), 300, [](const QString& t) { return QStringLiteral("fp-") + t; },
                           timeFromEpochMs(kLatencyNowMs)));
  auto& poll = platform.script.pollPreconnectUrlTest;
  poll.push(progress({{"a", 10}, {"b", 20}}, false));
  // Node a is missing from the second reply although the first had it. Its value stays in the
  // table and the loss is logged, just once even though the third reply lacks it as well.
  poll.push(progress({{"b", 20}}, false));
  poll.push(progress({{"b", 25}}, true));
  auto round = watch(service->runRound(std::nullopt));
  advance(1s);
  ASSERT_TRUE(round.isDone());
  EXPECT_EQ(lines(), QStringList{"preconnect round: platform dropped earlier results (stopped elsewhere?)"});
  EXPECT_EQ(published.back().results, (QMap<QString, int>{{"a", 10}, {"b", 25}}));
  // The last poll reports done, but after the loss the round isn't trusted as complete. A complete
  // round would have removed c, which has no result in it.
  EXPECT_EQ(memory.entries().byTag.value("c").ms, 300);
}

TEST_F(LatencyRoundsTest, AFailingLatencyLogWriteIsLogged) {
  // The round must still finish normally, and the failed write shows only as a logged line.
  log.failWrites = true;
  auto round = roundOfThree();
  advance(1s);
  ASSERT_TRUE(round.isDone());
  EXPECT_EQ(lines().last(), "write latency.log failed: disk full");
}

TEST_F(LatencyRoundsTest, WithoutCapabilityOrNodesNothingIsPublishedButQueuedRetestsGo) {
  platform.caps.preconnectUrlTests = false;
  // The platform's answer is held back, so the retest is still open when the round is asked for.
  auto held = platform.script.retestOne.pushHeld();
  auto retest = watch(service->retestOne(QStringLiteral("a"), false));
  settle();
  const auto before = published.size();
  auto none = watch(service->runRound(std::nullopt));
  // Without the capability the call is finished on return, yet it still discards the waiting
  // retest, which ends with no value.
  EXPECT_TRUE(none.isDone());
  settle();
  ASSERT_TRUE(retest.isDone());
  EXPECT_EQ(retest.value(), std::nullopt);
  EXPECT_TRUE(lines().contains(QStringLiteral("retest: discarded 1 \u2014 full latency round started")));
  // Only snapshots after the request count here: none of them may show a running round.
  for (auto i = before; i < published.size(); ++i) EXPECT_FALSE(published[i].round.running);

  platform.caps.preconnectUrlTests = true;
  // The capability is back, but without nodes there is nothing to measure, so this call too is
  // over at once.
  host.tags.clear();
  auto empty = watch(service->runRound(std::nullopt));
  EXPECT_TRUE(empty.isDone());
  for (const auto& s : published) EXPECT_FALSE(s.round.running);
  EXPECT_EQ(log.latencyLogWrites, 0);
  // Answers the call held since the start, long after its retest was discarded.
  held.complete(RetestOneReply{5, {}});
}

TEST_F(LatencyRoundsTest, RememberedValuesShowUntilARoundsTestStarts) {
  // Measured one second before the test's clock, so the value is valid and shows until a round
  // takes over.
  runTask(memory.recordOne(QStringLiteral("a"), 50, [](const QString& t) { return QStringLiteral("fp-") + t; },
                           timeFromEpochMs(kLatencyNowMs - 1000)));
  const TimePoint now = timeFromEpochMs(kLatencyNowMs);
  EXPECT_EQ(service->remembered(now), (QMap<QString, int>{{"a", 50}}));

  platform.script.startPreconnectUrlTest.pushFailure(std::runtime_error("busy"));
  auto failed = watch(service->runRound(std::nullopt));
  // The remembered values are hidden from the moment a round runs, but return if its test never
  // started.
  EXPECT_TRUE(service->remembered(now).isEmpty());
  advance(1s);
  ASSERT_TRUE(failed.isDone());
  EXPECT_EQ(service->remembered(now), (QMap<QString, int>{{"a", 50}}));

  // A round whose test started hides them for good; clearing it mid-way
  // abandons it and cancels the platform's test, and the memory stays.
  auto cleared = watch(service->runRound(std::nullopt));
  // Far enough for the test to have started and been polled, so clearing interrupts a live round.
  advance(400ms);
  const QString storedBefore = storedMemory().value_or(QString());
  service->clearResults();
  EXPECT_EQ(published.back(), LatencySnapshot{});
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 1);
  advance(1s);
  EXPECT_TRUE(cleared.isDone());
  EXPECT_EQ(published.back(), LatencySnapshot{});
  // Clearing affects only what is shown. The stored text is the same as before and can serve the
  // next run.
  EXPECT_EQ(storedMemory().value_or(QString()), storedBefore);
  // In contrast to the failed start above, the values stay hidden, since this round's test had
  // started.
  EXPECT_TRUE(service->remembered(now).isEmpty());
}

TEST_F(LatencyRoundsTest, TheEndOfABigRoundTakesTurnsAndItsLogIsWrittenOffTheLoop) {
  // 5,000 failed nodes with long reasons: latency.log is megabytes.
  QMap<QString, int> results;
  QMap<QString, QString> reasons;
  // The reason is 55 characters repeated 40 times, so 2,200 for each node and 11 million for 5,000
  // nodes.
  const QString reason = QStringLiteral("dial tcp 127.0.0.1:20000: connect: connection refused; ").repeated(40);
  host.tags.clear();
  for (int i = 0; i < 5000; ++i) {
    const QString tag = QStringLiteral("香港 %1").arg(i, 5, 10, QChar(u'0'));
    host.tags.insert(tag);
    // A node needs a fingerprint to be remembered, and the count at the end relies on all of them
    // having one.
    host.fingerprints.insert(tag, QStringLiteral("fp-") + tag);
    results.insert(tag, 0);
    reasons.insert(tag, reason);
  }
  platform.script.pollPreconnectUrlTest.push(progress(results, true));
  platform.script.preconnectUrlTestReasons.setFallback(reasons);
  // The text is worked out beforehand with the time at which the round ends: the only poll, at 180
  // ms, already reports done.
  const QString expected = latencyRoundLogText(kLatencyNowMs + 180, false, QStringLiteral("vantor-core subprocess -urltest"),
                                               NetworkSnapshot{NetworkKind::wifi, true, false, QStringLiteral("wlan0")},
                                               calibrator.summaryText, reasons, false, results);

  auto round = watch(service->runRound(std::nullopt));
  // Lets the round start its test before the workers are taken, so that only the work at its end
  // has to wait.
  settle();
  // With every worker taken, the round ends and its log's text waits for one
  // while the loop goes idle.
  HeldWorkers held;
  ASSERT_TRUE(held.holding());
  advance(180ms);
  drainPostedWork();
  // The end is published without waiting for the log, so a big log doesn't delay what the user
  // sees.
  EXPECT_FALSE(published.back().round.running);
  // The task itself isn't finished until the log is written, so whoever awaits the round finds the
  // log complete.
  EXPECT_FALSE(round.isDone()) << "the log was made on the loop";
  EXPECT_TRUE(log.latencyLog.isEmpty());
  held.release();
  ASSERT_TRUE(spinUntil([&round] { return round.isDone(); }, 60000));
  EXPECT_EQ(log.latencyLog, expected);
  EXPECT_EQ(memory.entries().order.size(), 5000);
}

TEST_F(LatencyRoundsTest, TheLastResultsAndTheEndOfARoundArePublishedInTurnsOfTheirOwn) {
  // How many snapshots were out when the turn that published the last results was over.
  std::optional<qsizetype> outAfterTheResultsTurn;
  const Subscription marker = service->snapshots().subscribe([&](const LatencySnapshot& s) {
    if (s.round.running && s.results.size() == 3 && !outAfterTheResultsTurn) {
      // The posted callback runs after the current turn, so it counts everything that turn
      // published, whichever subscriber was called first.
      postToLoop([&] { outAfterTheResultsTurn = published.size(); });
    }
  });
  // A platform that answers at once: its reasons come inside the turn of the last poll.
  platform.script.timing.immediate = true;
  auto round = roundOfThree();
  settle();
  // Three polls at 180 ms each.
  advance(540ms);
  ASSERT_TRUE(spinUntil([&round] { return round.isDone(); }));
  ASSERT_TRUE(outAfterTheResultsTurn.has_value());
  // The count minus one is the index of the last snapshot from that turn. If the end had been
  // published in the same turn, this one would no longer be running.
  ASSERT_EQ(published.at(*outAfterTheResultsTurn - 1).results.size(), 3);
  EXPECT_TRUE(published.at(*outAfterTheResultsTurn - 1).round.running);  // the end came in a later turn
  EXPECT_EQ(published.back(),
            (LatencySnapshot{state(false, LatencyRoundKind::preconnect), {{"a", 120}, {"b", 80}, {"c", 0}}}));
}
