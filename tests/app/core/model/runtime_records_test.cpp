/*
 * Pins the small value types that describe a running connection: latency, traffic, network,
 * connection state and incidents. A latency cell is worked out from current results, remembered
 * results and the tests in progress, while the traffic series hands back a new, bounded series for
 * each sample. The other tests fix what counts as equal and how values read as text. Each test
 * builds its own values, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include "core/model/connection_incident.h"
#include "core/model/connection_snapshot.h"
#include "core/model/latency_snapshot.h"
#include "core/model/latency_view.h"
#include "core/model/network_snapshot.h"
#include "core/model/retest_one.h"
#include "core/model/traffic_series.h"

using namespace vantor;

TEST(LatencyView, CellOfPrefersRetestThenRoundThenMemory) {
  LatencyView view;
  // The tags say where they appear: "both" has a current and a remembered value and is being
  // retested, "rm" is remembered and being retested, "x" is only being retested. A latency of -1
  // is a stored failure and still counts as a current value.
  view.results = {{QStringLiteral("r"), 80}, {QStringLiteral("both"), 90}, {QStringLiteral("failed"), -1}};
  view.remembered = {{QStringLiteral("m"), 120}, {QStringLiteral("both"), 300}, {QStringLiteral("rm"), 60}};
  view.retesting = {QStringLiteral("x"), QStringLiteral("rm"), QStringLiteral("both")};

  struct Case {
    const char* tag;
    bool testingAll;
    LatencyCell expected;
  };
  // The expected cell holds value, testing and remembered, in that order. Memory is used only if
  // there is no current value, and a round over all nodes hides it: "m" shows 120 while idle and
  // nothing but the testing mark during a round. A retest of the single node keeps the old value
  // visible, as "rm" shows with 60.
  const Case cases[] = {
      {"x", false, {std::nullopt, true, false}},  // retesting, no value anywhere
      {"rm", false, {60, true, true}},            // retesting shows the remembered value
      {"both", false, {90, true, false}},         // retesting shows the current value first
      {"r", true, {80, false, false}},            // a current value beats a running round
      {"failed", false, {-1, false, false}},
      {"m", true, {std::nullopt, true, false}},   // a running round hides memory
      {"m", false, {120, false, true}},
      {"none", false, {std::nullopt, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // The one view is reused, so the flag must be set for each case or the previous row would leak
    // into this one.
    view.testingAll = c.testingAll;
    EXPECT_EQ(view.cellOf(QString::fromLatin1(c.tag)), c.expected);
  }
  EXPECT_EQ((LatencyCell{120, true, true}).toString(), QStringLiteral("LatencyCell(120, testing, remembered)"));
  EXPECT_EQ(LatencyCell{}.toString(), QStringLiteral("LatencyCell(-)"));
}

// A running round shows for everyone who asks, but a pending one shows only for the id that
// requested it.
TEST(LatencyRoundState, ShowsTestingWhileRunningOrForItsRequester) {
  const LatencyRoundState idle;
  EXPECT_FALSE(idle.showsTesting(QStringLiteral("S1")));
  EXPECT_TRUE((LatencyRoundState{.running = true}).showsTesting(QStringLiteral("S1")));
  const LatencyRoundState pending{.requestedBy = QStringLiteral("S1"), .pending = true};
  EXPECT_TRUE(pending.showsTesting(QStringLiteral("S1")));
  EXPECT_FALSE(pending.showsTesting(QStringLiteral("S2")));
}

TEST(TrafficSeries, KeepsTheLast31Samples) {
  TrafficSeries series{.since = timeFromEpochMs(1000)};
  // An empty series reports zero traffic, so callers need no separate check.
  EXPECT_EQ(series.latest(), (TrafficSample{0, 0}));
  // Fills the series exactly to its limit with samples (0, 0) to (30, 60). The result must be
  // assigned back because append leaves its object as it was.
  for (int i = 0; i < 31; ++i) series = series.append({i, 2 * i});
  ASSERT_EQ(series.samples.size(), 31);
  // The 32nd sample pushes out the oldest one, so the size stays at 31 and (1, 2) moves to the
  // front.
  const TrafficSeries next = series.append({100, 200});
  ASSERT_EQ(next.samples.size(), 31);
  EXPECT_EQ(next.samples.front(), (TrafficSample{1, 2}));  // the former second
  EXPECT_EQ(next.latest(), (TrafficSample{100, 200}));
  EXPECT_EQ(next.since, timeFromEpochMs(1000));
  EXPECT_EQ(series.samples.front(), (TrafficSample{0, 0}));  // the original is untouched
}

// Both parts must agree: a latency of -1 and one of certain codes, matched by exact case. FAILED
// is a genuine result, because the measurement ran, and a real latency such as 5 counts whatever
// the code says.
TEST(RetestOneReply, NoResultOnlyForMeasurementsThatDidNotHappen) {
  EXPECT_FALSE((RetestOneReply{-1, QStringLiteral("FAILED")}).noResult());
  EXPECT_TRUE((RetestOneReply{-1, QStringLiteral("NET_CHANGED")}).noResult());
  EXPECT_TRUE((RetestOneReply{-1, QStringLiteral("NO_CONFIG")}).noResult());
  EXPECT_FALSE((RetestOneReply{5, QStringLiteral("CANCELLED")}).noResult());
  EXPECT_FALSE((RetestOneReply{-1, QStringLiteral("cancelled")}).noResult());
  EXPECT_EQ((RetestOneReply{-1, QStringLiteral("FAILED")}).toString(), QStringLiteral("RetestOneReply(-1, FAILED)"));
  EXPECT_EQ((RetestOneReply{120, QString()}).toString(), QStringLiteral("RetestOneReply(120)"));
}

TEST(NetworkSnapshot, ComparesAllFourFields) {
  const NetworkSnapshot wifi{NetworkKind::wifi, false, false, QStringLiteral("wlan0")};
  NetworkSnapshot other = wifi;
  EXPECT_EQ(wifi, other);
  // Equal values must hash alike for QHash and QSet to find them. Unequal values may collide, so
  // no hash is compared after the change.
  EXPECT_EQ(qHash(wifi), qHash(other));
  other.interfaceName = QStringLiteral("wlan1");
  EXPECT_NE(wifi, other);
  const NetworkSnapshot unknown;
  EXPECT_EQ(unknown.kind, NetworkKind::other);
  EXPECT_EQ(enumText(NetworkKind::cellular), QStringLiteral("NetworkKind.cellular"));
}

// The failure is compared as a pointer, so two clones with equal fields make the snapshots differ,
// whereas the reconnect wait is compared by its contents.
TEST(ConnectionSnapshot, ComparesTheFailureByIdentity) {
  const FailurePtr failure = VantorFailure(FailureCode::kernelFatal, QString()).clone();
  ConnectionSnapshot a{.phase = ConnectionLayerPhase::off, .failure = failure};
  ConnectionSnapshot b = a;
  EXPECT_EQ(a, b);
  b.failure = VantorFailure(FailureCode::kernelFatal, QString()).clone();  // equal fields, new value
  EXPECT_NE(a, b);
  // Restores the shared failure first, so that the reconnect wait is the only difference left to
  // detect.
  b.failure = failure;
  b.reconnectWait = ReconnectWait{1, timeFromEpochMs(5000)};
  EXPECT_NE(a, b);
  a.reconnectWait = ReconnectWait{1, timeFromEpochMs(5000)};
  EXPECT_EQ(a, b);
}

// The text names the alternative that is held. A drop hint is written as its bare name, while
// enumText puts the enum's name in front.
TEST(ConnectionIncident, TextForms) {
  EXPECT_EQ(toString(ConnectionIncident(TunnelCameUpIncident{})), QStringLiteral("TunnelCameUpIncident()"));
  EXPECT_EQ(toString(ConnectionIncident(TunnelDroppedIncident{DropKindHint::helperExited})),
            QStringLiteral("TunnelDroppedIncident(helperExited)"));
  EXPECT_EQ(toString(ConnectionIncident(ReconnectPausedIncident{})), QStringLiteral("ReconnectPausedIncident()"));
  EXPECT_EQ(toString(ConnectionIncident(UserStoppedIncident{})), QStringLiteral("UserStoppedIncident()"));
  EXPECT_EQ(enumText(ConnectionLayerPhase::disconnecting), QStringLiteral("ConnectionLayerPhase.disconnecting"));
}
