#include "channels/channel_workers.h"

#include <QThreadPool>

#include "base/async/worker_pool.h"

namespace vantor {

void runOnChannelWorker(std::function<void()> work) {
  // Waits for running work when the program ends.
  static QThreadPool pool;
  pool.start([work = std::move(work)] {
    lowerWorkerWeight();
    work();
  });
}

}  // namespace vantor
