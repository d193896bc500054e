/*
 * Checks how the traffic meter takes a reading each second while it is following and in the
 * foreground, and when it publishes its series. A fake clock drives the timer and a scripted
 * sampler supplies the readings, so every advance gives a known number of ticks. The tests look at
 * the current series or at those published since the last look; published() empties its list, so
 * the place of each call matters.
 */
#include <gtest/gtest.h>

#include <QList>

#include <stdexcept>

#include "core/model/vantor_failure.h"
#include "core/runtime/traffic_meter.h"
#include "support/fake_clock.h"
#include "support/fakes/scripted_call.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

const TimePoint kMeterT0 = timeFromEpochMs(1'767'225'600'000);
const TimePoint kMeterT1 = kMeterT0 + 3s;

class TrafficMeterTest : public ::testing::Test {
 protected:
  TrafficMeterTest() {
    // Delayed readings run on the same fake clock as the meter's timer, so one advance moves both.
    timing.clock = &clock;
    timing.immediate = true;
  }

  // Every series published since the last call.
  QList<TrafficSeries> published() { return std::exchange(m_published, {}); }

  FakeClock clock;
  FakeTiming timing;
  ScriptedCall<std::optional<TrafficSample>> sampler{&timing};
  // Members are built from top to bottom: the meter needs the clock and the sampler before it, and
  // the subscription below needs the meter.
  TrafficMeter meter{clock, [this] { return sampler.answer(); }};

 private:
  // Has to stay above m_sub: the callback appends to this list, so the list must outlive the
  // subscription.
  QList<TrafficSeries> m_published;
  Subscription m_sub = meter.changes().subscribe([this](const TrafficSeries& s) { m_published.append(s); });
};

}  // namespace

TEST_F(TrafficMeterTest, SamplesOnceASecondAndKeepsTheLast31) {
  // Sample i holds i and 10 * i, so its values tell which tick it came from.
  for (int i = 1; i <= 35; ++i) sampler.push(TrafficSample{i, 10 * i});
  meter.follow(true, kMeterT0);
  // Following publishes an empty series with its start time at once, before any reading.
  EXPECT_EQ(published(), QList<TrafficSeries>{(TrafficSeries{{}, kMeterT0})});

  clock.advance(35s);

  EXPECT_EQ(sampler.calls(), 35);
  EXPECT_EQ(published().size(), 35);
  const TrafficSeries& series = meter.series();
  ASSERT_EQ(series.samples.size(), 31);
  EXPECT_EQ(series.samples.front(), (TrafficSample{5, 50}));  // the four oldest were dropped
  EXPECT_EQ(series.samples.back(), (TrafficSample{35, 350}));
  EXPECT_EQ(series.since, kMeterT0);
}

TEST_F(TrafficMeterTest, NegativeRatesAreZeroAndMissingReadingsRepeatTheLastSample) {
  // There are five ticks for five replies. The -5 becomes 0 while its partner stays, and the
  // missing reading and both failures repeat {100, 200}; a failure must neither escape nor stop
  // the timer.
  meter.follow(true, kMeterT0);
  sampler.push(TrafficSample{-5, 1200});
  sampler.push(TrafficSample{100, 200});
  sampler.push(std::nullopt);
  sampler.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("stats")));
  sampler.pushFailure(std::runtime_error("channel gone"));

  clock.advance(5s);

  EXPECT_EQ(meter.series().samples,
            (QList<TrafficSample>{{0, 1200}, {100, 200}, {100, 200}, {100, 200}, {100, 200}}));
}

TEST_F(TrafficMeterTest, AFirstMissingReadingRepeatsZero) {
  // Nothing is scripted and there is no earlier sample to repeat, so zeros are recorded.
  meter.follow(true, kMeterT0);
  clock.advance(1s);
  EXPECT_EQ(meter.series().samples, (QList<TrafficSample>{{0, 0}}));
}

TEST_F(TrafficMeterTest, AReadingThatCompletesAfterFollowingEndsIsDropped) {
  meter.follow(true, kMeterT0);
  // Keeps the reading of the first tick open past follow(false). Its late answer belongs to a
  // series that has ended and must not bring one back.
  Completer<std::optional<TrafficSample>> reading = sampler.pushHeld();
  clock.advance(1s);
  ASSERT_EQ(sampler.calls(), 1);
  meter.follow(false);
  EXPECT_EQ(published(), (QList<TrafficSeries>{TrafficSeries{{}, kMeterT0}, TrafficSeries{}}));
  EXPECT_EQ(clock.activeTimerCount(), 0u);

  reading.complete(TrafficSample{1, 2});
  clock.advance(1s);
  EXPECT_EQ(published(), QList<TrafficSeries>{});
  EXPECT_EQ(meter.series(), TrafficSeries{});
}

TEST_F(TrafficMeterTest, ANewStartTimeRepublishesTheSameSamples) {
  sampler.setFallback(TrafficSample{7, 8});
  meter.follow(true, kMeterT0);
  clock.advance(2s);
  published();

  meter.follow(true, kMeterT1);
  EXPECT_EQ(published(), (QList<TrafficSeries>{TrafficSeries{{{7, 8}, {7, 8}}, kMeterT1}}));
  meter.follow(true, kMeterT1);  // the same start: nothing
  // Leaving out the start time keeps the one already set, so this publishes nothing either.
  meter.follow(true);
  EXPECT_EQ(published(), QList<TrafficSeries>{});

  clock.advance(1s);  // the timer kept its pace
  EXPECT_EQ(meter.series(), (TrafficSeries{{{7, 8}, {7, 8}, {7, 8}}, kMeterT1}));
}

TEST_F(TrafficMeterTest, TheBackgroundStopsSamplingAndTheForegroundStartsAfresh) {
  sampler.setFallback(TrafficSample{7, 8});
  meter.follow(true, kMeterT0);
  clock.advance(3s);
  published();

  meter.setForeground(false);
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  clock.advance(10s);
  EXPECT_EQ(sampler.calls(), 3);
  EXPECT_EQ(published(), QList<TrafficSeries>{});
  EXPECT_EQ(meter.series().samples.size(), 3);  // kept while in the background

  meter.setForeground(true);
  // Coming back drops the three old samples but keeps the start time. The next reading thus begins
  // a new run instead of following samples from before the 10 s gap.
  EXPECT_EQ(published(), (QList<TrafficSeries>{TrafficSeries{{}, kMeterT0}}));
  EXPECT_EQ(clock.activeTimerCount(), 1u);
  clock.advance(1s);
  EXPECT_EQ(meter.series(), (TrafficSeries{{{7, 8}}, kMeterT0}));

  // Not following: the foreground neither samples nor publishes.
  meter.follow(false);
  // Throws away the series published by follow(false), so the check below sees only what the
  // foreground calls add.
  published();
  meter.setForeground(false);
  meter.setForeground(true);
  EXPECT_EQ(published(), QList<TrafficSeries>{});
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST_F(TrafficMeterTest, ASlowReadingIsNeverOverlapped) {
  // Started by the tick at 1 s, this reading ends at 3.5 s. The ticks it missed are not made up
  // for, so the second call comes at 4 s.
  sampler.push(TrafficSample{1, 1}, 2500ms);
  sampler.setFallback(TrafficSample{2, 2});
  meter.follow(true, kMeterT0);

  clock.advance(3s);  // ticks at 2 s and 3 s find the first reading outstanding
  EXPECT_EQ(sampler.calls(), 1);
  clock.advance(500ms);
  EXPECT_EQ(meter.series().samples, (QList<TrafficSample>{{1, 1}}));
  clock.advance(500ms);
  EXPECT_EQ(sampler.calls(), 2);
  EXPECT_EQ(meter.series().samples, (QList<TrafficSample>{{1, 1}, {2, 2}}));
}
