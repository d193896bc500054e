#include "base/async/worker_pool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace vantor {

QThreadPool* workerPool() {
  static QThreadPool* const pool = [] {
    QThreadPool* global = QThreadPool::globalInstance();
    global->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    // A thread is made by whoever starts work on it, mostly the event loop,
    // where making one costs more than most jobs: idle threads are kept for
    // the next burst (hours later for refreshes) instead of ending after 30 s.
    global->setExpiryTimeout(-1);
    return global;
  }();
  return pool;
}

}  // namespace vantor
