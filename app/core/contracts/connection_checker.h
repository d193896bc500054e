#pragma once

#include <memory>

#include "base/async/broadcaster.h"
#include "base/async/cancel_token.h"
#include "core/contracts/connection_check_context.h"
#include "core/model/connection_check_report.h"

namespace vantor {

// The reports of one check run.
using CheckReportStream = std::shared_ptr<Broadcaster<ConnectionCheckReport>>;

// Runs the four-part connection check. Event-loop thread only.
class ConnectionChecker {
 public:
  virtual ~ConnectionChecker() = default;

  // Publishes report snapshots, from the event loop and never inside this
  // call (so a listener subscribed right after it returns sees them all): it
  // starts with all four rows running ("检查中…") and pending, and ends with
  // the final report, not pending. Cancelling the token stops the run.
  virtual CheckReportStream run(ConnectionCheckContext context, CancelToken cancel) = 0;
};

}  // namespace vantor
