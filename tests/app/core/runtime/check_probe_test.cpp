/*
 * Tests the short latency probe that a connection check runs for a few candidate tags. The probe
 * prepares a reduced test, starts it and polls it until all candidates have a result, its time
 * limit is reached, the tunnel state changes or the check is cancelled. Probes and full rounds
 * share one test slot, so the tests count the cancel calls to see who frees it. Time moves only
 * through advance(), and the call counts add up over a whole test, so the order of the steps
 * matters.
 */
#include <stdexcept>

#include "latency_service_fixture.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// Wraps the probe with a fixed limit of 30 s. The token is passed by value, yet cancelling the
// test's own copy reaches the running probe, so copies share their state.
class CheckProbeTest : public LatencyServiceFixture {
 protected:
  TaskWatch<QMap<QString, int>> probeOf(QStringList tags, CancelToken cancel = {}) {
    return watch(service->probe(std::move(tags), cancel, 30s));
  }
};

}  // namespace

// Three separate reasons end a probe before any work: no tags, a token cancelled beforehand and a
// tunnel that is connecting. The zero calls to prepareUrlTest show that not even the configuration
// was built.
TEST_F(CheckProbeTest, AnswersEmptyAtOnceWhenThereIsNothingToMeasure) {
  EXPECT_TRUE(probeOf({}).value().isEmpty());
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_TRUE(probeOf({"a"}, cancelled).value().isEmpty());
  setPhase(ConnectionLayerPhase::connecting, true);
  EXPECT_TRUE(probeOf({"a"}).value().isEmpty());
  EXPECT_EQ(host.script.prepareUrlTest.calls(), 0);
}

TEST_F(CheckProbeTest, MeasuresItsCandidatesInAReducedTest) {
  // The first poll has no value for b, and its c is not a candidate, so the probe must go on. The
  // second completes the pair and ends the probe well before its limit.
  platform.script.pollPreconnectUrlTest.push(progress({{"a", 30}, {"c", 5}}, false));
  platform.script.pollPreconnectUrlTest.push(progress({{"a", 30}, {"b", 40}}, false));
  auto probe = probeOf({"a", "b"});
  advance(179ms);
  EXPECT_EQ(host.script.prepareUrlTest.lastArg(), (QSet<QString>{"a", "b"}));
  EXPECT_FALSE(probe.isDone());
  advance(181ms);
  ASSERT_TRUE(probe.isDone());
  EXPECT_EQ(probe.value(), (QMap<QString, int>{{"a", 30}, {"b", 40}}));
  // The leftover test is stopped; nothing was published.
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 1);
  EXPECT_TRUE(published.isEmpty());

  // At its limit the probe stops the test and answers what it has.
  platform.script.pollPreconnectUrlTest.setFallback(progress({{"a", 31}}, false));
  auto slow = probeOf({"a", "b"});
  advance(29s);
  EXPECT_FALSE(slow.isDone());
  advance(2s);
  ASSERT_TRUE(slow.isDone());
  EXPECT_EQ(slow.value(), (QMap<QString, int>{{"a", 31}}));
  // The count includes the stop of the first probe, so this one added exactly one.
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 2);
}

TEST_F(CheckProbeTest, FollowsARoundInsteadOfStartingATest) {
  platform.script.pollPreconnectUrlTest.push(progress({{"a", 10}}, false));
  platform.script.pollPreconnectUrlTest.push(progress({{"a", 10}, {"b", 20}}, false));
  // The round has to start first. The probe then finds it running and waits for its results, which
  // is why there is one start and one preparation, with nullopt instead of a tag set.
  auto round = watch(service->runRound(std::nullopt));
  auto probe = probeOf({"a", "b"});
  advance(1s);
  ASSERT_TRUE(probe.isDone());
  EXPECT_EQ(probe.value(), (QMap<QString, int>{{"a", 10}, {"b", 20}}));
  EXPECT_EQ(platform.script.startPreconnectUrlTest.calls(), 1);
  EXPECT_EQ(host.script.prepareUrlTest.args(), QList<std::optional<QSet<QString>>>{std::nullopt});

  // A round that begins while the probe measures takes over; the probe follows it.
  service->clearResults();
  // Empty progress keeps the probe measuring until the new round begins. The value 77 is scripted
  // just before that round.
  platform.script.pollPreconnectUrlTest.setFallback(progress({}, false));
  auto own = probeOf({"a"});
  advance(200ms);
  platform.script.pollPreconnectUrlTest.setFallback(progress({{"a", 77}}, false));
  auto second = watch(service->runRound(std::nullopt));
  advance(1s);
  ASSERT_TRUE(own.isDone());
  EXPECT_EQ(own.value(), (QMap<QString, int>{{"a", 77}}));
}

TEST_F(CheckProbeTest, StopsWhenTheTunnelChangesOrTheCheckIsCancelled) {
  auto probe = probeOf({"a"});
  advance(200ms);
  // Drops the lines logged so far, so the comparison below sees just what the phase change writes.
  lines();
  setPhase(ConnectionLayerPhase::on);
  EXPECT_EQ(lines(), QStringList{"tunnel state changed during a check probe; probe stopped"});
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 1);
  advance(200ms);
  ASSERT_TRUE(probe.isDone());
  EXPECT_TRUE(probe.value().isEmpty());
  setPhase(ConnectionLayerPhase::off);

  // The check is cancelled while a poll is out: the probe frees the slot.
  CancelToken cancel;
  // Holding the poll open fixes the order: the cancel comes first and the answer second. The probe
  // must then free the slot although a complete result has arrived.
  auto poll = platform.script.pollPreconnectUrlTest.pushHeld();
  auto cancelled = probeOf({"a"}, cancel);
  advance(200ms);
  cancel.cancel();
  poll.complete(progress({{"a", 9}}, false));
  settle();
  ASSERT_TRUE(cancelled.isDone());
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 2);

  // A probe that another probe superseded leaves the slot alone.
  CancelToken firstCheck;
  auto firstPoll = platform.script.pollPreconnectUrlTest.pushHeld();
  auto first = probeOf({"a"}, firstCheck);
  advance(200ms);
  // The second probe is held in its preparation, so it cannot add a cancel call of its own. If the
  // count rose above 2, the superseded first probe would have stopped a test that is no longer its
  // own.
  auto secondPrepare = host.script.prepareUrlTest.pushHeld();
  auto second = probeOf({"b"});
  firstCheck.cancel();
  firstPoll.complete(progress({}, false));
  settle();
  ASSERT_TRUE(first.isDone());
  EXPECT_EQ(platform.script.cancelPreconnectUrlTest.calls(), 2);
  secondPrepare.complete(PreparedConfig{});
}

TEST_F(CheckProbeTest, AFailedPreparationOrStartReachesTheCallerAndEndsTheProbe) {
  // The failure is kept in the task and thrown by value(), so the caller can tell it from an empty
  // result. The probe must also give up its hold on retests on this path, or they would stay
  // blocked.
  host.script.prepareUrlTest.pushFailure(std::runtime_error("no outbounds"));
  auto unprepared = probeOf({"a"});
  settle();
  ASSERT_TRUE(unprepared.isDone());
  EXPECT_THROW(unprepared.value(), std::runtime_error);
  // No probe holds the retests back any more.
  EXPECT_EQ(service->retestBlockedReason("a"), std::nullopt);

  platform.script.startPreconnectUrlTest.pushFailure(std::runtime_error("kernel missing"));
  auto unstarted = probeOf({"a"});
  settle();
  ASSERT_TRUE(unstarted.isDone());
  EXPECT_THROW(unstarted.value(), std::runtime_error);
  EXPECT_EQ(service->retestBlockedReason("a"), std::nullopt);
  // A whole second passes without a poll, so a failed start leaves no polling loop behind.
  advance(1s);
  EXPECT_EQ(platform.script.pollPreconnectUrlTest.calls(), 0);
}
