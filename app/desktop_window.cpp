/*
 * Builds the main window's options and passes them to the plug-in, which applies them while
 * waiting for readiness.
 */
#include "desktop_window.h"

namespace vantor {

WindowOptions desktopWindowOptions() {
  WindowOptions options;
  options.size = QSize(1040, 840);
  options.center = true;
  options.minimumSize = QSize(360, 440);
  options.titleBarStyle = TitleBarStyle::hidden;
  // The window buttons stay although the title bar is hidden.
  options.windowButtonVisibility = true;
  return options;
}

QCoro::Task<void> prepareDesktopWindow(WindowPlugin& window) {
  QCoro::Task<void> ready = window.waitUntilReadyToShow(desktopWindowOptions());
  co_await std::move(ready);
}

}  // namespace vantor
