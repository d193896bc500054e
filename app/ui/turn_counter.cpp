#include "turn_counter.h"

#include <QQuickWindow>

#include <utility>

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

QQuickWindow* TurnCounter::frames() const { return m_frames; }

void TurnCounter::setFrames(QQuickWindow* window) {
  if (window == m_frames) return;
  m_frames = window;
  emit changed();
}

void TurnCounter::schedule() {
  if (value() >= m_target || m_timer.isActive() || m_frameLink) return;
  if (m_frames && m_frames->isVisible() && m_frames->isExposed()) {
    m_frameLink = connect(m_frames, &QQuickWindow::frameSwapped, this, &TurnCounter::framed);
    // A window hidden meanwhile draws no frame: the step then waits no longer.
    m_hiddenLink = connect(m_frames, &QWindow::visibleChanged, this, [this](bool shown) {
      if (!shown) framed();
    });
    m_frames->update();
    return;
  }
  m_timer.start();
}

void TurnCounter::framed() {
  disconnect(std::exchange(m_frameLink, {}));
  disconnect(std::exchange(m_hiddenLink, {}));
  // Posted, so the step's timer is started once the turn that drew the frame is over.
  QMetaObject::invokeMethod(&m_timer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void TurnCounter::step() {
  if (value() >= m_target) return;
  m_value = value() + 1;
  emit changed();
  schedule();
}

}  // namespace vantor
