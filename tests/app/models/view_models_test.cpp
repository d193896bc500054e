/*
 * Checks the value types and the Subscription object that the interface reads. Site rules are
 * compared as JSON text, traffic snapshots by their points and durations, and the enum mappings
 * pair by pair between interface and core types. The subscription test edits a copy of the fields,
 * hands it to update and counts the two signals that result. Each test builds its own objects, so
 * none depends on another.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/interface_enums.h"
#include "models/site_rule.h"
#include "models/subscription.h"
#include "models/traffic_snapshot.h"
#include "support/qt_printers.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

TEST(SiteRuleJson, KeysInOrderAndTypeOnlyBesideDomainSuffix) {
  const ui::SiteRule suffix{QStringLiteral("r1"), QStringLiteral("example.com"), RuleAction::direct,
                            UserRuleType::domainSuffix};
  // Comparing the dumped text fixes the key order as well. The order id, domain, action is not
  // alphabetical, so a JSON type that sorts its keys would fail. The type is left out for
  // domainSuffix and written for processName, whose program name is still stored under domain.
  EXPECT_EQ(suffix.toJson().dump(), R"({"id":"r1","domain":"example.com","action":"direct"})");

  const ui::SiteRule program{QStringLiteral("r2"), QStringLiteral("chrome.exe"), RuleAction::reject,
                             UserRuleType::processName};
  EXPECT_EQ(program.toJson().dump(), R"({"id":"r2","domain":"chrome.exe","action":"reject","type":"processName"})");
}

TEST(TrafficSnapshot, AlwaysThirtyOnePointsPaddedInFront) {
  const TimePoint since = timeFromEpochMs(1'000'000);
  EXPECT_EQ(ui::TrafficSnapshot::idle().points.size(), 31);
  EXPECT_EQ(ui::TrafficSnapshot::of(TrafficSeries{{}, since}, since, since).points,
            QList<ui::TrafficPoint>(31));

  // Three samples fill the end of the 31 points: 28 empty ones come first, at indexes 0 to 27, and
  // the samples land at 28 to 30. The two numbers also change places, since a sample is upload
  // then download and a point is download then upload: {1, 10} becomes {10, 1}.
  TrafficSeries series{{{1, 10}, {2, 20}, {3, 30}}, since};
  const auto snap = ui::TrafficSnapshot::of(series, since, since + 90s);
  ASSERT_EQ(snap.points.size(), 31);
  EXPECT_EQ(snap.points[27], ui::TrafficPoint{});
  EXPECT_EQ(snap.points[28], (ui::TrafficPoint{10, 1}));
  EXPECT_EQ(snap.points[30], (ui::TrafficPoint{30, 3}));
  EXPECT_EQ(snap.latestDownload, 30);
  EXPECT_EQ(snap.latestUpload, 3);
  EXPECT_EQ(snap.connectedFor, 90s);
}

TEST(TrafficSnapshot, NoDurationWithoutOrBeforeTheStart) {
  const TimePoint t = timeFromEpochMs(1'000'000);
  EXPECT_EQ(ui::TrafficSnapshot::of(TrafficSeries{}, std::nullopt, t).connectedFor, 0ms);
  // A start 5 seconds in the future, as after a clock change, gives zero and not a negative
  // duration.
  EXPECT_EQ(ui::TrafficSnapshot::of(TrafficSeries{}, t + 5s, t).connectedFor, 0ms);
}

TEST(InterfaceEnums, TextFormsAndCoreMapping) {
  EXPECT_EQ(enumText(ProxyMode::smart), QStringLiteral("ProxyMode.smart"));
  EXPECT_EQ(enumText(VantorPage::subscriptions), QStringLiteral("VantorPage.subscriptions"));
  EXPECT_EQ(enumText(ConnectionPhase::failed), QStringLiteral("ConnectionPhase.failed"));
  EXPECT_EQ(enumText(RuleAction::reject), QStringLiteral("RuleAction.reject"));

  // This pair differs in name: smart in the interface is rule in the core. It is checked in both
  // directions, because the two functions are separate and could drift apart.
  EXPECT_EQ(proxyModeOf(RoutingMode::rule), ProxyMode::smart);
  EXPECT_EQ(routingModeOf(ProxyMode::smart), RoutingMode::rule);
  EXPECT_EQ(routingModeOf(ProxyMode::global), RoutingMode::global);
  EXPECT_EQ(tunnelMethodOf(ConnectionMethod::tun), TunnelMethod::tun);
  EXPECT_EQ(connectionMethodOf(TunnelMethod::quick), ConnectionMethod::quick);
  EXPECT_EQ(userRuleSourceOf(RuleSource::custom), UserRuleSource::custom);
  EXPECT_EQ(connectionPhaseOf(DisplayPhase::connecting), ConnectionPhase::connecting);
  EXPECT_EQ(userRuleActionOf(RuleAction::direct), UserRuleAction::direct);
  EXPECT_EQ(appearanceOf(ThemeMode::dark), Appearance::dark);
}

TEST(SubscriptionModel, TheTestingFlagNotifiesOnItsOwn) {
  struct Case {
    const char* name;
    bool testing;
    QString title;
    bool updated;
    int changed;
    int testingChanged;
  };
  // The testing flag has a signal of its own, so switching it alone sends no changed, and a new
  // name alone sends no testingChanged. update returns true if either differs and false when the
  // fields are equal, in which case nothing is sent.
  const Case cases[] = {
      {"nothing", false, QStringLiteral("Plan"), false, 0, 0},
      {"testing only", true, QStringLiteral("Plan"), true, 0, 1},
      {"name only", false, QStringLiteral("Plan 2"), true, 1, 0},
      {"both", true, QStringLiteral("Plan 2"), true, 1, 1},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps the starting point the same: the name Plan and no test
    // running.
    ui::Subscription sub(QStringLiteral("s1"), QStringLiteral("Plan"), QStringLiteral("https://example.com/s"));
    QSignalSpy changed(&sub, &ui::Subscription::changed);
    QSignalSpy testingChanged(&sub, &ui::Subscription::testingChanged);
    ui::Subscription::Fields fields = sub.fields();
    fields.testing = c.testing;
    fields.name = c.title;
    EXPECT_EQ(sub.update(fields), c.updated) << c.name;
    EXPECT_EQ(changed.count(), c.changed) << c.name;
    EXPECT_EQ(testingChanged.count(), c.testingChanged) << c.name;
    // The stored fields must match in the silent case too, and a change to testing alone must be
    // stored although changed is not sent.
    EXPECT_EQ(sub.fields(), fields) << c.name;
  }
}

}  // namespace
}  // namespace vantor
