#include "uiengine/sliced_incubation.h"

#include <QAbstractEventDispatcher>
#include <QQuickWindow>
#include <QThread>

namespace vantor {

SlicedIncubationController::SlicedIncubationController(int sliceMs, QObject* parent)
    : QObject(parent), m_sliceMs(sliceMs) {
  // A timer, not a posted call: posted work, input and due timers (frames among them)
  // all get their turn before each slice.
  m_next.setSingleShot(true);
  m_next.setInterval(0);
  connect(&m_next, &QTimer::timeout, this, &SlicedIncubationController::slice);
  // A turn starts as the loop goes to wait or, asked not to wait, wakes.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { ++m_turn; });
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { ++m_turn; });
  }
}

void SlicedIncubationController::followFrames(QQuickWindow* window) {
  disconnect(m_frameLink);
  m_window = window;
  if (window == nullptr) return;
  // Direct: with the window's loop on this thread the frame is drawn inside the turn.
  m_frameLink = connect(
      window, &QQuickWindow::frameSwapped, this,
      [this] {
        if (QThread::currentThread() != thread()) return;
        m_frameTurn = m_turn;
        m_framed = true;
      },
      Qt::DirectConnection);
}

void SlicedIncubationController::incubatingObjectCountChanged(int count) {
  if (count > 0 && !m_next.isActive()) m_next.start();
}

void SlicedIncubationController::slice() {
  // The loop runs its due timers together, a frame's among them: the slice waits for
  // the next turn, which starts with the timers that were waiting meanwhile.
  if (m_framed && m_frameTurn == m_turn) {
    m_framed = false;
    m_next.start();
    return;
  }
  m_framed = false;
  incubateFor(m_sliceMs);
  if (incubatingObjectCount() > 0) m_next.start();
}

}  // namespace vantor
