/*
 * Checks the latency display's rules in plain C++, with no scene: the text and tone of a value,
 * the retest notes, the place and opacity of the pulsing dots, and the hold that keeps the testing
 * look up for 500 ms. The hold tests write cells into a LatencyCellHolder, which a NodeLatencyHold
 * follows, and step a FakeClock to run its timer. They then compare the cell the hold shows with
 * the one last written.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <numbers>

#include "support/fake_clock.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "state/latency_cell_holder.h"
#include "ui/latency_display.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

const AppLocalizations& english() { return lookupAppLocalizations(UiLocale(QStringLiteral("en"))); }

// The three parts of a cell are its value, whether a test is running, and whether the value is
// stale.
LatencyCell result(int ms) { return LatencyCell{ms, false, false}; }
LatencyCell testingCell() { return LatencyCell{std::nullopt, true, false}; }

TEST(LatencyLookTest, TextAndToneByBand) {
  const AppLocalizations& en = english();
  struct Case {
    std::optional<int> ms;
    QString text;
    LatencyTone tone;
  };
  // The bands are tried on both sides of their edges, 199 with 200 and 499 with 500.
  for (const Case& c : {Case{1, "1 ms", LatencyTone::success}, Case{199, "199 ms", LatencyTone::success},
                        Case{200, "200 ms", LatencyTone::warning}, Case{499, "499 ms", LatencyTone::warning},
                        Case{500, "500 ms", LatencyTone::error}, Case{0, en.latencyFailed(), LatencyTone::error},
                        Case{-1, en.latencyFailed(), LatencyTone::error},
                        Case{std::nullopt, en.latencyUntested(), LatencyTone::secondary}}) {
    // The trace prints -999 for a missing value, which keeps it apart from the -1 case.
    SCOPED_TRACE(c.ms.value_or(-999));
    EXPECT_EQ(latencyLook(en, c.ms), (LatencyLook{c.text, c.tone}));
  }
}

TEST(LatencyLookTest, EveryRetestNoteHasItsOwnText) {
  const AppLocalizations& en = english();
  EXPECT_EQ(retestNoteText(en, RetestNote::busyAll),
            "All servers are being tested. Test this one after that finishes.");
  EXPECT_EQ(retestNoteText(en, RetestNote::noResult), "No result this time. Tap again in a moment.");
  // Two notes sharing one text would collapse into a single entry and leave fewer than seven.
  QSet<QString> seen;
  for (RetestNote n : {RetestNote::busyAll, RetestNote::busySubscriptions, RetestNote::waitConnection,
                       RetestNote::nextConnection, RetestNote::unsupported, RetestNote::noResult,
                       RetestNote::unusable}) {
    const QString text = retestNoteText(en, n);
    EXPECT_FALSE(text.isEmpty());
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 7);
}

TEST(LatencyDotsTest, PulseLiftsEachDotInTurnAndRestsUnderReducedMotion) {
  // Dot 0 peaks a quarter into the cycle, dot 1 a third later; the others rest.
  const LatencyDot peak = latencyDot(0, 0.25, false);
  EXPECT_DOUBLE_EQ(peak.opacity, 1.0);
  // The resting line is 12 - 4 = 8 and the full lift is 0.8 * 4 = 3.2, so the peak stands at y
  // 4.8.
  EXPECT_DOUBLE_EQ(peak.y, 12 - 4 - 0.8 * 4);
  // Dot 1 runs a third of a cycle behind: 0.25 - 1/3 is about -0.083, where the sine is -0.5. A
  // negative sine gives no lift and leaves the opacity at 0.3.
  EXPECT_DOUBLE_EQ(latencyDot(1, 0.25, false).opacity, 0.3);
  EXPECT_NEAR(latencyDot(1, 0.25 + 1.0 / 3, false).opacity, 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(latencyDot(2, 0.25, false).opacity, 0.3);
  EXPECT_NEAR(latencyDot(2, 0.25 + 2.0 / 3, false).opacity, 1.0, 1e-9);
  // Dot 2 is two thirds behind, and 0.05 - 2/3 wraps round to 0.05 + 1/3. The sine there is about
  // 0.67, so the dot is still lifted, to about y 5.9, just after a new cycle begins.
  EXPECT_NEAR(latencyDot(2, 0.05, false).y, 8 - 0.8 * 4 * std::sin(2 * std::numbers::pi * (0.05 + 1.0 / 3)), 1e-9);
  for (int i = 0; i < 3; ++i) {
    const LatencyDot still = latencyDot(i, 0.25, true);
    EXPECT_DOUBLE_EQ(still.opacity, 0.55);
    EXPECT_DOUBLE_EQ(still.y, 8);
  }
  EXPECT_DOUBLE_EQ(latencyDot(0, 0, false).x, 2);
  EXPECT_DOUBLE_EQ(latencyDot(1, 0, false).x, 12);
  EXPECT_DOUBLE_EQ(latencyDot(2, 0, false).x, 22);
}

// The hold is declared last and so destroyed first, while the clock and the holder it works with
// still exist.
class NodeLatencyHoldTest : public testing::Test {
 protected:
  test::FakeClock clock;
  LatencyCellHolder holder{result(90)};
  NodeLatencyHold hold{clock};

  void SetUp() override { hold.setSource(&holder); }
};

TEST_F(NodeLatencyHoldTest, EarlyResultWaitsForTheHoldsEnd) {
  holder.setValue(testingCell());
  EXPECT_TRUE(hold.shown().testing);
  clock.advance(120ms);
  holder.setValue(result(42));
  EXPECT_TRUE(hold.shown().testing);
  clock.advance(379ms);
  EXPECT_TRUE(hold.shown().testing);
  clock.advance(1ms);
  EXPECT_EQ(hold.shown(), result(42));
  EXPECT_FALSE(hold.holding());
}

TEST_F(NodeLatencyHoldTest, LateResultShowsAtOnce) {
  holder.setValue(testingCell());
  clock.advance(800ms);
  // The hold is over by now, but the source's own cell is still testing.
  EXPECT_TRUE(hold.shown().testing);
  holder.setValue(result(42));
  EXPECT_EQ(hold.shown(), result(42));
}

TEST_F(NodeLatencyHoldTest, SecondTestDropsTheWaitingResultWithoutRestartingTheHold) {
  holder.setValue(testingCell());
  clock.advance(100ms);
  holder.setValue(result(42));
  clock.advance(200ms);
  holder.setValue(LatencyCell{42, true, false});  // a new test, 300 ms into the hold
  clock.advance(200ms);                           // the hold ends at 500 ms
  // The end of the hold does not end the testing look. The second test's cell now shows as it is,
  // with the earlier 42 still in it.
  EXPECT_FALSE(hold.holding());
  EXPECT_TRUE(hold.shown().testing);
  EXPECT_EQ(hold.shown().ms, 42);
  holder.setValue(result(60));  // after the hold: at once
  EXPECT_EQ(hold.shown(), result(60));
}

TEST_F(NodeLatencyHoldTest, UnchangedCellsDoNotNotify) {
  QSignalSpy spy(&hold, &NodeLatencyHold::shownChanged);
  // An equal cell is written again, so nothing is announced.
  holder.setValue(result(90));
  EXPECT_EQ(spy.count(), 0);
  holder.setValue(LatencyCell{90, false, true});  // only the stale flag differs
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(NodeLatencyHoldTest, NewSourceAppliesAtOnceAndTheOldIsIgnored) {
  LatencyCellHolder other{testingCell()};
  // The new source is already testing, so the hold starts here. The old holder's 5 must never
  // show, and 7 has to wait for the 500 ms.
  hold.setSource(&other);
  EXPECT_TRUE(hold.shown().testing);
  EXPECT_TRUE(hold.holding());
  holder.setValue(result(5));
  other.setValue(result(7));
  EXPECT_TRUE(hold.shown().testing);
  clock.advance(500ms);
  EXPECT_EQ(hold.shown(), result(7));
}

TEST(NodeLatencyHoldLifetimeTest, RemovalCancelsTheHold) {
  test::FakeClock clock;
  LatencyCellHolder holder{testingCell()};
  {
    NodeLatencyHold hold(clock);
    hold.setSource(&holder);
    holder.setValue(result(3));
    EXPECT_EQ(clock.activeTimerCount(), 1u);
  }
  // The hold went away with its timer pending. A timer or connection left behind would reach a
  // destroyed object in the steps below.
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  clock.advance(1s);
  holder.setValue(result(4));  // no listener left
}

}  // namespace
}  // namespace vantor
