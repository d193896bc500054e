#include "base/async/worker_pool.h"

#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantor {

namespace {

// A worker this much nicer than the thread that made it gets about a third of
// its weight: the loop wins a shared core, the worker still advances.
constexpr int kWorkerNicenessStep = 5;
constexpr int kNicest = 19;

}  // namespace

QThreadPool* workerPool() {
  static QThreadPool* const pool = [] {
    QThreadPool* global = QThreadPool::globalInstance();
    global->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    return global;
  }();
  return pool;
}

void lowerWorkerWeight() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  // Per thread on Linux; raising the niceness needs no privilege. A failure
  // leaves the thread as it was, which is only slower for the loop.
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, self, std::min(kNicest, now + kWorkerNicenessStep));
}

}  // namespace vantor
