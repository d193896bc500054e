/*
 * Stands between the engine and the screens. Engine states, latency views, events and traffic
 * arrive through subscriptions; `apply` copies a state into the fields, updates the holders and
 * models, and emits the collected signals once everything is in place. Commands go the other way,
 * to the engine, and most fields change when its next state is applied. The QML entry points at
 * the end turn exceptions and awaited results into maps, strings and signals. Listeners and
 * pending answers check a lifetime token before they touch the controller.
 */
#include "state/vantor_controller.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <variant>

#include "base/async/clock.h"
#include "base/async/run_heavy.h"
#include "core/contracts/file_handoff.h"
#include "core/engine/vantor_engine.h"
#include "core/model/vantor_failure.h"
#include "core/update/update_control.h"
#include "models/input_validation.h"
#include "models/row_list_model.h"
#include "models/subscription.h"
#include "models/traffic_snapshot.h"
#include "models/vantor_validation_exception.h"
#include "state/latency_cell_holder.h"
#include "state/subscription_list_holder.h"
#include "state/traffic_holder.h"
#include "state/update_state_holder.h"

namespace vantor {

namespace {

// Rethrows the exception being handled to find its type, so it may be called only from inside a
// catch block: elsewhere the bare `throw` would end the program.
void warnFailed(const char* what) {
  try {
    throw;
  } catch (const std::exception& e) {
    qWarning("%s failed: %s", what, e.what());
  } catch (...) {
    qWarning("%s failed", what);
  }
}

// A command that is started and not awaited; the engine logs its own failures.
template <typename T>
QCoro::Task<void> runDetached(QCoro::Task<T> task, const char* what) {
  // The task moves into this coroutine's frame, which lives on after the caller drops the returned
  // Task. `what` is not copied, so pass a string literal.
  try {
    co_await std::move(task);
  } catch (...) {
    warnFailed(what);
  }
}

// Runs an engine command that throws VantorFailure for bad input.
template <typename F>
auto validated(F&& call) -> decltype(call()) {
  // Translates VantorFailure alone; other exceptions pass through unchanged. It serves calls with
  // and without a result, as `return call()` is also valid for void.
  try {
    return call();
  } catch (const VantorFailure& failure) {
    throw VantorValidationException(failure.message());
  }
}

// Accepts both kinds of separator: "/a/b.txt" has its last one at 2, so mid(3) gives "b.txt".
// Without a separator both searches give -1, and mid(0) returns the whole text.
QString fileNameOf(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

bool isAllowedFrequency(int hours) { return hours == 6 || hours == 12 || hours == 24 || hours == 48; }

}  // namespace

VantorController::VantorController(VantorEngine& engine, UpdateControl* updates, Clock& clock,
                                   std::optional<QString> fallbackNotice, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_updates(updates),
      m_clock(clock),
      m_fallbackNotice(std::move(fallbackNotice)),
      m_subscriptions(new SubscriptionListHolder(this)),
      m_ruleModel(new RowListModel(ui::SiteRule::staticMetaObject, this)),
      m_traffic(new TrafficHolder(this)),
      m_update(new UpdateStateHolder(updates, this)) {
  // Each engine listener below keeps a copy of this token and checks it first, so a late delivery
  // does not reach a destroyed controller.
  const LifetimeToken life = m_lifetime.token();
  // The update target is known once the center has started, which its states follow.
  connect(m_update, &UpdateStateHolder::changed, this, [this] {
    // The holder's signal fires for any change of the update state, download progress included, so
    // the last seen answer is kept to announce real changes only.
    const bool supported = updateSupported();
    if (supported == m_seenUpdateSupported) return;
    m_seenUpdateSupported = supported;
    emit updateSupportedChanged();
  });
  m_listeners.push_back(m_engine.states().subscribe([this, life](const EngineState& state) {
    if (!life.expired()) apply(state, true);
  }));
  m_listeners.push_back(m_engine.latencyViews().subscribe([this, life](const LatencyView& view) {
    if (!life.expired()) refreshLatency(view);
  }));
  m_listeners.push_back(m_engine.events().subscribe([this, life](const EngineEvent& event) {
    if (!life.expired()) onEvent(event);
  }));
  m_listeners.push_back(m_engine.trafficChanges().subscribe([this, life](const TrafficSeries& series) {
    if (!life.expired()) refreshTraffic(series);
  }));
  // Fills the fields from the state the engine already has. No signals are sent, as nobody can be
  // connected to an object still under construction.
  apply(m_engine.state(), false);
}

VantorController::~VantorController() {
  // The token ends before the listeners go, so a delivery already under way stops at its check.
  m_lifetime.end();
  m_listeners.clear();
}

QCoro::Task<void> VantorController::start() {
  // Taken before the wait, since the controller may be destroyed while the engine starts. The
  // token lives in the coroutine's frame and stays readable then.
  const LifetimeToken life = m_lifetime.token();
  QCoro::Task<void> engineStart = m_engine.start();
  co_await std::move(engineStart);
  // `life` has to be tested first: m_updates is a member and must not be read once the controller
  // is gone.
  if (life.expired() || !m_updates) co_return;
  runDetached(m_updates->start(), "update center start");
}

TimePoint VantorController::now() const { return timeFromEpochMs(m_clock.wallMs()); }

// ---- Applying the engine's state -------------------------------------------------------------

void VantorController::apply(const EngineState& state, bool notify) {
  // Signals are gathered here and emitted at the end. Sent one by one, they would let a handler
  // for the theme read a phase or a selected tag that still belongs to the previous state.
  QList<Signal> changed;
  // Stores a differing value and notes its signal; an equal value leaves both the field and the
  // list alone.
  const auto set = [&changed](auto& field, auto value, Signal signal) {
    if (field == value) return;
    field = std::move(value);
    changed.append(signal);
  };
  const AppPreferences& prefs = state.prefs;
  set(m_themeMode, themeModeOf(prefs.appearance), &VantorController::themeModeChanged);
  set(m_language, prefs.language, &VantorController::languageChanged);
  set(m_proxyMode, proxyModeOf(prefs.routingMode), &VantorController::proxyModeChanged);
  set(m_ruleSource, prefs.ruleSource == UserRuleSource::custom ? RuleSource::custom : RuleSource::system,
      &VantorController::ruleSourceChanged);
  set(m_connectionMethod, prefs.tunnelMethod == TunnelMethod::tun ? ConnectionMethod::tun : ConnectionMethod::quick,
      &VantorController::connectionMethodChanged);
  set(m_connectOnLaunch, prefs.autoConnect, &VantorController::connectOnLaunchChanged);
  set(m_launchAtLogin, prefs.launchAtLogin, &VantorController::launchAtLoginChanged);
  set(m_keepRunningOnClose, prefs.keepRunningOnClose, &VantorController::keepRunningOnCloseChanged);
  set(m_notificationsEnabled, prefs.notificationsEnabled, &VantorController::notificationsEnabledChanged);
  set(m_notificationsDenied, state.notificationsBlockedBySystem, &VantorController::notificationsDeniedChanged);
  set(m_automaticSelection, state.automaticSelection, &VantorController::automaticSelectionChanged);
  set(m_phase, connectionPhaseOf(state.phase), &VantorController::phaseChanged);
  set(m_failureText, state.failureText, &VantorController::failureTextChanged);
  // Has to be worked out before the next line overwrites m_selectedTag, or it would always be
  // false.
  const bool tagChanged = m_selectedTag != state.selectedTag;
  set(m_selectedTag, state.selectedTag, &VantorController::selectedTagChanged);
  const bool nodesMoved = syncSubscriptions(state.subscriptions, changed);
  if (syncRules(state.rules)) changed.append(&VantorController::rulesChanged);
  // Depends on m_phase, so it has to stay below the line that sets it.
  syncTraffic(state);
  // Finding the current node and subscription scans the lists, so it is repeated only when the tag
  // or the lists have changed. The holder must be synced by now, because both lookups read its
  // list.
  if (tagChanged || nodesMoved) {
    set(m_seenCurrentNode, currentNode(), &VantorController::currentNodeChanged);
    set(m_seenCurrentSubscription, currentSubscription(), &VantorController::currentSubscriptionChanged);
  }
  // Read through the engine and the update center, which publish no signal of their own.
  set(m_seenUpdateSupported, updateSupported(), &VantorController::updateSupportedChanged);
  set(m_seenRetestSupported, retestSupported(), &VantorController::retestSupportedChanged);
  set(m_seenKernelVersion, kernelVersion(), &VantorController::kernelVersionChanged);
  set(m_seenLocalProxyPort, localProxyPort(), &VantorController::localProxyPortChanged);
  if (!notify) return;
  // The list is local, so a handler that leads to another `apply` works on a list of its own.
  // stateApplied follows even when no field changed.
  for (const Signal signal : std::as_const(changed)) (this->*signal)();
  emit stateApplied();
}

bool VantorController::syncSubscriptions(const QList<SubscriptionView>& views, QList<Signal>& changed) {
  QSet<QString> ids;
  ids.reserve(views.size());
  for (const SubscriptionView& v : views) ids.insert(v.id);
  // Ids of groups that left are dropped from the expanded set, otherwise it would keep them for
  // good. The signal is queued below, after the one for the rows.
  bool pruned = false;
  for (auto it = m_expanded.begin(); it != m_expanded.end();) {
    if (ids.contains(*it)) {
      ++it;
      continue;
    }
    it = m_expanded.erase(it);
    pruned = true;
  }

  const SubscriptionListHolder::Changes changes = m_subscriptions->sync(views);
  if (changes.rows) changed.append(&VantorController::subscriptionsChanged);
  if (pruned) changed.append(&VantorController::expandedGroupsChanged);

  // A tag that left every subscription takes its cell along. Only a list that was
  // replaced or left can have held it, and cells are few: the lists are read
  // against the cells, never gathered whole.
  if (!changes.before.isEmpty() && !m_cells.isEmpty()) {
    // With cells for a and b, a replaced list [a, b, c] and new views listing a and c, this set
    // starts as {a, b} and ends as {b}: c has no cell, and a is still listed.
    QSet<QString> gone;
    for (const QList<NodeView>& list : changes.before) {
      for (const NodeView& n : list) {
        if (m_cells.contains(n.tag)) gone.insert(n.tag);
      }
    }
    // Stops as soon as no candidate is left, which spares reading the remaining subscriptions.
    for (auto v = views.cbegin(); v != views.cend() && !gone.isEmpty(); ++v) {
      for (const NodeView& n : v->nodes) gone.remove(n.tag);
    }
    for (const QString& tag : std::as_const(gone)) {
      // Taken out of the table at once, so that latencyCell makes a new cell should the tag
      // return. The old one loses its connections now but is deleted from the event loop, so code
      // still holding the pointer in this turn does not find it freed.
      LatencyCellHolder* cell = m_cells.take(tag);
      cell->disconnect();
      cell->deleteLater();
    }
  }
  // A node renamed in place changes the current node without changing the rows.
  return changes.rows || changes.nodes;
}

// Converts the whole list and compares it by value. An equal result leaves the model untouched, so
// a state that changed something else does not reset the rule rows.
bool VantorController::syncRules(const QList<UserRule>& rules) {
  QList<ui::SiteRule> out;
  out.reserve(rules.size());
  for (const UserRule& r : rules) out.append(ui::SiteRule{r.id, r.domain, ruleActionOf(r.action), r.type});
  if (out == m_rules) return false;
  m_rules = std::move(out);
  m_ruleModel->setValues(m_rules);
  return true;
}

void VantorController::syncTraffic(const EngineState& state) {
  const bool live = m_phase == ConnectionPhase::connected;
  // A start time left in the state is ignored while not connected, so two idle states compare
  // equal below.
  const std::optional<TimePoint> since = live ? state.connectedSince : std::nullopt;
  // While the same connection goes on there is nothing to do here: new points arrive through
  // refreshTraffic. A new start time means a new connection and builds a new snapshot.
  if (live == m_trafficLive && since == m_trafficSince) return;
  m_trafficLive = live;
  m_trafficSince = since;
  m_traffic->setValue(live ? ui::TrafficSnapshot::of(m_engine.traffic(), since, now()) : ui::TrafficSnapshot::idle());
}

void VantorController::refreshTraffic(const TrafficSeries& series) {
  // Series that arrive while not connected are dropped, or they would replace the idle snapshot
  // that syncTraffic set.
  if (m_trafficLive) m_traffic->setValue(ui::TrafficSnapshot::of(series, m_trafficSince, now()));
}

namespace {

// Reading one cell looks its tag up in three tables; comparing the tables
// takes a step per tag.
constexpr qsizetype kCellReadCost = 8;
// Compared with the entries of the old and the new tables together, so two views of 2048 entries
// each already reach it.
constexpr qsizetype kLatencyFreedOffLoopFrom = 4096;

// Calls `changed` with each key whose entries differ between two maps
// ordered by key (a key may come twice).
template <typename F>
void forChanged(const QMap<QString, int>& a, const QMap<QString, int>& b, F&& changed) {
  // Walks both maps side by side, always advancing the smaller key. For {x:1, y:2} and {y:3, z:4}
  // it reports x (only in a), y (values differ) and z (only in b); an equal pair is passed over.
  auto i = a.cbegin();
  auto j = b.cbegin();
  while (i != a.cend() || j != b.cend()) {
    if (j == b.cend() || (i != a.cend() && i.key() < j.key())) {
      changed((i++).key());
    } else if (i == a.cend() || j.key() < i.key()) {
      changed((j++).key());
    } else {
      if (i.value() != j.value()) changed(i.key());
      ++i;
      ++j;
    }
  }
}

}  // namespace

void VantorController::refreshLatency(const LatencyView& view) {
  // Only cells whose inputs changed can change; a round starting or ending
  // touches every cell, and a table of thousands that comes or goes (a
  // removal clears the round's results) is cheaper read through the cells,
  // which are few.
  const qsizetype tags = m_lastLatency ? m_lastLatency->results.size() + view.results.size() +
                                             m_lastLatency->remembered.size() + view.remembered.size()
                                       : 0;
  // With 10 cells the cost is 80: tables of 100 entries in total are skipped and the cells read
  // directly, while tables of 50 are compared. The first view has nothing to be compared with, so
  // it reads the cells too.
  if (!m_lastLatency || m_lastLatency->testingAll != view.testingAll || m_cells.size() * kCellReadCost < tags) {
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) it.value()->setValue(view.cellOf(it.key()));
  } else if (!m_cells.isEmpty()) {
    // Each changed tag reaches its cell at once: no set of thousands of tags is made first.
    const auto changed = [this, &view](const QString& tag) {
      // value() returns null for a tag without a cell, whereas operator[] would insert an empty
      // entry that other loops then dereference.
      if (LatencyCellHolder* holder = m_cells.value(tag)) holder->setValue(view.cellOf(tag));
    };
    forChanged(m_lastLatency->results, view.results, changed);
    forChanged(m_lastLatency->remembered, view.remembered, changed);
    // Two passes catch both directions: tags whose retest ended, then tags whose retest began. A
    // tag in both sets has not changed in this respect.
    for (const QString& tag : m_lastLatency->retesting) {
      if (!view.retesting.contains(tag)) changed(tag);
    }
    for (const QString& tag : view.retesting) {
      if (!m_lastLatency->retesting.contains(tag)) changed(tag);
    }
  }
  // The tables it replaces may be their last hold: thousands of entries, freed on a worker.
  if (tags >= kLatencyFreedOffLoopFrom) {
    // The new view is in place before the old one is handed over. `tags` is 0 for the first view,
    // so there is always an old one here.
    releaseOffLoop(std::exchange(m_lastLatency, view));
  } else {
    m_lastLatency = view;
  }
}

// What arrives is stored before its signal goes out, so a handler may take it at once, and a
// screen that connects later can still fetch it with the takePending methods. Each kind has a
// single slot: a second import link replaces one not yet taken.
void VantorController::onEvent(const EngineEvent& event) {
  if (const auto* open = std::get_if<OpenPageEvent>(&event)) {
    if (open->page == u"subscriptions") {
      setPage(VantorPage::subscriptions);
    } else if (open->page == u"settings") {
      setPage(VantorPage::settings);
    } else {
      // Any other page name lands here too, so an unknown one opens the home page.
      setPage(VantorPage::home);
    }
  } else if (const auto* import = std::get_if<ImportRequestEvent>(&event)) {
    m_pendingImport = import->link;
    emit importRequested(import->link);
  } else if (const auto* error = std::get_if<ImportErrorEvent>(&event)) {
    m_pendingLinkError = error->message;
    emit linkError(error->message);
  } else if (std::holds_alternative<TunnelMethodNotSwitchedEvent>(event)) {
    m_pendingMethodSwitchFailure = true;
    emit methodSwitchFailed();
  } else if (const auto* refused = std::get_if<DisconnectRefusedEvent>(&event)) {
    m_pendingDisconnectRefusal = refused->message;
    emit disconnectRefused(refused->message);
  }
}

// ---- Queries ---------------------------------------------------------------------------------

LocalCalendar& VantorController::calendar() const { return m_subscriptions->calendar(); }

const QList<ui::Subscription*>& VantorController::subscriptions() const { return m_subscriptions->list(); }

RowListModel* VantorController::subscriptionModel() const { return m_subscriptions->model(); }

std::optional<ui::ProxyNode> VantorController::currentNode() const {
  return m_selectedTag ? m_subscriptions->nodeOf(*m_selectedTag) : std::nullopt;
}

ui::Subscription* VantorController::currentSubscription() const {
  return m_selectedTag ? m_subscriptions->subscriptionOf(*m_selectedTag) : nullptr;
}

QVariant VantorController::currentNodeValue() const {
  const auto node = currentNode();
  // An invalid QVariant reaches QML as undefined, which marks the absence of a node.
  return node ? QVariant::fromValue(*node) : QVariant();
}

// Cells are made on first request and then shared by whoever asks for the same tag. A new one
// starts from the engine's current view, because refreshLatency may touch only cells whose inputs
// change later. The cell belongs to the controller and goes when its tag leaves the subscriptions.
LatencyCellHolder* VantorController::latencyCell(const QString& tag) {
  LatencyCellHolder*& holder = m_cells[tag];
  if (!holder) holder = new LatencyCellHolder(m_engine.latencyView().cellOf(tag), this);
  return holder;
}

std::optional<int> VantorController::localProxyPort() const { return m_engine.localProxyPort(); }

QVariant VantorController::localProxyPortValue() const {
  const auto port = localProxyPort();
  return port ? QVariant(*port) : QVariant();
}

QString VantorController::kernelVersion() const { return m_engine.appInfo().kernelVersion; }

// Needs a center, a supported install kind and at least one platform key. The answer can change
// while running, hence the comparison with m_seenUpdateSupported wherever states arrive.
bool VantorController::updateSupported() const {
  if (!m_updates) return false;
  const UpdateTarget& target = m_updates->target();
  return target.kind != UpdateInstallKind::unsupported && !target.platformKeys.isEmpty();
}

bool VantorController::retestSupported() const { return m_engine.retestSupported(); }

QCoro::Task<QString> VantorController::diagnosticText() { return m_engine.diagnosticScreenText(); }

bool VantorController::isDiagnosticTextEmpty(const QString& text) const { return m_engine.isDiagnosticTextEmpty(text); }

QStringList VantorController::expandedGroupList() const {
  QStringList out(m_expanded.cbegin(), m_expanded.cend());
  // A QSet has no dependable order; sorting makes equal sets give equal lists.
  out.sort();
  return out;
}

// Hands the link out once: the slot is emptied in the same step, so a second call returns an
// invalid QVariant until another request arrives.
QVariant VantorController::takePendingImport() {
  auto taken = std::exchange(m_pendingImport, std::nullopt);
  return taken ? QVariant(*taken) : QVariant();
}

QVariant VantorController::takePendingLinkError() {
  auto taken = std::exchange(m_pendingLinkError, std::nullopt);
  return taken ? QVariant(*taken) : QVariant();
}

bool VantorController::takePendingMethodSwitchFailure() { return std::exchange(m_pendingMethodSwitchFailure, false); }

QVariant VantorController::takePendingDisconnectRefusal() {
  auto taken = std::exchange(m_pendingDisconnectRefusal, std::nullopt);
  return taken ? QVariant(*taken) : QVariant();
}

// ---- Engine commands -------------------------------------------------------------------------

QCoro::Task<void> VantorController::toggleConnection(bool on) { return m_engine.setConnection(on); }

// Like the other preference setters, it changes no field here: m_proxyMode and its signal follow
// when the engine's state is applied.
void VantorController::setMode(ProxyMode mode) { m_engine.setRoutingMode(routingModeOf(mode)); }

void VantorController::setRuleSource(RuleSource source) {
  m_engine.setRuleSource(source == RuleSource::custom ? UserRuleSource::custom : UserRuleSource::system);
}

void VantorController::setConnectionMethod(ConnectionMethod method) {
  runDetached(m_engine.setTunnelMethod(tunnelMethodOf(method)), "setTunnelMethod");
}

void VantorController::setThemeMode(ThemeMode mode) { m_engine.setAppearance(appearanceOf(mode)); }

void VantorController::setLanguage(AppLanguage language) { m_engine.setLanguage(language); }

void VantorController::setKeepRunningOnClose(bool keep) { m_engine.setKeepRunningOnClose(keep); }

void VantorController::setAutoConnect(bool on) { m_engine.setAutoConnect(on); }

void VantorController::setLaunchAtLogin(bool on) { runDetached(m_engine.setLaunchAtLogin(on), "setLaunchAtLogin"); }

void VantorController::setNotificationsEnabled(bool on) {
  runDetached(m_engine.setNotificationsEnabled(on), "setNotificationsEnabled");
}

void VantorController::openNotificationSettings() {
  runDetached(m_engine.openNotificationSettings(), "openNotificationSettings");
}

void VantorController::reconcileNotifications() {
  runDetached(m_engine.reconcileNotifications(), "reconcileNotifications");
}

void VantorController::selectNode(const QString& tag) { runDetached(m_engine.selectNode(tag), "selectNode"); }

void VantorController::selectAutomatic(const QString& subscriptionId) {
  runDetached(m_engine.selectAutomatic(subscriptionId), "selectAutomatic");
}

QCoro::Task<std::optional<RetestNote>> VantorController::retestNode(QString tag) {
  return m_engine.retestNode(std::move(tag));
}

QCoro::Task<void> VantorController::testSubscription(QString subscriptionId) {
  return m_engine.testLatency(std::move(subscriptionId));
}

CheckReportStream VantorController::runConnectionCheck() { return m_engine.runConnectionCheck(); }

// Called first by the commands that add or edit subscriptions and rules, so that in fallback the
// engine is not reached. The notice itself becomes the message shown.
void VantorController::refuseInFallback() const {
  if (m_fallbackNotice) throw VantorValidationException(*m_fallbackNotice);
}

ui::Subscription* VantorController::addSubscription(const QString& name, const QString& link) {
  refuseInFallback();
  // Bad input leaves by exception here, before any state is applied.
  const QString id = validated([&] { return m_engine.addSubscription(name, link); });
  // Applied now instead of waiting for the engine's publication, so a subscription already in its
  // state has its filled view model before the pointer is returned. If it is not listed yet,
  // viewModelOf creates one for a later sync to fill.
  apply(m_engine.state(), true);
  return m_subscriptions->viewModelOf(id, name, link);
}

void VantorController::editSubscription(const QString& id, const QString& name, const QString& link) {
  refuseInFallback();
  validated([&] { m_engine.editSubscription(id, name, link); });
}

void VantorController::removeSubscription(const QString& id) {
  // Quietly: the group's rows go with the engine's next state.
  m_expanded.remove(id);
  m_engine.removeSubscription(id);
}

QCoro::Task<void> VantorController::updateSubscription(QString id) {
  return m_engine.refreshSubscription(std::move(id));
}

void VantorController::setAutoUpdate(const QString& id, bool on) { m_engine.setAutoUpdate(id, on); }

void VantorController::setUpdateFrequency(const QString& id, int hours) {
  // Other values are dropped without an error: 48 reaches the engine, 36 changes nothing.
  if (isAllowedFrequency(hours)) m_engine.setUpdateFrequency(id, hours);
}

void VantorController::upsertRule(RuleAction action, const QString& value, const std::optional<QString>& id,
                                  UserRuleType type) {
  refuseInFallback();
  validated([&] { m_engine.upsertRule(userRuleActionOf(action), value, id, type); });
}

void VantorController::removeRule(const QString& id) { m_engine.removeRule(id); }

// Activity and foreground are separate for the engine: resuming sets both, while leaving always
// clears activity but clears foreground only if the lifecycle is not `inactive`. The answer thus
// depends on m_lifecycle as last stored.
void VantorController::setTrafficActive(bool resumed) {
  m_engine.setAppActive(resumed);
  if (resumed) {
    m_engine.setForeground(true);
    if (m_updates) m_updates->onForeground();
  } else if (m_lifecycle != AppLifecycle::inactive) {
    // A window that only lost focus stays in front for the engine.
    m_engine.setForeground(false);
  }
}

void VantorController::setLifecycle(AppLifecycle state) {
  // Stored first, because setTrafficActive reads it. With the old value, going from resumed to
  // inactive would take the window out of the foreground.
  m_lifecycle = state;
  setTrafficActive(state == AppLifecycle::resumed);
}

// Passes on the activity flag alone, leaving the stored lifecycle and the foreground as they are.
void VantorController::noteAppActive(bool active) { m_engine.setAppActive(active); }

void VantorController::setTrayLabels(TrayLabels labels) { m_engine.setTrayLabels(std::move(labels)); }

void VantorController::setNotificationTexts(NotificationTexts texts) {
  m_engine.setNotificationTexts(std::move(texts));
}

// A failed hand-off becomes a validation error with its own message, and other exceptions pass on
// to the caller. A saved file gives a text with its bare name; any other result gives nullopt,
// which is not an error.
QCoro::Task<std::optional<QString>> VantorController::exportDiagnostics() {
  QCoro::Task<FileHandoffResult> exported = m_engine.exportDiagnostics();
  FileHandoffResult result;
  try {
    result = co_await std::move(exported);
  } catch (const FileHandoffException& e) {
    throw VantorValidationException(e.message());
  }
  if (const auto* saved = std::get_if<FileHandoffSaved>(&result)) {
    co_return QStringLiteral("已存到「下载」文件夹：") + fileNameOf(saved->path);
  }
  co_return std::nullopt;
}

// ---- Interface-only commands -----------------------------------------------------------------

void VantorController::setPage(VantorPage page) {
  // Announced even when unchanged: asking for the page again is news to whoever asked.
  m_page = page;
  emit pageChanged();
}

void VantorController::toggleGroup(const QString& subscriptionId) {
  // remove() tells whether the id was in the set: if so the group is now collapsed, and if not it
  // is inserted and so expanded.
  if (!m_expanded.remove(subscriptionId)) m_expanded.insert(subscriptionId);
  emit expandedGroupsChanged();
}

// ---- For QML ---------------------------------------------------------------------------------

namespace {

// The map holds exactly one key, "value" or "error", so QML can tell the outcome by which one is
// present.
QVariantMap valueOrError(const std::function<QString()>& check) {
  try {
    return {{QStringLiteral("value"), check()}};
  } catch (const VantorValidationException& e) {
    return {{QStringLiteral("error"), e.message()}};
  }
}

// Parameters are taken by value because they must survive the suspension, when the caller's
// references may be gone. `answer` captures the controller, so the token is checked before it is
// called.
QCoro::Task<void> answerRetest(QCoro::Task<std::optional<RetestNote>> retest, QString tag,
                               std::function<void(QString, QString)> answer, LifetimeToken life) {
  QString note;
  try {
    const std::optional<RetestNote> result = co_await std::move(retest);
    // A retest without a note answers with an empty string, while a failure answers with the name
    // of noResult, so the two stay distinct.
    if (result) note = enumName(*result);
  } catch (...) {
    warnFailed("retestNode");
    note = enumName(RetestNote::noResult);
  }
  if (!life.expired()) answer(tag, note);
}

QCoro::Task<void> answerDiagnosticText(QCoro::Task<QString> text, std::function<void(QString)> answer,
                                       LifetimeToken life) {
  QString out;
  try {
    out = co_await std::move(text);
  } catch (...) {
    // The failure is only logged; the answer still goes out with an empty text, so the waiting
    // view is not left without a reply.
    warnFailed("diagnosticScreenText");
  }
  if (!life.expired()) answer(out);
}

// Three outcomes reach the view: a saved text with no error, an error with no saved text, or both
// empty when the export ended without a saved file.
QCoro::Task<void> answerExport(QCoro::Task<std::optional<QString>> exported, std::function<void(QString, QString)> answer,
                               LifetimeToken life) {
  QString saved;
  QString error;
  try {
    saved = (co_await std::move(exported)).value_or(QString());
  } catch (const VantorValidationException& e) {
    error = e.message();
  } catch (...) {
    // Any other failure still ends the export, with the engine's own text for a
    // failed hand-off: an empty answer would leave the view exporting for good.
    warnFailed("exportDiagnostics");
    error = QStringLiteral("没能导出诊断日志，请稍后再试；也可以用「复制日志」。");
  }
  if (!life.expired()) answer(saved, error);
}

}  // namespace

void VantorController::setLanguageName(const QString& name) {
  // A name that matches no language is ignored and the current one stays.
  if (auto language = enumFromName<AppLanguage>(name)) setLanguage(*language);
}

void VantorController::requestConnection(bool on) { runDetached(toggleConnection(on), "setConnection"); }

void VantorController::requestSubscriptionUpdate(const QString& id) {
  runDetached(updateSubscription(id), "refreshSubscription");
}

void VantorController::requestSubscriptionTest(const QString& id) { runDetached(testSubscription(id), "testLatency"); }

void VantorController::requestRetest(const QString& tag) {
  // The lambda uses `this` without a check of its own; answerRetest calls it only while the token
  // passed here is alive.
  answerRetest(retestNode(tag), tag, [this](QString t, QString note) { emit retestFinished(t, note); },
               m_lifetime.token());
}

// Exceptions must not travel into the QML engine, so a refusal comes back under "error" and
// success under "subscription". Only validation errors are turned into an answer.
QVariantMap VantorController::tryAddSubscription(const QString& name, const QString& link) {
  try {
    return {{QStringLiteral("subscription"), QVariant::fromValue(addSubscription(name, link))}};
  } catch (const VantorValidationException& e) {
    return {{QStringLiteral("error"), e.message()}};
  }
}

// An empty string means success, anything else is the message to show.
QString VantorController::tryEditSubscription(const QString& id, const QString& name, const QString& link) {
  try {
    editSubscription(id, name, link);
    return {};
  } catch (const VantorValidationException& e) {
    return e.message();
  }
}

QString VantorController::tryUpsertRule(RuleAction action, const QString& value, const QString& id,
                                        const QString& type) {
  const auto ruleType = enumFromName<UserRuleType>(type);
  // Checked before the engine is involved, so an unknown type name changes nothing.
  if (!ruleType) return QStringLiteral("unknown rule type: ") + type;
  try {
    // QML passes a plain string, so an empty id stands for "no id" and becomes nullopt.
    upsertRule(action, value, id.isEmpty() ? std::nullopt : std::optional<QString>(id), *ruleType);
    return {};
  } catch (const VantorValidationException& e) {
    return e.message();
  }
}

QVariantMap VantorController::checkSubscriptionUrl(const QString& text) const {
  return valueOrError([&] { return validateSubscriptionUrl(text); });
}

// Only checks and stores nothing. An unknown type answers in the same "error" form as a bad value,
// so the caller needs one path for both.
QVariantMap VantorController::checkRuleValue(const QString& type, const QString& text, bool processRulesAllowed) const {
  const auto ruleType = enumFromName<UserRuleType>(type);
  if (!ruleType) return {{QStringLiteral("error"), QStringLiteral("unknown rule type: ") + type}};
  return valueOrError([&] { return validateRuleValue(*ruleType, text, processRulesAllowed); });
}

void VantorController::requestDiagnosticText() {
  answerDiagnosticText(diagnosticText(), [this](QString text) { emit diagnosticTextReady(text); }, m_lifetime.token());
}

void VantorController::requestDiagnosticsExport() {
  // exportDiagnostics starts running as it is called, and answerExport takes over its task, so
  // diagnosticsExported may follow much later than this call returns.
  answerExport(exportDiagnostics(), [this](QString saved, QString error) { emit diagnosticsExported(saved, error); },
               m_lifetime.token());
}

}  // namespace vantor
