#pragma once

namespace vantor {

// Refreshes the subscriptions whose automatic update is due: at launch,
// periodically while the application runs, and when it comes to the front.
// Passes never overlap; a request during a pass joins it. Event-loop thread only.
class UpdateScheduler {
 public:
  virtual ~UpdateScheduler() = default;

  // Starts the periodic timer and the launch pass; later calls do nothing.
  virtual void start() = 0;
  // The application came to the front: a pass unless one is running.
  virtual void onForeground() = 0;
};

}  // namespace vantor
