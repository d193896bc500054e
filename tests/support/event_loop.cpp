#include "base/async/worker_pool.h"
#include "support/event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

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
  if (done()) return true;
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher) return false;
  // A nested loop sleeps in the dispatcher between events; the condition is
  // looked at each time it is about to sleep, so nothing polls.
  QEventLoop loop;
  bool met = false;
  // A condition that runs a task turns the loop itself: it is not looked at
  // again from inside that turn.
  bool looking = false;
  const auto check = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
    if (met || looking) return;
    looking = true;
    met = done();
    looking = false;
    if (met) loop.quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(limitMs);
  loop.exec();
  QObject::disconnect(check);
  return met || done();
}

namespace {

// A test may end while a worker still runs a job whose result resumes a
// coroutine on the loop; the next test, or the exit, must not inherit it.
class DrainAfterTest final : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    for (int round = 0; round < 100; ++round) {
      drainPostedWork();
      if (vantor::workerPool()->activeThreadCount() == 0) return;
      endWorkerThreads();
    }
  }
};

}  // namespace

void drainAfterEachTest() { testing::UnitTest::GetInstance()->listeners().Append(new DrainAfterTest); }

// A task stuck for good must not hang the exit: the wait has a bound.
void endWorkerThreads() { vantor::workerPool()->waitForDone(60'000); }

}  // namespace vantor::test
