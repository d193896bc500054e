/*
 * Collects what one subscription group displays into cached fields and announces only real
 * changes. Controller, subscription and texts are the inputs; setting one rebuilds the signal
 * links and then recomputes the fields. refresh fills everything but the latency suffix, which
 * refreshSuffix works out at its end and again whenever the followed cell changes. User actions
 * are forwarded to the controller and leave the cached fields alone.
 */
#include "ui/node_group_state.h"

#include <tuple>

#include "base/async/clock.h"
#include "l10n/core_texts.h"
#include "l10n/generated/app_localizations.h"
#include "models/subscription.h"
#include "state/latency_cell_holder.h"
#include "state/local_calendar.h"
#include "state/vantor_controller.h"
#include "ui/generated/vantor_texts.h"
#include "ui/latency_display.h"
#include "ui/node_group_rules.h"

namespace vantor {

NodeGroupState::NodeGroupState(QObject* parent) : QObject(parent) {}

QObject* NodeGroupState::controller() const { return m_controller; }
QObject* NodeGroupState::subscription() const { return m_subscription; }
QObject* NodeGroupState::texts() const { return m_texts; }

void NodeGroupState::setController(QObject* controller) {
  // The cast yields null for an object of another type, so a wrong object counts as no controller.
  auto* c = qobject_cast<VantorController*>(controller);
  if (c == m_controller) return;
  m_controller = c;
  emit inputsChanged();
  relink();
  refresh();
}

void NodeGroupState::setSubscription(QObject* subscription) {
  auto* s = qobject_cast<ui::Subscription*>(subscription);
  if (s == m_subscription) return;
  m_subscription = s;
  emit inputsChanged();
  relink();
  refresh();
}

void NodeGroupState::setTexts(QObject* texts) {
  auto* t = qobject_cast<VantorTexts*>(texts);
  if (t == m_texts) return;
  m_texts = t;
  emit inputsChanged();
  relink();
  refresh();
}

void NodeGroupState::relink() {
  for (const QMetaObject::Connection& link : std::as_const(m_links)) QObject::disconnect(link);
  m_links.clear();
  // The links exist only as a full set: until the three inputs are present nothing is followed,
  // and after a swap the replaced input can no longer trigger a refresh.
  if (!m_controller || !m_subscription || !m_texts) return;
  for (const auto signal : {&VantorController::currentNodeChanged, &VantorController::currentSubscriptionChanged,
                            &VantorController::phaseChanged, &VantorController::expandedGroupsChanged,
                            &VantorController::automaticSelectionChanged, &VantorController::retestSupportedChanged}) {
    m_links.append(connect(m_controller, signal, this, &NodeGroupState::refresh));
  }
  // The update time reads against today, which no property announces: each applied
  // state looks for a new day, and only a new day costs a refresh.
  m_links.append(connect(m_controller, &VantorController::stateApplied, this, [this] {
    if (m_controller && today() != m_statusDay) refresh();
  }));
  m_links.append(connect(m_subscription, &ui::Subscription::changed, this, &NodeGroupState::refresh));
  m_links.append(connect(m_subscription, &ui::Subscription::testingChanged, this, &NodeGroupState::refresh));
  m_links.append(connect(m_texts, &VantorTexts::changed, this, &NodeGroupState::refresh));
}

void NodeGroupState::refresh() {
  // With an input missing, the fields keep their last values instead of being cleared.
  if (!m_controller || !m_subscription || !m_texts) return;
  // Every group hears every change of the phase or the current server; most
  // of them show nothing new, and then their bindings are left alone.
  const auto shown = [this] {
    // A field left out of this list can change without changed() being emitted, so a new displayed
    // field has to be added here.
    return std::tie(m_name, m_expanded, m_currentGroup, m_automatic, m_currentTag, m_currentName, m_badge, m_status,
                    m_statusError, m_headerLabel, m_updating, m_updateLabel, m_retest);
  };
  // std::tie holds references to the members, so the old values must be copied out. Keeping the
  // tie itself would compare the members with themselves and never find a difference.
  const auto before = std::apply([](const auto&... value) { return std::make_tuple(value...); }, shown());
  // Kept apart from the fields above, so a latency test that starts or ends wakes only the
  // bindings on testChanged.
  const auto testBefore = std::make_tuple(m_testing, m_testLabel);

  const AppLocalizations& l10n = m_texts->l10n();
  const ui::Subscription& sub = *m_subscription;
  const std::optional<ui::ProxyNode> current = m_controller->currentNode();
  const ui::Subscription* currentSub = m_controller->currentSubscription();
  const bool connected = m_controller->phase() == ui::ConnectionPhase::connected;

  m_name = sub.name();
  m_expanded = m_controller->expanded().contains(sub.id());
  m_currentGroup = currentSub != nullptr && currentSub->id() == sub.id();
  m_automatic = m_controller->automaticSelection();
  m_currentTag = current ? current->tag : QString();
  m_currentName = current ? current->name : QString();
  // Only the current group carries a badge, and the connection decides its wording.
  m_badge = !m_currentGroup ? QString() : connected ? l10n.badgeInUse() : l10n.badgeSelected();
  m_updating = sub.updating();
  m_testing = sub.testing();
  m_testLabel = m_testing ? l10n.latencyTesting() : l10n.latencyTest();
  m_updateLabel = m_updating ? l10n.commonUpdating() : l10n.updateSubscription();
  m_headerLabel = m_expanded ? l10n.groupCollapse(m_name) : l10n.groupExpand(m_name);
  m_retest = m_controller->retestSupported();

  NodeGroupStatusInput in;
  in.serverCount = sub.nodeCount();
  in.updating = m_updating;
  in.lastError = sub.lastError() ? CoreTexts::localize(l10n, *sub.lastError()) : QString();
  in.expanded = m_expanded;
  in.currentGroup = m_currentGroup;
  if (current) in.currentServer = current->name;
  in.connected = connected;
  in.lastUpdate = sub.lastUpdate();
  // Remembered for the stateApplied link, which compares it with today() to notice that the date
  // has turned.
  m_statusDay = today();
  in.today = m_statusDay;
  const NodeGroupStatus status = nodeGroupStatus(l10n, in);
  m_status = status.text;
  m_statusError = status.error;
  m_followsLatency = status.followsLatency;

  // A cell is followed only while the status line can carry a suffix. An expanded group, for
  // example, has followsLatency false, so its cell is null and the suffix ends up empty.
  LatencyCellHolder* cell = m_followsLatency && current ? m_controller->latencyCell(current->tag) : nullptr;
  if (cell != m_cell) {
    // The old link goes first, or the cell of the former server would go on triggering
    // refreshSuffix.
    QObject::disconnect(m_cellLink);
    m_cell = cell;
    if (cell) m_cellLink = connect(cell, &LatencyCellHolder::changed, this, &NodeGroupState::refreshSuffix);
  }
  // Emitted after the status and labels are all assigned, so a listener never reads a half-updated
  // mix of them; the suffix comes after under its own signal.
  if (shown() != before) emit changed();
  if (std::tie(m_testing, m_testLabel) != testBefore) emit testChanged();
  // Called even when the cell is the same, because the language, or whether a suffix is allowed,
  // may have changed.
  refreshSuffix();
}

QDate NodeGroupState::today() const {
  // Needs a controller, which both callers check first. The day comes from the controller's clock
  // and calendar, so it agrees with whatever time source those use.
  return m_controller->calendar().dateOf(m_controller->clock().wallMs());
}

void NodeGroupState::refreshSuffix() {
  QString text;
  QString tone;
  // When a condition fails, or the cell is testing or has no value, both strings stay empty and an
  // earlier suffix is cleared.
  if (m_followsLatency && m_cell && m_texts) {
    if (std::optional<LatencyLook> look = nodeGroupLatencySuffix(m_texts->l10n(), m_cell->value())) {
      text = look->text;
      tone = latencyToneName(look->tone);
    }
  }
  if (text == m_suffix && tone == m_suffixTone) return;
  m_suffix = text;
  m_suffixTone = tone;
  emit suffixChanged();
}

void NodeGroupState::toggle() {
  // m_expanded is not changed here; it follows in refresh when the controller announces
  // expandedGroupsChanged.
  if (m_controller && m_subscription) m_controller->toggleGroup(m_subscription->id());
}

void NodeGroupState::test() {
  if (m_controller && m_subscription) m_controller->requestSubscriptionTest(m_subscription->id());
}

void NodeGroupState::update() {
  if (m_controller && m_subscription) m_controller->requestSubscriptionUpdate(m_subscription->id());
}

void NodeGroupState::selectAutomatic() {
  if (m_controller && m_subscription) m_controller->selectAutomatic(m_subscription->id());
}

void NodeGroupState::selectNode(const QString& tag) {
  // The tag alone names the server, so unlike the other actions this one needs no subscription.
  if (m_controller) m_controller->selectNode(tag);
}

}  // namespace vantor
