#include "base/async/loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>

#include <chrono>
#include <deque>
#include <utility>

namespace vantor {
namespace {

struct PacedQueue {
  QMutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;  // a drain is posted and has not yet finished
  QCoreApplication* scheduledOn = nullptr;  // an application gone since took its drain along
};

PacedQueue& pacedQueue() {
  static PacedQueue queue;
  return queue;
}

void drainPaced();

void scheduleDrain(QCoreApplication* app) {
  if (app) QMetaObject::invokeMethod(app, &drainPaced, Qt::QueuedConnection);
}

void drainPaced() {
  PacedQueue& queue = pacedQueue();
  const auto start = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    std::function<void()> next;
    {
      QMutexLocker lock(&queue.mutex);
      if (queue.work.empty()) {
        queue.scheduled = false;
        return;
      }
      // Posted now, the drain lands behind whatever this pass let in meanwhile.
      if (!first && std::chrono::steady_clock::now() - start >= kPacedBatch) {
        QCoreApplication* const app = queue.scheduledOn;
        lock.unlock();
        scheduleDrain(app);
        return;
      }
      next = std::move(queue.work.front());
      queue.work.pop_front();
    }
    try {
      next();
    } catch (...) {
      // The rest still runs, in a pass of its own.
      scheduleDrain(QCoreApplication::instance());
      throw;
    }
  }
}

}  // namespace

void postToLoop(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void postPaced(std::function<void()> work) {
  PacedQueue& queue = pacedQueue();
  QMutexLocker lock(&queue.mutex);
  queue.work.push_back(std::move(work));
  QCoreApplication* const app = QCoreApplication::instance();
  if (queue.scheduled && queue.scheduledOn == app) return;
  queue.scheduled = app != nullptr;
  queue.scheduledOn = app;
  lock.unlock();
  scheduleDrain(app);
}

void YieldToLoop::await_suspend(std::coroutine_handle<> h) const {
  postToLoop([h] { h.resume(); });
}

void PacedTurn::await_suspend(std::coroutine_handle<> h) const {
  postPaced([h] { h.resume(); });
}

}  // namespace vantor
