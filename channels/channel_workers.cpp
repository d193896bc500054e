#include "channels/channel_workers.h"

#include <QThreadPool>

namespace vantor {

void runOnChannelWorker(std::function<void()> work) {
  // Waits for running work when the program ends.
  static QThreadPool pool;
  pool.start(std::move(work));
}

}  // namespace vantor
