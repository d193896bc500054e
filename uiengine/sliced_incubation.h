#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

namespace vantor {

// Makes what the engine loads asynchronously in slices of at most `sliceMs` (an object
// under way is finished, so a slice may run over by one object's making), one slice a
// turn of the loop, each slice in the turn after the one before. Between two slices the
// loop takes its input, timers and frames, so no turn holds it longer than a slice and
// a frame; unlike the window's own controller, which rests a third of a frame between
// slices, nothing is left idle while there is something to make. Main thread only.
class SlicedIncubationController final : public QObject, public QQmlIncubationController {
 public:
  explicit SlicedIncubationController(int sliceMs, QObject* parent = nullptr);

 protected:
  void incubatingObjectCountChanged(int count) override;

 private:
  void slice();

  int m_sliceMs;
  QTimer m_next;
};

}  // namespace vantor
