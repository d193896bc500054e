#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell/window_geometry.h"

namespace vantor::host {

// What the main window asks of the tray; an absent hook means no tray.
struct WindowTrayHooks {
  // The close decision: false hides the window to the tray, true quits.
  std::function<bool(bool keepRunning)> onMainWindowClose;
  // The screen's pixel density changed: the icon is drawn again.
  std::function<void()> onDpiChanged;
};

// The main window as the entry and the exit sequence drive it. Platform
// thread only.
class HostWindow {
 public:
  virtual ~HostWindow() = default;

  virtual void SetStartedHidden(bool hidden) = 0;
  // The arguments handed to the application module (no "--tray", no link).
  virtual void SetEntryArguments(std::vector<std::string>) {}
  // The exit sequence, run when a close is not kept in the tray.
  virtual void SetQuitHandler(std::function<void()>) {}
  // "Keep running when the window is closed"; true when unset.
  virtual void SetCloseHandler(std::function<bool()>) {}
  virtual void SetTray(WindowTrayHooks) {}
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
  // the process is asked to end (SIGTERM, SIGINT, SIGHUP).
  virtual void RunLoop(const std::function<void()>& onQuitSignal) = 0;
  virtual void QuitLoop() = 0;
};

}  // namespace vantor::host
