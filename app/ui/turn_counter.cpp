#include "turn_counter.h"

namespace vantor {

TurnCounter::TurnCounter(QObject* parent) : QObject(parent) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(0);
  connect(&m_timer, &QTimer::timeout, this, &TurnCounter::step);
}

void TurnCounter::setTarget(int target) {
  if (target == m_target) return;
  m_target = target;
  schedule();
  emit changed();
}

void TurnCounter::setFloor(int floor) {
  if (floor == m_floor) return;
  m_floor = floor;
  m_value = std::max(m_value, floor);
  schedule();
  emit changed();
}

void TurnCounter::schedule() {
  if (value() < m_target && !m_timer.isActive()) m_timer.start();
}

void TurnCounter::step() {
  if (value() >= m_target) return;
  m_value = value() + 1;
  emit changed();
  schedule();
}

}  // namespace vantor
