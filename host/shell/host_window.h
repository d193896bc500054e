#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/shell/window_geometry.h"

namespace vantor::host {

// The main window as the entry and the exit sequence drive it. Platform
// thread only.
class HostWindow {
 public:
  virtual ~HostWindow() = default;

  virtual void SetStartedHidden(bool hidden) = 0;
  // Creates the window; false when it cannot be made.
  virtual bool Create(const WindowGeometry& geometry, std::u16string_view title) = 0;
  // Shows the window (restoring it when minimised) and brings it forward.
  virtual void Raise() = 0;
  virtual void Hide() = 0;
  // A launch link that a second start handed over.
  virtual void DeliverLaunchLink(const std::string& link) = 0;
  // Runs `onReady` on the loop whenever `fd` is readable.
  virtual void WatchReadable(int fd, std::function<void()> onReady) = 0;
  // Runs the event loop until QuitLoop; `onQuitSignal` runs on the loop when
  // the process is asked to end (SIGTERM, SIGINT).
  virtual void RunLoop(const std::function<void()>& onQuitSignal) = 0;
  virtual void QuitLoop() = 0;
};

}  // namespace vantor::host
