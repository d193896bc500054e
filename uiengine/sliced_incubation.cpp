#include "uiengine/sliced_incubation.h"

namespace vantor {

SlicedIncubationController::SlicedIncubationController(int sliceMs, QObject* parent)
    : QObject(parent), m_sliceMs(sliceMs) {
  // A timer, not a posted call: posted work, input and due timers (frames among them)
  // all get their turn before each slice.
  m_next.setSingleShot(true);
  m_next.setInterval(0);
  connect(&m_next, &QTimer::timeout, this, &SlicedIncubationController::slice);
}

void SlicedIncubationController::incubatingObjectCountChanged(int count) {
  if (count > 0 && !m_next.isActive()) m_next.start();
}

void SlicedIncubationController::slice() {
  incubateFor(m_sliceMs);
  if (incubatingObjectCount() > 0) m_next.start();
}

}  // namespace vantor
