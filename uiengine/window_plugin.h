#pragma once

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

#include <optional>

namespace vantor {

enum class TitleBarStyle { normal, hidden };

// What a module asks of its window before it is shown. Absent values are
// left as the window has them.
struct WindowOptions {
  std::optional<QSize> size{};
  bool center = false;
  std::optional<QSize> minimumSize{};
  std::optional<QSize> maximumSize{};
  TitleBarStyle titleBarStyle = TitleBarStyle::normal;
  bool windowButtonVisibility = true;
  std::optional<bool> alwaysOnTop{};
  std::optional<bool> fullScreen{};
  std::optional<bool> skipTaskbar{};
  std::optional<QString> backgroundColor{};
  std::optional<QString> title{};

  bool operator==(const WindowOptions&) const = default;
};

// The UI engine's window-management plug-in as the module sees it: the
// host's main window. Event-loop thread only; calls may fail with any
// exception (a host that does not answer).
class WindowPlugin {
 public:
  virtual ~WindowPlugin() = default;

  // Completes once the plug-in can take calls.
  virtual QCoro::Task<void> ensureInitialized() = 0;
  // Waits until the window can be shown, applies the options and completes;
  // shows nothing itself.
  virtual QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) = 0;
  virtual QCoro::Task<void> setTitle(QString title) = 0;
  virtual QCoro::Task<bool> isVisible() = 0;
  virtual QCoro::Task<void> minimize() = 0;
  virtual QCoro::Task<void> maximize() = 0;
  virtual QCoro::Task<void> restore() = 0;
  virtual QCoro::Task<bool> isMaximized() = 0;
  virtual QCoro::Task<void> close() = 0;
  // Lets the user move the window with the pointer held down.
  virtual QCoro::Task<void> startDragging() = 0;
};

}  // namespace vantor
