/*
 * Keeps the controller's state in the form the home screen displays and passes the screen's
 * commands back. refresh() rebuilds the signal links, recomputes the stored values and then calls
 * refreshLatency() and refreshSecondLine(). Those two also run alone, on the signals of the
 * latency cell and the traffic holder, and emit only when their text differs. They read fields
 * that refresh() sets, so it must fill these before calling them. The wording and the switch
 * decision come from the functions of home_rules.
 */
#include "pages/home/home_view.h"

#include "l10n/core_texts.h"
#include "l10n/generated/app_localizations.h"
#include "models/subscription.h"
#include "pages/home/home_rules.h"
#include "state/latency_cell_holder.h"
#include "state/traffic_holder.h"
#include "state/vantor_controller.h"
#include "ui/generated/vantor_texts.h"

namespace vantor {

namespace {

QString dotToneName(HomeDotTone tone) {
  switch (tone) {
    case HomeDotTone::accent:
      return QStringLiteral("accent");
    case HomeDotTone::error:
      return QStringLiteral("error");
    case HomeDotTone::success:
      return QStringLiteral("success");
    case HomeDotTone::secondary:
      break;
  }
  return QStringLiteral("secondary");
}

}  // namespace

HomeView::HomeView(QObject* parent) : QObject(parent) {}

QObject* HomeView::controller() const { return m_controller; }
QObject* HomeView::texts() const { return m_texts; }

void HomeView::setController(QObject* controller) {
  // An object of another type becomes null in the cast and is treated like clearing the
  // controller.
  auto* c = qobject_cast<VantorController*>(controller);
  if (c == m_controller) return;
  m_controller = c;
  emit inputsChanged();
  refresh();
}

void HomeView::setTexts(QObject* texts) {
  auto* t = qobject_cast<VantorTexts*>(texts);
  if (t == m_texts) return;
  m_texts = t;
  emit inputsChanged();
  refresh();
}

void HomeView::refresh() {
  // Links are dropped and made anew on each run, so they follow the current controller and texts
  // and do not pile up into repeated calls for one signal.
  for (const QMetaObject::Connection& link : std::as_const(m_links)) QObject::disconnect(link);
  m_links.clear();
  // Both inputs are needed, so they may be set in either order; the second one brings the first
  // full refresh.
  if (!m_controller || !m_texts) return;
  // The list compiles only because these signals share one pointer type; a signal with other
  // parameters needs its own connect.
  for (const auto signal : {&VantorController::subscriptionsChanged, &VantorController::phaseChanged,
                            &VantorController::currentNodeChanged, &VantorController::failureTextChanged,
                            &VantorController::proxyModeChanged, &VantorController::connectionMethodChanged,
                            &VantorController::ruleSourceChanged}) {
    m_links.append(connect(m_controller, signal, this, &HomeView::refresh));
  }
  m_links.append(connect(m_texts, &VantorTexts::changed, this, &HomeView::refresh));
  // Traffic updates touch the connected time alone, so they skip the full refresh.
  m_links.append(connect(m_controller->traffic(), &TrafficHolder::changed, this, &HomeView::refreshSecondLine));

  const AppLocalizations& l10n = m_texts->l10n();
  const VantorController& c = *m_controller;
  const ui::ConnectionPhase phase = c.phase();
  const std::optional<ui::ProxyNode> node = c.currentNode();
  const HomeStatus status = homeStatus(l10n, phase);

  m_hasSubscriptions = !c.subscriptions().isEmpty();
  m_hasNode = node.has_value();
  m_status = status.text;
  m_dotTone = dotToneName(status.dot);
  m_statusLine = homeStatusLine(l10n, phase, node ? std::optional(node->name) : std::nullopt);
  m_statusLabel = node ? l10n.homeStatusSemantics(status.text, node->name) : status.text;
  m_switchOn = homeSwitchOn(phase);
  m_failed = phase == ui::ConnectionPhase::failed;
  // Filled in every phase, with a default when the controller has no failure text; m_failed tells
  // whether there is a failure to show.
  m_failureMessage = c.failureText() ? CoreTexts::localize(l10n, *c.failureText(), true) : l10n.homeFailureDefault();
  m_proxyMode = c.proxyMode() == ui::ProxyMode::global ? QStringLiteral("global") : QStringLiteral("smart");
  m_connectionMethod = c.connectionMethod() == ui::ConnectionMethod::tun ? QStringLiteral("tun") : QStringLiteral("quick");
  m_rulesValue = c.ruleSource() == ui::RuleSource::custom ? l10n.rulesCustomLong() : l10n.rulesSystem();

  // Outside a connection, or without a node, the suffix is empty anyway, so no cell is followed
  // and the null clears an old suffix below.
  LatencyCellHolder* cell =
      node && phase == ui::ConnectionPhase::connected ? m_controller->latencyCell(node->tag) : nullptr;
  // This link is kept apart from m_links because it survives a refresh that finds the same cell;
  // it is remade only when the server or phase brings another.
  if (cell != m_cell) {
    QObject::disconnect(m_cellLink);
    m_cell = cell;
    if (cell) m_cellLink = connect(cell, &LatencyCellHolder::changed, this, &HomeView::refreshLatency);
  }
  emit changed();
  // Both calls come last because they depend on m_hasNode, m_hasSubscriptions and m_cell from
  // above.
  refreshLatency();
  refreshSecondLine();
}

void HomeView::refreshLatency() {
  QString suffix;
  // m_cell is a QPointer, so a holder that has been destroyed reads as null and yields an empty
  // suffix.
  if (m_controller && m_cell) suffix = homeLatencySuffix(m_controller->phase(), m_hasNode, m_cell->value());
  if (suffix == m_latencySuffix) return;
  m_latencySuffix = suffix;
  emit latencyChanged();
}

void HomeView::refreshSecondLine() {
  if (!m_controller || !m_texts) return;
  const QString line = homeSecondLine(m_texts->l10n(), m_controller->phase(), m_hasSubscriptions, m_hasNode,
                                      m_controller->traffic()->value().connectedFor);
  // The time is shown in whole seconds, and in minutes from one hour on, so many traffic updates
  // give the same line and stop here.
  if (line == m_secondLine) return;
  m_secondLine = line;
  emit secondLineChanged();
}

bool HomeView::switchChanged(bool on) {
  if (!m_controller) return false;
  // The controller is not told anything in this case; the caller has to act on the true. Turning
  // off never comes here, even without a node.
  if (homeSwitchAction(on, m_controller->currentNode().has_value()) == HomeSwitchAction::addSubscription) return true;
  m_controller->requestConnection(on);
  return false;
}

void HomeView::revealCurrentGroup() {
  if (!m_controller) return;
  if (ui::Subscription* current = m_controller->currentSubscription()) {
    // The call toggles, so without the test a group that is already open would be closed.
    if (!m_controller->expanded().contains(current->id())) m_controller->toggleGroup(current->id());
  }
}

void HomeView::reconnect() {
  // Skips homeSwitchAction(), so unlike the switch it asks for the connection without looking for
  // a node first.
  if (m_controller) m_controller->requestConnection(true);
}

void HomeView::setMode(const QString& mode) {
  // Any name other than "global" selects smart, the same fallback refresh() uses in the other
  // direction.
  if (m_controller) m_controller->setMode(mode == QLatin1String("global") ? ui::ProxyMode::global : ui::ProxyMode::smart);
}

void HomeView::setConnectionMethod(const QString& method) {
  // Likewise, any name other than "tun" selects quick.
  if (m_controller)
    m_controller->setConnectionMethod(method == QLatin1String("tun") ? ui::ConnectionMethod::tun
                                                                     : ui::ConnectionMethod::quick);
}

bool HomeView::controlStacked(double width, double segmentWidth, double textScale, double wordsFitWidth) {
  return homeControlStacked(width, segmentWidth, textScale, wordsFitWidth);
}

double HomeView::segmentBoxWidth(double segmentWidth, double textScale, double wordsFitWidth) {
  return homeSegmentBoxWidth(segmentWidth, textScale, wordsFitWidth);
}

bool HomeView::rulesLinkStacked(double width, double textScale) { return homeRulesLinkStacked(width, textScale); }

}  // namespace vantor
