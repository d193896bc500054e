/*
 * Keeps one chart spec in step with its inputs: phase and texts arrive through onState, snapshots
 * through onSnapshot, and the look through the setters that share change. Each route writes its
 * part, emits the signals bound to it and asks for a repaint; paint then draws from the spec and
 * the label font. The figures are not stored but read from the traffic holder on request, with the
 * spec deciding whether they count as live.
 */
#include "ui/traffic_chart_item.h"

#include <QPainter>

#include "l10n/generated/app_localizations.h"
#include "state/traffic_holder.h"
#include "state/vantor_controller.h"
#include "ui/generated/vantor_texts.h"

namespace vantor {

TrafficChartItem::TrafficChartItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The figures and the accessible label depend on the live flag, so a spec change has to refresh
  // their bindings too.
  connect(this, &TrafficChartItem::specChanged, this, &TrafficChartItem::ratesChanged);
}

QObject* TrafficChartItem::controller() const { return m_controller; }
QObject* TrafficChartItem::texts() const { return m_texts; }

void TrafficChartItem::setController(QObject* controller) {
  auto* c = qobject_cast<VantorController*>(controller);
  if (c == m_controller) return;
  m_controller = c;
  m_source = c ? c->traffic() : nullptr;
  emit sourceChanged();
  // onState moves the links from the old source to the new one; onSnapshot then loads the value
  // already held, for which no signal would come.
  onState();
  onSnapshot();
}

void TrafficChartItem::setTexts(QObject* texts) {
  auto* t = qobject_cast<VantorTexts*>(texts);
  if (t == m_texts) return;
  m_texts = t;
  emit sourceChanged();
  onState();
}

void TrafficChartItem::onState() {
  // All links are rebuilt on each run, so this stays correct whichever object was swapped. It also
  // runs from these same signals: Qt allows a connection to be dropped during delivery, and one
  // made then is not called by that emission.
  for (const QMetaObject::Connection& link : std::as_const(m_links)) QObject::disconnect(link);
  m_links.clear();
  if (m_controller) {
    m_links.append(connect(m_controller, &VantorController::phaseChanged, this, &TrafficChartItem::onState));
  }
  if (m_source) m_links.append(connect(m_source, &TrafficHolder::changed, this, &TrafficChartItem::onSnapshot));
  if (m_texts) m_links.append(connect(m_texts, &VantorTexts::changed, this, &TrafficChartItem::onState));

  const ui::ConnectionPhase phase = m_controller ? m_controller->phase() : ui::ConnectionPhase::disconnected;
  // Changes go into a copy, so a run that alters nothing visible ends without a signal or repaint.
  // Without texts the previous wording stays.
  TrafficChartSpec next = m_spec;
  next.live = phase == ui::ConnectionPhase::connected;
  if (m_texts) {
    const AppLocalizations& l10n = m_texts->l10n();
    switch (phase) {
      case ui::ConnectionPhase::connecting:
        next.status = l10n.statusConnecting();
        break;
      case ui::ConnectionPhase::failed:
        next.status = l10n.statusFailed();
        break;
      case ui::ConnectionPhase::connected:
        // Drawn only while connected with no points yet; once there are points, the curves take
        // its place.
        next.status = l10n.trafficWaiting();
        break;
      case ui::ConnectionPhase::disconnected:
        next.status = l10n.statusDisconnected();
        break;
    }
    next.leftLabel = l10n.traffic30sAgo();
    next.rightLabel = l10n.trafficNow();
  }
  if (next.live == m_spec.live && next.status == m_spec.status && next.leftLabel == m_spec.leftLabel &&
      next.rightLabel == m_spec.rightLabel)
    return;
  m_spec = next;
  emit specChanged();
  update();
}

void TrafficChartItem::onSnapshot() {
  const ui::TrafficSnapshot snapshot = m_source ? m_source->value() : ui::TrafficSnapshot::idle();
  // The holder signals only for a snapshot unlike the held one, so each signal is a new one.
  const double before = m_ceiling.value();
  m_ceiling.of(snapshot, ++m_snapshots);
  if (m_ceiling.value() != before) emit ceilingChanged();
  // The spec gets the ceiling after it has seen this snapshot, so points and scale match in the
  // next paint.
  m_spec.ceiling = m_ceiling.value();
  m_spec.points = snapshot.points;
  emit ratesChanged();
  update();
}

TrafficRate TrafficChartItem::rate(bool download) const {
  // The holder may still have rates from before the connection ended; they are not shown once the
  // phase has changed.
  if (!m_spec.live || !m_source) return TrafficRate::of(0);
  const ui::TrafficSnapshot& s = m_source->value();
  return TrafficRate::of(download ? s.latestDownload : s.latestUpload);
}

QString TrafficChartItem::accessibleLabel() const {
  if (!m_texts) return {};
  const AppLocalizations& l10n = m_texts->l10n();
  return m_spec.live ? l10n.trafficChartSemantics(rate(true).text(), rate(false).text()) : l10n.trafficIdleSemantics();
}

QString TrafficChartItem::tooltip() const {
  if (!m_texts) return {};
  return m_texts->l10n().trafficTooltip(rate(true).text(), rate(false).text());
}

template <typename T>
void TrafficChartItem::change(T& field, const T& value) {
  if (field == value) return;
  field = value;
  emit specChanged();
  update();
}

void TrafficChartItem::setDownloadColor(const QColor& c) { change(m_spec.download, c); }
void TrafficChartItem::setUploadColor(const QColor& c) { change(m_spec.upload, c); }
void TrafficChartItem::setGridColor(const QColor& c) { change(m_spec.grid, c); }
void TrafficChartItem::setLabelColor(const QColor& c) { change(m_spec.label, c); }
void TrafficChartItem::setTextScale(double s) { change(m_spec.textScale, s); }

void TrafficChartItem::setLabelFont(const QFont& font) { change(m_labelFont, font); }

void TrafficChartItem::paint(QPainter* painter) {
  ++m_paints;
  // paintTrafficChart takes the face from the painter and sets its own pixel size, so the size of
  // this font has no effect.
  painter->setFont(m_labelFont);
  paintTrafficChart(*painter, m_spec, width(), height());
  emit painted();
}

}  // namespace vantor
