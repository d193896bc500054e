#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlIncubationController>
#include <QTimer>

class QQuickWindow;

namespace vantor {

// Makes what the engine loads asynchronously in slices of at most `sliceMs` (an object
// under way is finished, so a slice may run over by one object's making), one slice a
// turn of the loop, each slice in the turn after the one before. Between two slices the
// loop takes its input, timers and frames, so no turn holds it longer than a slice and
// a frame; unlike the window's own controller, which rests a third of a frame between
// slices, nothing is left idle while there is something to make. With a window to
// follow, a slice due in a turn that already drew one of its frames waits for the next
// turn: a frame that takes in a large part made so far costs as much as a slice. Main
// thread only.
class SlicedIncubationController final : public QObject, public QQmlIncubationController {
 public:
  explicit SlicedIncubationController(int sliceMs, QObject* parent = nullptr);

  // The window whose frames (drawn on this thread) no slice shares a turn with.
  void followFrames(QQuickWindow* window);

 protected:
  void incubatingObjectCountChanged(int count) override;

 private:
  void slice();

  int m_sliceMs;
  QTimer m_next;
  QPointer<QQuickWindow> m_window;
  QMetaObject::Connection m_frameLink;
  // Turns of the loop, counted as its dispatcher wakes, and the one the last frame
  // was drawn in.
  quint64 m_turn = 0;
  quint64 m_frameTurn = 0;
  bool m_framed = false;
};

}  // namespace vantor
