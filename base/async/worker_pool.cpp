#include "base/async/worker_pool.h"

#include <QMutex>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace vantor {
namespace {

int poolThreads() { return std::max(1, QThread::idealThreadCount() - 1); }

// Shares held, and the lock that keeps the count and the pool's size in step.
QMutex g_sharesMutex;
int g_shares = 0;

void resizeForShares() { workerPool()->setMaxThreadCount(std::max(1, poolThreads() - g_shares)); }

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

CoreShare::CoreShare() {
  QMutexLocker lock(&g_sharesMutex);
  ++g_shares;
  resizeForShares();
}

CoreShare::~CoreShare() {
  QMutexLocker lock(&g_sharesMutex);
  --g_shares;
  resizeForShares();
}

}  // namespace vantor
