#pragma once

#include <string>

namespace vantor::os {

struct TrayModel {
  bool canConnect = false;
  // "starting", "running", "stopping" or "stopped".
  std::string connStatus;
  std::u16string node;

  bool operator==(const TrayModel&) const = default;
};

// The host's notification-area icon as the bridge sees it.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Any thread.
  virtual void SetStatusText(std::u16string text, bool startInFlight) = 0;
  // The platform thread.
  virtual void SetModel(const TrayModel& model) = 0;
  // A disconnect asked of the helper failed. Any thread.
  virtual void NotifyStopFailed() = 0;
};

}  // namespace vantor::os
