/*
 * Routes a latency cell through a hold and words what the hold shows for QML. The hold is built
 * once a controller is set, as it needs that controller's clock, so cell, controller and texts may
 * be set in any order. The three shown values are not stored: each read computes them afresh, and
 * shownChanged makes bindings read again.
 */
#include "ui/node_latency_state.h"

#include "state/latency_cell_holder.h"
#include "state/vantor_controller.h"
#include "ui/generated/vantor_texts.h"
#include "ui/latency_display.h"

namespace vantor {

NodeLatencyState::NodeLatencyState(QObject* parent) : QObject(parent) {}

NodeLatencyState::~NodeLatencyState() = default;

QObject* NodeLatencyState::cell() const { return m_cell; }
QObject* NodeLatencyState::controller() const { return m_controller; }
QObject* NodeLatencyState::texts() const { return m_texts; }

void NodeLatencyState::setCell(QObject* cell) {
  auto* holder = qobject_cast<LatencyCellHolder*>(cell);
  if (holder == m_cell) return;
  m_cell = holder;
  emit cellChanged();
  // Before there is a hold, the cell waits in m_cell until rebuild passes it on.
  if (m_hold) m_hold->setSource(holder);
}

void NodeLatencyState::setController(QObject* controller) {
  auto* c = qobject_cast<VantorController*>(controller);
  if (c == m_controller) return;
  m_controller = c;
  emit controllerChanged();
  rebuild();
}

void NodeLatencyState::setTexts(QObject* texts) {
  auto* t = qobject_cast<VantorTexts*>(texts);
  if (t == m_texts) return;
  // Otherwise a language change in the replaced texts would still emit shownChanged here.
  QObject::disconnect(m_textsLink);
  m_texts = t;
  if (t) m_textsLink = connect(t, &VantorTexts::changed, this, &NodeLatencyState::shownChanged);
  emit textsChanged();
  emit shownChanged();
}

void NodeLatencyState::rebuild() {
  m_hold.reset();
  if (m_controller) {
    m_hold = std::make_unique<NodeLatencyHold>(m_controller->clock());
    connect(m_hold.get(), &NodeLatencyHold::shownChanged, this, &NodeLatencyState::shownChanged);
    m_hold->setSource(m_cell);
  }
  emit shownChanged();
}

bool NodeLatencyState::testing() const { return m_hold && m_hold->shown().testing; }

QString NodeLatencyState::text() const {
  if (!m_texts || !m_hold) return {};
  return latencyLook(m_texts->l10n(), m_hold->shown().ms).text;
}

QString NodeLatencyState::tone() const {
  // Without texts or a hold the text is empty, but the tone stays a valid role name.
  if (!m_texts || !m_hold) return latencyToneName(LatencyTone::secondary);
  return latencyToneName(latencyLook(m_texts->l10n(), m_hold->shown().ms).tone);
}

}  // namespace vantor
