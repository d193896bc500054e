#include "base/async/worker_pool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace vantor {

QThreadPool* workerPool() {
  static QThreadPool* const pool = [] {
    QThreadPool* global = QThreadPool::globalInstance();
    global->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    return global;
  }();
  return pool;
}

}  // namespace vantor
