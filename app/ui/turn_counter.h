#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <algorithm>

namespace vantor {

// Counts towards `target` one step per turn of the event loop (an event-loop timer,
// so each step is a turn of its own and frames are drawn between steps), never below
// any `floor` it was given: the value never goes down. Lets a screen build what is out of sight a piece at a time after its first
// frame. Event-loop thread only.
class TurnCounter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int target READ target WRITE setTarget NOTIFY changed)
  Q_PROPERTY(int floor READ floor WRITE setFloor NOTIFY changed)
  Q_PROPERTY(int value READ value NOTIFY changed)

 public:
  explicit TurnCounter(QObject* parent = nullptr);

  int target() const { return m_target; }
  void setTarget(int target);
  int floor() const { return m_floor; }
  void setFloor(int floor);
  // At least every floor given so far; one more each turn until it reaches `target`.
  int value() const { return m_value; }

 signals:
  void changed();

 private:
  void step();
  void schedule();

  QTimer m_timer;
  int m_target = 0;
  int m_floor = 0;
  int m_value = 0;
};

}  // namespace vantor
