#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <algorithm>

class QQuickWindow;

namespace vantor {

// Counts towards `target` one step per turn of the event loop (an event-loop timer,
// so each step is a turn of its own and frames are drawn between steps), never below
// any `floor` it was given: the value never goes down. Lets a screen build what is out of sight a piece at a time after its first
// frame. With `frames` set to a window that shows, each step also waits for a frame of
// that window drawn after the last step: the loop runs its due timers together, so a
// step and the frame it made work for would otherwise fall in one turn. Event-loop thread only.
class TurnCounter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE(<QQuickWindow>)
  Q_PROPERTY(int target READ target WRITE setTarget NOTIFY changed)
  Q_PROPERTY(int floor READ floor WRITE setFloor NOTIFY changed)
  Q_PROPERTY(int value READ value NOTIFY changed)
  Q_PROPERTY(QQuickWindow* frames READ frames WRITE setFrames NOTIFY changed)

 public:
  explicit TurnCounter(QObject* parent = nullptr);

  int target() const { return m_target; }
  void setTarget(int target);
  int floor() const { return m_floor; }
  void setFloor(int floor);
  // At least every floor given so far; one more each turn until it reaches `target`.
  int value() const { return m_value; }
  QQuickWindow* frames() const;
  void setFrames(QQuickWindow* window);

 signals:
  void changed();

 private:
  void step();
  void schedule();
  void framed();

  QTimer m_timer;
  QPointer<QQuickWindow> m_frames;
  QMetaObject::Connection m_frameLink;
  QMetaObject::Connection m_hiddenLink;
  int m_target = 0;
  int m_floor = 0;
  int m_value = 0;
};

}  // namespace vantor
