#include "support/event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace vantor::test {

void drainPostedWork() {
  auto* dispatcher = QAbstractEventDispatcher::instance();
  for (int round = 0, idle = 0; round < 100000 && idle < 2; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool worked = dispatcher ? dispatcher->processEvents(QEventLoop::AllEvents) : false;
    idle = worked ? 0 : idle + 1;
  }
}

bool spinUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

}  // namespace vantor::test
