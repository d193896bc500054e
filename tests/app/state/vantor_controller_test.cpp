/*
 * Tests VantorController, the object that the interface binds to, between a fake engine and a fake
 * update center. Engine states are published and must show up in the controller's properties with
 * just the matching change signals; commands go the other way and are read from the fakes'
 * records. Latency cells, traffic and updates have holders of their own, which signal without the
 * controller. Engine states arrive within publishState, while engine events and update states need
 * the event loop drained first. Object lifetime, error texts and the list models are covered too.
 */
#include <QAbstractItemModelTester>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "core/model/vantor_failure.h"
#include "models/row_list_model.h"
#include "models/subscription.h"
#include "models/vantor_validation_exception.h"
#include "state/latency_cell_holder.h"
#include "state/traffic_holder.h"
#include "state/update_state_holder.h"
#include "state/vantor_controller.h"
#include "app/state/listed_subscription.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::FakeUpdateCenter;
using test::FakeVantorEngine;

// The other fields keep the engine's defaults.
EngineState stateWith(QList<SubscriptionView> subscriptions) {
  EngineState s;
  s.subscriptions = std::move(subscriptions);
  return s;
}

// Gives the text of a validation problem. The marker stands for a call that went through, and
// exceptions of other types are left to the test.
QString problemOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const VantorValidationException& e) {
    return e.message();
  }
  return QStringLiteral("<no problem>");
}

// Counts every signal the controller declares, by name.
class SignalLog {
 public:
  explicit SignalLog(const QObject* object) {
    const QMetaObject* meta = object->metaObject();
    // Starting at methodOffset leaves out what the base classes declare, such as QObject's own
    // signals.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      if (method.methodType() != QMetaMethod::Signal) continue;
      // QSignalSpy expects the string that the SIGNAL macro would make, which is the signature
      // with a code digit in front.
      const QByteArray signature = QByteArray::number(QSIGNAL_CODE) + method.methodSignature();
      // The key is the bare name, so the expected lists need no argument types.
      m_spies.emplace(QString::fromLatin1(method.name()), std::make_unique<QSignalSpy>(object, signature.constData()));
    }
  }

  // The names of the signals that fired, each with its count when not once.
  QStringList fired() const {
    QStringList out;
    for (const auto& [name, spy] : m_spies) {
      // Silent signals are left out; one that fired three times reads like "pageChanged x3".
      if (spy->count() == 1) out.append(name);
      if (spy->count() > 1) out.append(name + QStringLiteral(" x") + QString::number(spy->count()));
    }
    // Expected lists must be in this same alphabetical order to compare equal.
    out.sort();
    return out;
  }
  // Forgets the counts but keeps the connections, so one log can serve several steps.
  void clear() {
    for (auto& [name, spy] : m_spies) spy->clear();
  }

 private:
  std::map<QString, std::unique_ptr<QSignalSpy>> m_spies;
};

// Builds a controller over the fakes. The order of the members matters: the controller uses the
// clock, engine and center, so it is created after them and destroyed before them.
class VantorControllerTest : public testing::Test {
 protected:
  test::FakeClock clock;
  FakeVantorEngine engine{&clock};
  FakeUpdateCenter updates;
  std::unique_ptr<VantorController> controller = make(&updates);

  // Tests that need another center or a fallback notice build their own controller here. A null
  // center means that updates are off.
  std::unique_ptr<VantorController> make(UpdateControl* center, std::optional<QString> fallback = std::nullopt) {
    return std::make_unique<VantorController>(engine, center, clock, std::move(fallback));
  }
};

// Nothing has been published yet, so these are the values that the interface shows at the very
// start.
TEST_F(VantorControllerTest, StartsFromTheInitialValues) {
  const VantorController& c = *controller;
  EXPECT_EQ(c.page(), VantorPage::home);
  EXPECT_EQ(c.themeMode(), ThemeMode::system);
  EXPECT_EQ(c.language(), AppLanguage::system);
  EXPECT_EQ(c.proxyMode(), ProxyMode::smart);
  EXPECT_EQ(c.ruleSource(), RuleSource::system);
  EXPECT_EQ(c.connectionMethod(), ConnectionMethod::quick);
  EXPECT_EQ(c.phase(), ConnectionPhase::disconnected);
  EXPECT_EQ(c.failureText(), std::nullopt);
  EXPECT_TRUE(c.automaticSelection());
  EXPECT_FALSE(c.connectOnLaunch());
  EXPECT_FALSE(c.launchAtLogin());
  EXPECT_TRUE(c.keepRunningOnClose());
  EXPECT_FALSE(c.notificationsEnabled());
  EXPECT_FALSE(c.notificationsDenied());
  EXPECT_EQ(c.selectedTag(), std::nullopt);
  EXPECT_TRUE(c.subscriptions().isEmpty());
  EXPECT_TRUE(c.rules().isEmpty());
  EXPECT_TRUE(c.expanded().isEmpty());
  EXPECT_EQ(c.traffic()->value(), ui::TrafficSnapshot::idle());
  EXPECT_EQ(c.update()->value(), UpdateState{});
}

TEST_F(VantorControllerTest, MirrorsEveryPreferenceAndStateField) {
  EngineState s = stateWith({test::listedSubscription("a", {"a1"})});
  // Each value set in this test differs from the initial one, so a field that is not mirrored
  // can't pass by accident.
  s.prefs = s.prefs.copyWith({.appearance = Appearance::dark,
                              .routingMode = RoutingMode::global,
                              .ruleSource = UserRuleSource::custom,
                              .autoConnect = true,
                              .launchAtLogin = true,
                              .keepRunningOnClose = false,
                              .tunnelMethod = TunnelMethod::tun,
                              .language = AppLanguage::japanese,
                              .notificationsEnabled = true});
  s.notificationsBlockedBySystem = true;
  s.automaticSelection = false;
  s.phase = DisplayPhase::failed;
  s.failureText = QStringLiteral("连不上");
  s.selectedTag = QStringLiteral("a1");
  s.rules = {UserRule{QStringLiteral("r1"), QStringLiteral("example.com"), UserRuleAction::reject,
                      UserRuleType::domain}};
  // The properties are read directly after this call, with no turn of the event loop between.
  engine.publishState(s);

  const VantorController& c = *controller;
  EXPECT_EQ(c.themeMode(), ThemeMode::dark);
  EXPECT_EQ(c.language(), AppLanguage::japanese);
  EXPECT_EQ(c.proxyMode(), ProxyMode::global);
  EXPECT_EQ(c.ruleSource(), RuleSource::custom);
  EXPECT_EQ(c.connectionMethod(), ConnectionMethod::tun);
  EXPECT_EQ(c.phase(), ConnectionPhase::failed);
  EXPECT_EQ(c.failureText(), QStringLiteral("连不上"));
  EXPECT_FALSE(c.automaticSelection());
  EXPECT_TRUE(c.connectOnLaunch());
  EXPECT_TRUE(c.launchAtLogin());
  EXPECT_FALSE(c.keepRunningOnClose());
  EXPECT_TRUE(c.notificationsEnabled());
  EXPECT_TRUE(c.notificationsDenied());
  EXPECT_EQ(c.selectedTag(), QStringLiteral("a1"));
  // The state carries only a tag. The node and its subscription are looked up among the listed
  // ones.
  EXPECT_EQ(c.currentNode()->name, QStringLiteral("node a1"));
  EXPECT_EQ(c.currentSubscription(), c.subscriptions().front());
  ASSERT_EQ(c.rules().size(), 1);
  EXPECT_EQ(c.rules().front(), (ui::SiteRule{QStringLiteral("r1"), QStringLiteral("example.com"), RuleAction::reject,
                                             UserRuleType::domain}));

  // Back to the other side of every mapping: rule routing reads smart.
  engine.publishState(EngineState{});
  EXPECT_EQ(c.proxyMode(), ProxyMode::smart);
  EXPECT_EQ(c.connectionMethod(), ConnectionMethod::quick);
  EXPECT_EQ(c.ruleSource(), RuleSource::system);
  // With neither subscriptions nor a selected tag there is nothing to find, and the result is
  // null.
  EXPECT_EQ(c.currentSubscription(), nullptr);
}

TEST_F(VantorControllerTest, EachChangeSignalsOnlyWhatItChanged) {
  EngineState base = stateWith({test::listedSubscription("a", {"a1"}), test::listedSubscription("b", {"b1", "b2"})});
  base.selectedTag = QStringLiteral("b1");
  struct Case {
    const char* name;
    // Edits a copy of the base state. The last few cases change a field of the engine itself
    // instead, which the controller must notice at the next state.
    std::function<void(EngineState&)> change;
    // Without stateApplied, which comes with each state and is added in the loop.
    QStringList fired;
  };
  // Derived properties count as well. Choosing a node in another group changes tag, node and
  // subscription, while one in the same group leaves the subscription alone. If the current node
  // vanishes, the tag stays as it was and only node and subscription change.
  const std::vector<Case> cases = {
      {"appearance", [](EngineState& s) { s.prefs = s.prefs.copyWith({.appearance = Appearance::dark}); },
       {"themeModeChanged"}},
      {"language", [](EngineState& s) { s.prefs = s.prefs.copyWith({.language = AppLanguage::japanese}); },
       {"languageChanged"}},
      {"routing", [](EngineState& s) { s.prefs = s.prefs.withRoutingMode(RoutingMode::global); }, {"proxyModeChanged"}},
      {"rule source", [](EngineState& s) { s.prefs = s.prefs.copyWith({.ruleSource = UserRuleSource::custom}); },
       {"ruleSourceChanged"}},
      {"method", [](EngineState& s) { s.prefs = s.prefs.copyWith({.tunnelMethod = TunnelMethod::tun}); },
       {"connectionMethodChanged"}},
      {"auto connect", [](EngineState& s) { s.prefs = s.prefs.copyWith({.autoConnect = true}); },
       {"connectOnLaunchChanged"}},
      {"login", [](EngineState& s) { s.prefs = s.prefs.copyWith({.launchAtLogin = true}); }, {"launchAtLoginChanged"}},
      {"close", [](EngineState& s) { s.prefs = s.prefs.copyWith({.keepRunningOnClose = false}); },
       {"keepRunningOnCloseChanged"}},
      {"notifications", [](EngineState& s) { s.prefs = s.prefs.copyWith({.notificationsEnabled = true}); },
       {"notificationsEnabledChanged"}},
      {"denied", [](EngineState& s) { s.notificationsBlockedBySystem = true; }, {"notificationsDeniedChanged"}},
      {"automatic", [](EngineState& s) { s.automaticSelection = false; }, {"automaticSelectionChanged"}},
      {"connecting", [](EngineState& s) { s.phase = DisplayPhase::connecting; }, {"phaseChanged"}},
      {"failed",
       [](EngineState& s) {
         s.phase = DisplayPhase::failed;
         // The text belongs to the failed phase, so both properties change in one state and each
         // signals once.
         s.failureText = QStringLiteral("连不上");
       },
       {"failureTextChanged", "phaseChanged"}},
      {"node in another group", [](EngineState& s) { s.selectedTag = QStringLiteral("a1"); },
       {"currentNodeChanged", "currentSubscriptionChanged", "selectedTagChanged"}},
      {"node in the same group", [](EngineState& s) { s.selectedTag = QStringLiteral("b2"); },
       {"currentNodeChanged", "selectedTagChanged"}},
      {"current node renamed", [](EngineState& s) { s.subscriptions[1].nodes[0].name = QStringLiteral("renamed"); },
       {"currentNodeChanged"}},
      {"current node gone", [](EngineState& s) { s.subscriptions[1].nodes.removeFirst(); },
       {"currentNodeChanged", "currentSubscriptionChanged"}},
      // Each view model signals its own fields.
      {"other node renamed", [](EngineState& s) { s.subscriptions[0].nodes[0].name = QStringLiteral("renamed"); }, {}},
      {"group renamed", [](EngineState& s) { s.subscriptions[1].displayName = QStringLiteral("renamed"); }, {}},
      {"groups reordered", [](EngineState& s) { s.subscriptions.swapItemsAt(0, 1); }, {"subscriptionsChanged"}},
      {"group added", [](EngineState& s) { s.subscriptions.append(test::listedSubscription("c", {})); }, {"subscriptionsChanged"}},
      {"rule added",
       [](EngineState& s) {
         s.rules = {UserRule{QStringLiteral("r1"), QStringLiteral("example.com"), UserRuleAction::proxy,
                             UserRuleType::domain}};
       },
       {"rulesChanged"}},
      {"kernel read", [this](EngineState&) { engine.info.kernelVersion = QStringLiteral("1.2.3"); },
       {"kernelVersionChanged"}},
      {"proxy port", [this](EngineState&) { engine.proxyPort = 7890; }, {"localProxyPortChanged"}},
      {"retest", [this](EngineState&) { engine.canRetest = !engine.canRetest; }, {"retestSupportedChanged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These three engine fields are kept aside and put back at the end, since a case may alter
    // them and the next one must start from the same point.
    const AppInfo info = engine.info;
    const std::optional<int> port = engine.proxyPort;
    const bool retest = engine.canRetest;
    // Returns the controller to the base before the log exists, so the signals of going back are
    // not counted.
    engine.publishState(base);
    EngineState next = base;
    c.change(next);
    SignalLog log(controller.get());
    engine.publishState(next);
    QStringList expected = c.fired;
    expected.append(QStringLiteral("stateApplied"));
    // Adding stateApplied at the end may break the alphabetical order that fired returns.
    expected.sort();
    EXPECT_EQ(log.fired(), expected);

    // The same state again changes nothing.
    log.clear();
    // Nothing differs this time, so comparing old and new must keep the property signals silent.
    engine.publishState(next);
    EXPECT_EQ(log.fired(), QStringList{"stateApplied"});
    engine.info = info;
    engine.proxyPort = port;
    engine.canRetest = retest;
  }
}

TEST_F(VantorControllerTest, UpdateSupportFollowsTheCentersTarget) {
  updates.updateTarget.platformKeys.clear();
  // The fixture's controller was built while the center still had a target, so it is replaced by
  // one that starts without.
  controller = make(&updates);
  EXPECT_FALSE(controller->updateSupported());
  QSignalSpy supported(controller.get(), &VantorController::updateSupportedChanged);

  // The center learns its target while it starts, and publishes a state then.
  updates.updateTarget.platformKeys = {QStringLiteral("windows-x64")};
  UpdateState checked;
  // Makes the state differ from the default one; the update holder does not signal for an equal
  // state, and the target would then not be read again.
  checked.manualResult = ManualCheckResult::upToDate;
  updates.publish(checked);
  test::drainPostedWork();
  EXPECT_TRUE(controller->updateSupported());
  EXPECT_EQ(supported.count(), 1);
  // The state changes once more but the target does not, so the count stays at one.
  updates.publish(UpdateState{});
  test::drainPostedWork();
  EXPECT_EQ(supported.count(), 1);
}

TEST_F(VantorControllerTest, CommandsReachTheEngineMapped) {
  controller->setMode(ProxyMode::smart);
  controller->setMode(ProxyMode::global);
  controller->setRuleSource(RuleSource::custom);
  controller->setThemeMode(ThemeMode::light);
  controller->setConnectionMethod(ConnectionMethod::tun);
  // No id is given, which is how a new rule is entered.
  controller->upsertRule(RuleAction::direct, QStringLiteral("example.com"), std::nullopt, UserRuleType::domainSuffix);
  // The interface's smart mode is the engine's rule routing; global keeps its name.
  EXPECT_EQ(engine.routingModes, (QList<RoutingMode>{RoutingMode::rule, RoutingMode::global}));
  EXPECT_EQ(engine.ruleSources, QList<UserRuleSource>{UserRuleSource::custom});
  EXPECT_EQ(engine.appearances, QList<Appearance>{Appearance::light});
  EXPECT_EQ(engine.script.setTunnelMethod.args(), QList<TunnelMethod>{TunnelMethod::tun});
  ASSERT_EQ(engine.upserted.size(), 1);
  EXPECT_EQ(std::get<0>(engine.upserted.front()), UserRuleAction::direct);
}

TEST_F(VantorControllerTest, ACommandThatPublishesReturnsWithTheStateMirrored) {
  // The fake runs this inside the command, so the new state is published while setMode is still on
  // the stack.
  engine.onCommand = [this] {
    EngineState s;
    // Relies on the fake having recorded the mode before it calls back.
    s.prefs = s.prefs.withRoutingMode(engine.routingModes.back());
    engine.publishState(s);
  };
  SignalLog log(controller.get());
  controller->setMode(ProxyMode::global);
  // Read with no drain in between: a caller sees the result of its own command as soon as it
  // returns.
  EXPECT_EQ(controller->proxyMode(), ProxyMode::global);
  EXPECT_EQ(log.fired(), (QStringList{"proxyModeChanged", "stateApplied"}));
}

TEST_F(VantorControllerTest, PageAndGroupChangesSignalTheirOwnProperty) {
  SignalLog log(controller.get());
  // Every request is announced, the page already shown included.
  controller->setPage(VantorPage::home);
  EXPECT_EQ(log.fired(), QStringList{"pageChanged"});
  controller->setPage(VantorPage::settings);
  controller->setPage(VantorPage::settings);
  EXPECT_EQ(controller->page(), VantorPage::settings);
  // The log was not cleared, so this is the first request plus the two for settings.
  EXPECT_EQ(log.fired(), QStringList{"pageChanged x3"});

  // Lists the two groups first, because a state drops expanded groups that it does not contain.
  engine.publishState(stateWith({test::listedSubscription("a", {}), test::listedSubscription("b", {})}));
  log.clear();
  controller->toggleGroup(QStringLiteral("a"));
  EXPECT_EQ(controller->expanded(), QSet<QString>{QStringLiteral("a")});
  controller->toggleGroup(QStringLiteral("b"));
  // The second toggle of the same group closes it again, which leaves just b open.
  controller->toggleGroup(QStringLiteral("a"));
  EXPECT_EQ(controller->expanded(), QSet<QString>{QStringLiteral("b")});
  EXPECT_EQ(log.fired(), QStringList{"expandedGroupsChanged x3"});
  // The same set read as the property expandedGroups, which gives a list of strings.
  EXPECT_EQ(controller->property("expandedGroups").toStringList(), QStringList{"b"});

  // Removing forgets the expanded group without a word; the engine's next state
  // carries the change, with nothing left to prune.
  log.clear();
  controller->removeSubscription(QStringLiteral("b"));
  EXPECT_TRUE(controller->expanded().isEmpty());
  EXPECT_EQ(log.fired(), QStringList{});
  EXPECT_EQ(engine.removed, QStringList{QStringLiteral("b")});
  engine.publishState(stateWith({test::listedSubscription("a", {})}));
  // expandedGroupsChanged is missing here because the group was already forgotten by the command.
  EXPECT_EQ(log.fired(), (QStringList{"stateApplied", "subscriptionsChanged"}));
}

TEST_F(VantorControllerTest, LatencyTrafficAndUpdateChangesLeaveTheControllerQuiet) {
  EngineState connected = stateWith({test::listedSubscription("a", {"a1"})});
  connected.phase = DisplayPhase::connected;
  // Traffic is ignored unless the state is connected, so the test has to go live before it
  // publishes a series.
  connected.connectedSince = timeFromEpochMs(clock.wallMs());
  engine.publishState(connected);
  // Asked for before the log is attached, along with the state above, so that the preparation is
  // not counted.
  LatencyCellHolder* cell = controller->latencyCell(QStringLiteral("a1"));

  SignalLog log(controller.get());
  QSignalSpy cellChanged(cell, &LatencyCellHolder::changed);
  QSignalSpy trafficChanged(controller->traffic(), &TrafficHolder::changed);
  QSignalSpy updateChanged(controller->update(), &UpdateStateHolder::changed);

  LatencyView view;
  view.results.insert(QStringLiteral("a1"), 120);
  engine.publishLatency(view);
  // A sample holds upload first and download second, so {1, 2} gives a latest download of 2.
  engine.publishTraffic(TrafficSeries{{{1, 2}}, connected.connectedSince});
  UpdateState checking;
  checking.checking = true;
  updates.publish(checking);
  test::drainPostedWork();

  EXPECT_EQ(cell->value().ms, 120);
  EXPECT_EQ(controller->traffic()->value().latestDownload, 2);
  EXPECT_TRUE(controller->update()->value().checking);
  EXPECT_EQ(cellChanged.count(), 1);
  EXPECT_EQ(trafficChanged.count(), 1);
  EXPECT_EQ(updateChanged.count(), 1);
  // Each holder signalled once and the controller not at all, so bindings to its properties are
  // not evaluated again for these frequent changes.
  EXPECT_EQ(log.fired(), QStringList{});
}

TEST_F(VantorControllerTest, ALatencyHolderStartsFromTheCurrentViewAndSignalsOnlyRealChanges) {
  engine.publishState(stateWith({test::listedSubscription("a", {"a1", "a2"})}));
  LatencyView view;
  // A remembered value comes from before the current results. It fills a cell that has no result
  // of its own.
  view.remembered.insert(QStringLiteral("a1"), 80);
  engine.publishLatency(view);

  LatencyCellHolder* cell = controller->latencyCell(QStringLiteral("a1"));
  // The fields are the value, whether a test is running, and whether the value is a remembered
  // one. The view was published before the cell was asked for, so the cell has to read it when it
  // is made.
  EXPECT_EQ(cell->value(), (LatencyCell{80, false, true}));
  // Asking again for the same tag gives the same object, so several items can bind to one cell.
  EXPECT_EQ(controller->latencyCell(QStringLiteral("a1")), cell);

  QSignalSpy cellChanged(cell, &LatencyCellHolder::changed);
  view.results.insert(QStringLiteral("a2"), 50);  // another node's cell only
  engine.publishLatency(view);
  EXPECT_EQ(cellChanged.count(), 0);
  // The retest is for this tag, so the cell changes even though no result has arrived.
  view.retesting.insert(QStringLiteral("a1"));
  engine.publishLatency(view);
  EXPECT_EQ(cellChanged.count(), 1);
  EXPECT_TRUE(cell->testing());
}

TEST_F(VantorControllerTest, ClearingAThousandResultsUpdatesTheFewCellsThatHeldOne) {
  engine.publishState(stateWith({test::listedSubscription("a", {"a1", "a2"})}));
  LatencyView view;
  // These thousand tags have no cell. They are there to make the view large while two cells are in
  // use.
  for (int i = 0; i < 1000; ++i) view.results.insert(QStringLiteral("n%1").arg(i), i);
  // One cell takes its value from the results and the other from the remembered values, so
  // clearing the results should reach only the first.
  view.results.insert(QStringLiteral("a1"), 70);
  view.remembered.insert(QStringLiteral("a2"), 90);
  engine.publishLatency(view);
  LatencyCellHolder* held = controller->latencyCell(QStringLiteral("a1"));
  LatencyCellHolder* other = controller->latencyCell(QStringLiteral("a2"));
  QSignalSpy heldChanged(held, &LatencyCellHolder::changed);
  QSignalSpy otherChanged(other, &LatencyCellHolder::changed);

  view.results.clear();  // as a removal clears the round's results
  engine.publishLatency(view);
  // There is no remembered value to fall back on for a1, so its cell ends up empty.
  EXPECT_EQ(held->value(), LatencyCell{});
  EXPECT_EQ(heldChanged.count(), 1);
  // The remembered value was showing before and still is, so this cell has nothing to signal.
  EXPECT_EQ(other->value(), (LatencyCell{90, false, true}));
  EXPECT_EQ(otherChanged.count(), 0);
}

TEST_F(VantorControllerTest, ResultsLandingByTheThousandReachTheShownCellsAndOnlyChangedOnesSignal) {
  engine.publishState(stateWith({test::listedSubscription("a", {"a1", "a2", "a3"})}));
  LatencyView view;
  // While a round runs, a cell without a result counts as testing, so all three cells start out
  // that way.
  view.testingAll = true;
  view.remembered.insert(QStringLiteral("a3"), 80);
  engine.publishLatency(view);
  LatencyCellHolder* first = controller->latencyCell(QStringLiteral("a1"));
  LatencyCellHolder* second = controller->latencyCell(QStringLiteral("a2"));
  LatencyCellHolder* third = controller->latencyCell(QStringLiteral("a3"));
  QSignalSpy firstChanged(first, &LatencyCellHolder::changed);
  QSignalSpy secondChanged(second, &LatencyCellHolder::changed);
  QSignalSpy thirdChanged(third, &LatencyCellHolder::changed);

  // Far more results than cells: a value, a retest, and a cell that stays as it was.
  for (int i = 0; i < 5000; ++i) view.results.insert(QStringLiteral("other-%1").arg(i), 100 + i);
  view.results.insert(QStringLiteral("a1"), 120);
  // This tag was testing already because of the round. The retest is a second reason for the same
  // display.
  view.retesting.insert(QStringLiteral("a2"));
  engine.publishLatency(view);
  EXPECT_EQ(first->value(), (LatencyCell{120, false, false}));
  EXPECT_EQ(second->value(), (LatencyCell{std::nullopt, true, false}));
  EXPECT_EQ(third->value(), (LatencyCell{std::nullopt, true, false}));  // no remembered value during a round
  EXPECT_EQ(firstChanged.count(), 1);
  EXPECT_EQ(secondChanged.count(), 0);  // it was testing already
  EXPECT_EQ(thirdChanged.count(), 0);

  // And leave again, with the round.
  LatencyView ended;
  // The new view has no round, no retests and no remembered values. A result of 0 must be kept as
  // a value and not be taken for a missing one.
  ended.results.insert(QStringLiteral("a2"), 0);
  engine.publishLatency(ended);
  EXPECT_EQ(first->value(), LatencyCell{});
  EXPECT_EQ(second->value(), (LatencyCell{0, false, false}));
  EXPECT_EQ(third->value(), LatencyCell{});
  // The first cell has signalled twice by now, once when its result came and once when it went.
  // The others signal for the first time, because they stop testing.
  EXPECT_EQ(firstChanged.count(), 2);
  EXPECT_EQ(secondChanged.count(), 1);
  EXPECT_EQ(thirdChanged.count(), 1);
}

TEST_F(VantorControllerTest, UpdateFrequenciesOutsideTheChoicesAreIgnored) {
  // 8 hours is not among the choices, so the engine must not hear of it; the 12 after it shows
  // that the path works.
  controller->setUpdateFrequency(QStringLiteral("a"), 8);
  controller->setUpdateFrequency(QStringLiteral("a"), 12);
  EXPECT_EQ(engine.frequencies, (QList<std::pair<QString, int>>{{QStringLiteral("a"), 12}}));
}

TEST_F(VantorControllerTest, PageEventsOpenTheNamedPageOrHome) {
  struct Case {
    const char* name;
    VantorPage page;
  };
  // The unknown name comes right after settings. If it were merely ignored, the page would still
  // be settings and not home.
  for (const Case& c : {Case{"subscriptions", VantorPage::subscriptions}, Case{"home", VantorPage::home},
                        Case{"settings", VantorPage::settings}, Case{"foo", VantorPage::home}}) {
    engine.publishEvent(OpenPageEvent{QString::fromUtf8(c.name)});
    test::drainPostedWork();
    EXPECT_EQ(controller->page(), c.page) << c.name;
  }
}

// Each event is signalled as it comes, and the latest one is also kept for a listener that was not
// there yet.
TEST_F(VantorControllerTest, OneShotEventsAreStreamedAndTheLastOneIsPending) {
  QSignalSpy imports(controller.get(), &VantorController::importRequested);
  QSignalSpy errors(controller.get(), &VantorController::linkError);
  QSignalSpy switches(controller.get(), &VantorController::methodSwitchFailed);
  engine.publishEvent(ImportRequestEvent{QStringLiteral("https://one.example/s")});
  engine.publishEvent(ImportRequestEvent{QStringLiteral("https://two.example/s")});
  engine.publishEvent(ImportErrorEvent{QStringLiteral("链接无效")});
  engine.publishEvent(TunnelMethodNotSwitchedEvent{});
  test::drainPostedWork();

  // Both requests are signalled, but one slot holds the pending one, so the second link replaces
  // the first.
  ASSERT_EQ(imports.count(), 2);
  EXPECT_EQ(imports.at(0).at(0).toString(), QStringLiteral("https://one.example/s"));
  EXPECT_EQ(controller->takePendingImport(), QVariant(QStringLiteral("https://two.example/s")));
  // Taking empties the slot, so the same request can't be handled twice.
  EXPECT_FALSE(controller->takePendingImport().isValid());
  EXPECT_EQ(errors.count(), 1);
  EXPECT_EQ(controller->takePendingLinkError(), QVariant(QStringLiteral("链接无效")));
  EXPECT_FALSE(controller->takePendingLinkError().isValid());
  EXPECT_EQ(switches.count(), 1);
  EXPECT_TRUE(controller->takePendingMethodSwitchFailure());
  // A failed switch carries no text. The pending mark is a plain flag, and it too is cleared by
  // taking it.
  EXPECT_FALSE(controller->takePendingMethodSwitchFailure());
}

TEST_F(VantorControllerTest, AVanishedSubscriptionTakesItsViewModelGroupAndCells) {
  // The tag x is in both subscriptions and must outlive b, while b1 leaves with it.
  engine.publishState(stateWith({test::listedSubscription("a", {"x", "a1"}), test::listedSubscription("b", {"x", "b1"})}));
  QPointer<ui::Subscription> b = controller->subscriptions().at(1);
  controller->toggleGroup(QStringLiteral("b"));
  // A QPointer turns null when its object is deleted, so the test can tell when that happens.
  QPointer<LatencyCellHolder> shared = controller->latencyCell(QStringLiteral("x"));
  QPointer<LatencyCellHolder> gone = controller->latencyCell(QStringLiteral("b1"));
  QSignalSpy goneChanged(gone.data(), &LatencyCellHolder::changed);

  engine.publishState(stateWith({test::listedSubscription("a", {"x", "a1"})}));
  ASSERT_EQ(controller->subscriptions().size(), 1);
  EXPECT_TRUE(controller->expanded().isEmpty());
  // The tag is still listed under a, so its cell is kept and not replaced by a new one.
  EXPECT_EQ(controller->latencyCell(QStringLiteral("x")), shared.data());
  // Deleted from the loop, not inside the engine's publication.
  EXPECT_FALSE(gone.isNull());
  EXPECT_FALSE(b.isNull());
  LatencyView view;
  // Between removal and deletion the old cell still exists, but it is cut off: a result for its
  // tag must not make it signal.
  view.results.insert(QStringLiteral("b1"), 10);
  engine.publishLatency(view);
  EXPECT_EQ(goneChanged.count(), 0);
  // Runs the deferred deletions. The shared cell has none queued and survives.
  test::drainPostedWork();
  EXPECT_TRUE(gone.isNull());
  EXPECT_TRUE(b.isNull());
  EXPECT_FALSE(shared.isNull());
}

TEST_F(VantorControllerTest, TrafficFollowsTheConnection) {
  const TimePoint since = timeFromEpochMs(clock.wallMs()) - 42s;
  // Samples are upload first and download second; the snapshot points compared below have the
  // download first.
  TrafficSeries series{{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}}, since};
  engine.publishTraffic(series);  // not live yet: ignored
  EXPECT_EQ(controller->traffic()->value(), ui::TrafficSnapshot::idle());

  EngineState connected;
  connected.phase = DisplayPhase::connected;
  connected.connectedSince = since;
  // The series is not published again. Going live has to pick up the one that the engine already
  // holds.
  engine.publishState(connected);
  const ui::TrafficSnapshot& live = controller->traffic()->value();
  // The chart has a fixed length of 31 points and the newest is last. With five samples, the first
  // 31 - 5 = 26 points stay empty, and the samples fill 26 to 30.
  ASSERT_EQ(live.points.size(), 31);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(live.points[i], ui::TrafficPoint{}) << i;
  EXPECT_EQ(live.points[26], (ui::TrafficPoint{10, 1}));
  EXPECT_EQ(live.points[30], (ui::TrafficPoint{50, 5}));
  EXPECT_EQ(live.connectedFor, 42s);

  QSignalSpy trafficChanged(controller->traffic(), &TrafficHolder::changed);
  // The first of these two states ends the connection and resets the traffic. The second finds it
  // idle already and signals nothing.
  engine.publishState(EngineState{});
  engine.publishState(EngineState{});
  EXPECT_EQ(trafficChanged.count(), 1);
  EXPECT_EQ(controller->traffic()->value(), ui::TrafficSnapshot::idle());

  // The start now lies five seconds in the future. A plain subtraction would give -5 seconds, so
  // the duration is held at zero.
  connected.connectedSince = timeFromEpochMs(clock.wallMs()) + 5s;  // a clock set back
  engine.publishState(connected);
  EXPECT_EQ(controller->traffic()->value().connectedFor, 0s);
}

// The engine accepts the subscription but publishes no state here. The controller must still
// return a usable object, built from the new id and the two texts, with the usual defaults.
TEST_F(VantorControllerTest, AnAddedSubscriptionNotYetInTheStateIsAPlaceholder) {
  ui::Subscription* added = controller->addSubscription(QStringLiteral("Mine"), QStringLiteral("https://example.com/s"));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->id(), QStringLiteral("sub-1"));
  EXPECT_EQ(added->name(), QStringLiteral("Mine"));
  EXPECT_EQ(added->link(), QStringLiteral("https://example.com/s"));
  EXPECT_TRUE(added->nodes().isEmpty());
  EXPECT_TRUE(added->autoUpdate());
  EXPECT_EQ(added->updateIntervalHours(), 24);
  EXPECT_FALSE(added->longTerm());
  EXPECT_FALSE(added->updating());

  // The state that lists it later fills the same object.
  engine.publishState(stateWith({test::listedSubscription("sub-1", {"n1"})}));
  // The placeholder is reused by its id, so an item that is already bound to it shows the nodes
  // without binding again.
  EXPECT_EQ(controller->subscriptions().front(), added);
  EXPECT_EQ(added->nodes().size(), 1);
}

TEST_F(VantorControllerTest, AnAddedSubscriptionInTheStateComesBackAsItsViewModel) {
  // Here the state arrives in the middle of the add command, so the listed object exists before
  // addSubscription returns.
  engine.onCommand = [this] { engine.publishState(stateWith({test::listedSubscription("sub-1", {"n1"})})); };
  QSignalSpy listed(controller.get(), &VantorController::subscriptionsChanged);
  ui::Subscription* added = controller->addSubscription(QStringLiteral("Mine"), QStringLiteral("https://example.com/s"));
  EXPECT_EQ(added, controller->subscriptions().front());
  EXPECT_EQ(added->nodes().size(), 1);
  // Coming back from the add must not list the subscription a second time.
  EXPECT_EQ(listed.count(), 1);
}

TEST_F(VantorControllerTest, EngineFailuresOfInputBecomeValidationProblems) {
  const QString text = QStringLiteral("这个网站已经有一条规则");
  // The fake throws this once, at the next upsert, and the engine's own text has to reach the user
  // unchanged.
  engine.failNextUpsert = std::make_exception_ptr(VantorFailure(FailureCode::invalidRuleDomain, text));
  EXPECT_EQ(problemOf([&] {
              controller->upsertRule(RuleAction::proxy, QStringLiteral("example.com"), std::nullopt,
                                     UserRuleType::domainSuffix);
            }),
            text);
  engine.failNextAdd = std::make_exception_ptr(VantorFailure(FailureCode::invalidSubscriptionUrl, QStringLiteral("链接不对")));
  // The try forms do not throw. This one returns a map with the text under "error", while the edit
  // form below returns the text itself.
  EXPECT_EQ(controller->tryAddSubscription(QStringLiteral("x"), QStringLiteral("y")).value(QStringLiteral("error")),
            QVariant(QStringLiteral("链接不对")));
  engine.failNextEdit = std::make_exception_ptr(VantorFailure(FailureCode::invalidSubscriptionUrl, QStringLiteral("这份订阅已被移除")));
  EXPECT_EQ(controller->tryEditSubscription(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("y")),
            QStringLiteral("这份订阅已被移除"));

  // Anything else is not an input problem and passes unchanged.
  engine.failNextEdit = std::make_exception_ptr(std::runtime_error("boom"));
  EXPECT_THROW(controller->editSubscription(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("y")),
               std::runtime_error);
}

TEST_F(VantorControllerTest, OverTheFallbackServicesChangesThatWouldBeLostAreRefused) {
  const QString notice = QStringLiteral("岫珀没能正常启动（读不出本机数据），请彻底关闭岫珀后重新打开；仍不行请联系客服。");
  controller = make(&updates, notice);
  EXPECT_EQ(controller->fallbackNotice(), notice);
  EXPECT_EQ(problemOf([&] { controller->addSubscription(QStringLiteral("x"), QStringLiteral("https://e.com/s")); }),
            notice);
  EXPECT_EQ(problemOf([&] { controller->editSubscription(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("y")); }),
            notice);
  EXPECT_EQ(controller->tryUpsertRule(RuleAction::proxy, QStringLiteral("example.com"), QString(),
                                      QStringLiteral("domainSuffix")),
            notice);
  // The refusals happen in the controller, before the engine is called.
  EXPECT_TRUE(engine.added.isEmpty());
  EXPECT_TRUE(engine.edited.isEmpty());
  EXPECT_TRUE(engine.upserted.isEmpty());

  // Not all commands are closed: the language can still be changed.
  controller->setLanguage(AppLanguage::english);
  EXPECT_EQ(engine.languages, QList<AppLanguage>{AppLanguage::english});
}

TEST_F(VantorControllerTest, ExportGivesTheSavedNoticeOrNothing) {
  // The four answers are used up in this order, one for each export below.
  engine.script.exportDiagnostics.push(FileHandoffSaved{QStringLiteral("/x/y/diag-1.zip"), true});
  engine.script.exportDiagnostics.push(FileHandoffShared{});
  engine.script.exportDiagnostics.pushFailure(FileHandoffException(QStringLiteral("没能保存")));
  engine.script.exportDiagnostics.pushFailure(std::runtime_error("disk"));

  // Of the path only the file name appears in the notice: /x/y/diag-1.zip becomes diag-1.zip.
  EXPECT_EQ(test::runTask(controller->exportDiagnostics()), QStringLiteral("已存到「下载」文件夹：diag-1.zip"));
  // A shared file has no place to tell of, so there is no notice, and that is not an error.
  EXPECT_EQ(test::runTask(controller->exportDiagnostics()), std::nullopt);
  EXPECT_EQ(problemOf([&] { test::runTask(controller->exportDiagnostics()); }), QStringLiteral("没能保存"));
  // An unexpected failure passes through this form as it is. The request form tested next turns it
  // into a text instead.
  EXPECT_THROW(test::runTask(controller->exportDiagnostics()), std::runtime_error);
}

TEST_F(VantorControllerTest, EveryExportFailureEndsTheRequestWithAText) {
  const QString handOffFailed = QStringLiteral("没能导出诊断日志，请稍后再试；也可以用「复制日志」。");
  struct Case {
    const char* name;
    std::function<void()> script;
    QString saved;
    QString error;
  };
  // Each row gives the two texts of the answer, the saved notice and the error, and at most one is
  // filled. The 42 stands for something thrown that is no std::exception; it must still end the
  // request, or the interface would wait for an answer that never comes.
  const std::vector<Case> cases = {
      {"saved", [&] { engine.script.exportDiagnostics.push(FileHandoffSaved{QStringLiteral("/d/diag-2.zip"), false}); },
       QStringLiteral("已存到「下载」文件夹：diag-2.zip"), QString()},
      {"shared", [&] { engine.script.exportDiagnostics.push(FileHandoffShared{}); }, QString(), QString()},
      {"hand-off refused",
       [&] { engine.script.exportDiagnostics.pushFailure(FileHandoffException(QStringLiteral("没能保存"))); },
       QString(), QStringLiteral("没能保存")},
      {"unexpected failure", [&] { engine.script.exportDiagnostics.pushFailure(std::runtime_error("disk")); }, QString(),
       handOffFailed},
      {"not even an exception", [&] { engine.script.exportDiagnostics.pushFailure(42); }, QString(), handOffFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // Made anew for each case, so the count starts at zero.
    QSignalSpy answered(controller.get(), &VantorController::diagnosticsExported);
    controller->requestDiagnosticsExport();
    test::drainPostedWork();
    // Exactly one answer for each request; it is asserted because the next lines index into it.
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered[0][0].toString(), c.saved);
    EXPECT_EQ(answered[0][1].toString(), c.error);
  }
}

TEST_F(VantorControllerTest, LifecycleDecidesTheForeground) {
  // Inactive only takes away the focus while the window may still be visible, so the engine is not
  // told that it left the foreground.
  controller->setLifecycle(AppLifecycle::inactive);
  EXPECT_TRUE(engine.foregrounds.isEmpty());
  controller->setLifecycle(AppLifecycle::hidden);
  EXPECT_EQ(engine.foregrounds, QList<bool>{false});
  controller->setLifecycle(AppLifecycle::resumed);
  EXPECT_EQ(engine.foregrounds, (QList<bool>{false, true}));
  // The active flag is passed on at each step, so it holds one entry more than the foreground
  // list.
  EXPECT_EQ(engine.appActive, (QList<bool>{false, false, true}));
  // The center hears only of the return to the foreground, not of the steps away from it.
  EXPECT_EQ(updates.calls, QStringList{QStringLiteral("onForeground")});
}

TEST_F(VantorControllerTest, TheUpdateHolderCarriesTheCenterCommands) {
  controller->update()->checkForUpdates();
  EXPECT_EQ(updates.calls, QStringList{QStringLiteral("checkNow:manual")});
  EXPECT_TRUE(controller->updateSupported());
}

TEST_F(VantorControllerTest, WithoutACenterUpdatesAreOff) {
  auto bare = make(nullptr);
  // Must do nothing harmful when there is no center behind the controller.
  bare->setTrafficActive(true);
  EXPECT_FALSE(bare->updateSupported());
  EXPECT_EQ(bare->update()->value(), UpdateState{});

  updates.updateTarget.kind = UpdateInstallKind::unsupported;
  // No state was published since the target changed, so the answer is worked out from the target
  // at the time of asking.
  EXPECT_FALSE(controller->updateSupported());
  updates.updateTarget.kind = UpdateInstallKind::windowsPortable;
  // The install kind alone is not enough: without a platform key there is no package to look for.
  updates.updateTarget.platformKeys.clear();
  EXPECT_FALSE(controller->updateSupported());
}

TEST_F(VantorControllerTest, StartRunsTheEngineThenTheCenter) {
  // The engine's start stays unfinished until the test completes it, which makes the order of the
  // two starts visible.
  auto engineStarted = engine.script.start.pushHeld();
  auto started = test::watch(controller->start());
  test::drainPostedWork();
  // The loop has run, yet the center is untouched: it waits for the engine's start to finish and
  // not merely to begin.
  EXPECT_TRUE(updates.calls.isEmpty());
  engineStarted.complete();
  ASSERT_TRUE(test::spinUntil([&] { return started.isDone(); }));
  EXPECT_EQ(updates.calls, QStringList{QStringLiteral("start")});
}

TEST_F(VantorControllerTest, ListModelsKeepTheirShapeThroughChanges) {
  // The testers are attached before the first rows arrive, so they check each insert, removal and
  // change from the beginning.
  QAbstractItemModelTester subscriptions(controller->subscriptionModel(),
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester rules(controller->ruleModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EngineState s = stateWith({test::listedSubscription("a", {"a1", "a2"}), test::listedSubscription("b", {"b1"})});
  s.rules = {UserRule{QStringLiteral("r1"), QStringLiteral("example.com"), UserRuleAction::proxy,
                      UserRuleType::domainSuffix}};
  engine.publishState(s);
  ui::Subscription* a = controller->subscriptions().front();
  QAbstractItemModelTester nodes(a->nodeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);

  RowListModel* model = controller->subscriptionModel();
  ASSERT_EQ(model->rowCount(), 2);
  const QHash<int, QByteArray> roles = model->roleNames();
  EXPECT_EQ(roles.value(RowListModel::kRowRole), QByteArrayLiteral("row"));
  // The row role hands out the view model object itself; the named roles give its single fields.
  EXPECT_EQ(model->data(model->index(0), RowListModel::kRowRole).value<QObject*>(), a);
  // Role numbers are not fixed here, so the number is looked up from the role's name.
  EXPECT_EQ(model->data(model->index(1), roles.key("name")), QVariant(QStringLiteral("name of b")));
  EXPECT_EQ(a->nodeModel()->data(a->nodeModel()->index(1), a->nodeModel()->roleNames().key("tag")),
            QVariant(QStringLiteral("a2")));
  EXPECT_EQ(controller->ruleModel()->data(controller->ruleModel()->index(0),
                                          controller->ruleModel()->roleNames().key("value")),
            QVariant(QStringLiteral("example.com")));

  // An in-place change signals the row; a subscription that arrives or leaves is
  // inserted or removed alone, and the rows around it stay.
  QSignalSpy rowChanged(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  s.subscriptions[1].displayName = QStringLiteral("renamed");
  // Now both subscriptions differ, a by its nodes and b by its name, so two row changes are
  // expected below.
  s.subscriptions[0].nodes.removeLast();
  engine.publishState(s);
  ASSERT_EQ(rowChanged.count(), 2);
  EXPECT_EQ(model->data(model->index(1), roles.key("name")), QVariant(QStringLiteral("renamed")));
  EXPECT_EQ(a->nodeModel()->rowCount(), 1);

  s.subscriptions.insert(1, test::listedSubscription("m", {"m1"}));
  engine.publishState(s);
  ASSERT_EQ(model->rowCount(), 3);
  ASSERT_EQ(inserted.count(), 1);
  // The signal's arguments are the parent, the first row and the last row. Dropping the parent
  // leaves {1, 1}: one row, inserted between the other two.
  EXPECT_EQ(inserted[0].mid(1), (QVariantList{1, 1}));
  // The row in front of the new one still holds the same object.
  EXPECT_EQ(model->data(model->index(0), RowListModel::kRowRole).value<QObject*>(), a);
  EXPECT_EQ(model->data(model->index(1), roles.key("name")), QVariant(QStringLiteral("name of m")));

  s.subscriptions.removeFirst();
  s.rules.clear();
  engine.publishState(s);
  EXPECT_EQ(model->rowCount(), 2);
  ASSERT_EQ(removed.count(), 1);
  // Row 0 alone goes, and what is left is m followed by the renamed b.
  EXPECT_EQ(removed[0].mid(1), (QVariantList{0, 0}));
  EXPECT_EQ(model->data(model->index(1), roles.key("name")), QVariant(QStringLiteral("renamed")));
  // A reset would make views throw away all their items, so none may occur through the whole
  // sequence.
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(controller->ruleModel()->rowCount(), 0);
}

}  // namespace
}  // namespace vantor
