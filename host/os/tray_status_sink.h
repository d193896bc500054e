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

// The tray as the helper transport and the channel see it: the status word,
// the connection model and a failed disconnect, handed to the shell's icon.
class TrayStatusSink {
 public:
  virtual ~TrayStatusSink() = default;
  // Any thread.
  virtual void SetStatusText(std::u16string text, bool startInFlight) = 0;
  // The platform thread.
  virtual void SetModel(const TrayModel& model) = 0;
  // A disconnect asked of the helper failed. Any thread.
  virtual void NotifyStopFailed() = 0;
};

}  // namespace vantor::os
