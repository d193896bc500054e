#pragma once

#include <QCoro/QCoroTask>

#include "uiengine/window_plugin.h"

namespace vantor {

// The main window as the module wants it: 1040 x 840 logical pixels,
// centred, at least 360 x 440, its title bar drawn by the module. A fresh
// value on every call.
WindowOptions desktopWindowOptions();

// Waits until the window can be shown and applies desktopWindowOptions();
// shows nothing. The plug-in must outlive the wait.
QCoro::Task<void> prepareDesktopWindow(WindowPlugin& window);

}  // namespace vantor
