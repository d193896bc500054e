/*
 * Checks the functions behind the home page directly, with no scene or engine: status text and
 * dot, the server and latency parts of the status line, the second line, durations, the switch's
 * action and the widths at which controls stack. Most expected texts come from the English
 * localizations, so the tables pin which text is chosen, not its wording. The limits are tried on
 * both sides of the edge.
 */
#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "pages/home/home_rules.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

const AppLocalizations& homeEn() { return lookupAppLocalizations(UiLocale(QStringLiteral("en"))); }

TEST(HomeStatusTest, TextAndDotPerPhase) {
  struct Case {
    ConnectionPhase phase;
    QString text;
    HomeDotTone dot;
  };
  for (const Case& c : {Case{ConnectionPhase::connecting, homeEn().statusConnecting(), HomeDotTone::accent},
                        Case{ConnectionPhase::failed, homeEn().statusFailed(), HomeDotTone::error},
                        Case{ConnectionPhase::connected, homeEn().statusConnected(), HomeDotTone::success},
                        Case{ConnectionPhase::disconnected, homeEn().statusDisconnected(), HomeDotTone::secondary}}) {
    EXPECT_EQ(homeStatus(homeEn(), c.phase), (HomeStatus{c.text, c.dot}));
  }
}

TEST(HomeStatusTest, ServerPartPerPhase) {
  EXPECT_EQ(homeStatusLine(homeEn(), ConnectionPhase::disconnected, std::nullopt), homeEn().statusDisconnected());
  EXPECT_EQ(homeStatusLine(homeEn(), ConnectionPhase::disconnected, "Tokyo"),
            homeEn().statusDisconnected() + " · " + homeEn().homeSelectedServer("Tokyo"));
  // These three phases append the bare name; only disconnected wraps it as a selected server.
  for (ConnectionPhase p : {ConnectionPhase::connecting, ConnectionPhase::connected, ConnectionPhase::failed})
    EXPECT_EQ(homeStatusLine(homeEn(), p, "Tokyo"), homeStatus(homeEn(), p).text + " · Tokyo");
}

// The suffix needs a connected phase, a true second argument, a cell that is not being tested and
// a value above 0, so 1 ms is the smallest that shows. Each later case breaks one of these.
TEST(HomeStatusTest, LatencyOnlyForAFinishedPositiveResultWhileConnected) {
  const auto on = ConnectionPhase::connected;
  EXPECT_EQ(homeLatencySuffix(on, true, LatencyCell{85, false, false}), " · 85 ms");
  EXPECT_EQ(homeLatencySuffix(on, true, LatencyCell{1, false, false}), " · 1 ms");
  EXPECT_EQ(homeLatencySuffix(on, true, LatencyCell{85, true, false}), "");
  EXPECT_EQ(homeLatencySuffix(on, true, LatencyCell{}), "");
  EXPECT_EQ(homeLatencySuffix(on, true, LatencyCell{0, false, false}), "");
  EXPECT_EQ(homeLatencySuffix(on, false, LatencyCell{85, false, false}), "");
  EXPECT_EQ(homeLatencySuffix(ConnectionPhase::connecting, true, LatencyCell{85, false, false}), "");
}

// The phase is looked at before the server: a failed connection without a node still gets the
// retry hint. Only when disconnected do the two flags choose between the lines.
TEST(HomeStatusTest, SecondLineTable) {
  const struct {
    ConnectionPhase phase;
    bool subscriptions;
    bool node;
    std::chrono::milliseconds connectedFor;
    QString line;
  } cases[] = {
      {ConnectionPhase::connecting, true, true, 0ms, homeEn().homeWait()},
      {ConnectionPhase::failed, true, false, 0ms, homeEn().homeRetryHint()},
      {ConnectionPhase::connected, true, true, 59s, homeEn().homeConnectedFor(homeEn().durationSeconds(59))},
      {ConnectionPhase::disconnected, false, false, 0ms, homeEn().homeAddToConnect()},
      // A subscription is listed (a refused one, or one without servers): adding one is not the way on.
      {ConnectionPhase::disconnected, true, false, 0ms, homeEn().sidebarNoServer()},
      {ConnectionPhase::disconnected, true, true, 0ms, homeEn().homeSwitchToConnect()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(homeSecondLine(homeEn(), c.phase, c.subscriptions, c.node, c.connectedFor), c.line) << c.line.toStdString();
  }
}

TEST(HomeStatusTest, DurationText) {
  EXPECT_EQ(homeDuration(homeEn(), 59s), homeEn().durationSeconds(59));
  // Part seconds are cut off, not rounded: 59999 ms stays at 59 s and does not become a minute.
  EXPECT_EQ(homeDuration(homeEn(), 59999ms), homeEn().durationSeconds(59));
  EXPECT_EQ(homeDuration(homeEn(), 61s), homeEn().durationMinutesSeconds(1, "01"));
  EXPECT_EQ(homeDuration(homeEn(), 3599s), homeEn().durationMinutesSeconds(59, "59"));
  EXPECT_EQ(homeDuration(homeEn(), 3661s), homeEn().durationHoursMinutes(1, 1));
  EXPECT_EQ(homeDuration(homeEn(), 0s), homeEn().durationSeconds(0));
  // A negative span, as a clock set back would give, counts as zero.
  EXPECT_EQ(homeDuration(homeEn(), -5s), homeEn().durationSeconds(0));
  // Pins the wording itself, which shows why the seconds are passed as padded text.
  EXPECT_EQ(homeEn().durationMinutesSeconds(1, "01"), "1 min 01 s");
}

TEST(HomeSwitchTest, TurningOnWithoutAServerAddsASubscription) {
  EXPECT_EQ(homeSwitchAction(true, false), HomeSwitchAction::addSubscription);
  EXPECT_EQ(homeSwitchAction(true, true), HomeSwitchAction::toggleConnection);
  // Turning off never leads to adding a subscription, even without a server.
  EXPECT_EQ(homeSwitchAction(false, false), HomeSwitchAction::toggleConnection);
  EXPECT_TRUE(homeSwitchOn(ConnectionPhase::connecting));
  EXPECT_TRUE(homeSwitchOn(ConnectionPhase::connected));
  EXPECT_FALSE(homeSwitchOn(ConnectionPhase::failed));
  EXPECT_FALSE(homeSwitchOn(ConnectionPhase::disconnected));
}

TEST(HomeModeCardTest, WidthRules) {
  // 100·s + 216·c + 14 with c = s clamped to 1..1.25.
  EXPECT_FALSE(homeControlStacked(330, 216, 1.0));
  EXPECT_TRUE(homeControlStacked(329.9, 216, 1.0));
  // At 1.3 the factor stops at 1.25, and 216 * 1.25 = 270, so the limit is 414; exactly 414 still
  // fits side by side.
  EXPECT_FALSE(homeControlStacked(130 + 270 + 14, 216, 1.3));
  EXPECT_TRUE(homeControlStacked(130 + 270 + 13.9, 216, 1.3));
  // A scale below 1 is raised to 1, so the box does not shrink under 216.
  EXPECT_DOUBLE_EQ(homeSegmentBoxWidth(216, 0.8), 216);
  EXPECT_FALSE(homeRulesLinkStacked(260, 1.0));
  EXPECT_TRUE(homeRulesLinkStacked(259, 1.0));
  // This limit has no cap: 260 * 1.3 = 338, so 337 stacks.
  EXPECT_TRUE(homeRulesLinkStacked(337, 1.3));
}

}  // namespace
}  // namespace vantor
