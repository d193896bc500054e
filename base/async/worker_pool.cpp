#include "base/async/worker_pool.h"

#include <QMutex>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace vantor {
namespace {

int poolThreads() { return std::max(1, QThread::idealThreadCount() - 1); }

// The pool's own size stays put: a pool made smaller ends threads as they
// finish, and grown again makes new ones on whoever starts work, mostly the
// event loop. The bound is kept here instead.
struct WorkGate {
  QMutex mutex;
  std::deque<std::function<void()>> waiting;
  int running = 0;
  int shares = 0;
  int limit() const { return std::max(1, poolThreads() - shares); }
};

WorkGate& workGate() {
  static WorkGate gate;
  return gate;
}

void runInTurn(std::function<void()> job) {
  WorkGate& gate = workGate();
  for (;;) {
    job();
    job = nullptr;  // what it held goes here, off the lock
    QMutexLocker lock(&gate.mutex);
    if (gate.waiting.empty() || gate.running > gate.limit()) {
      --gate.running;
      return;
    }
    job = std::move(gate.waiting.front());
    gate.waiting.pop_front();
  }
}

void launch(std::function<void()> job) {
  workerPool()->start([job = std::move(job)]() mutable { runInTurn(std::move(job)); });
}

}  // namespace

QThreadPool* workerPool() {
  static QThreadPool* const pool = [] {
    QThreadPool* global = QThreadPool::globalInstance();
    global->setMaxThreadCount(poolThreads());
    // A thread is made by whoever starts work on it, mostly the event loop,
    // where making one costs more than most jobs: idle threads are kept for
    // the next burst (hours later for refreshes) instead of ending after 30 s.
    global->setExpiryTimeout(-1);
    return global;
  }();
  return pool;
}

void startOnWorker(std::function<void()> job) {
  WorkGate& gate = workGate();
  QMutexLocker lock(&gate.mutex);
  if (gate.running >= gate.limit()) {
    gate.waiting.push_back(std::move(job));
    return;
  }
  ++gate.running;
  lock.unlock();
  launch(std::move(job));
}

CoreShare::CoreShare() {
  WorkGate& gate = workGate();
  QMutexLocker lock(&gate.mutex);
  ++gate.shares;
}

CoreShare::~CoreShare() {
  WorkGate& gate = workGate();
  std::vector<std::function<void()>> freed;
  {
    QMutexLocker lock(&gate.mutex);
    --gate.shares;
    while (!gate.waiting.empty() && gate.running < gate.limit()) {
      ++gate.running;
      freed.push_back(std::move(gate.waiting.front()));
      gate.waiting.pop_front();
    }
  }
  for (std::function<void()>& job : freed) launch(std::move(job));
}

}  // namespace vantor
