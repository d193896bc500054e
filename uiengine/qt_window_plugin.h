#pragma once

#include <QPointer>
#include <QWindow>

#include <functional>

#include "uiengine/window_plugin.h"

namespace vantor {

// The window plug-in over a Qt window: a frameless window for the hidden title bar,
// size (capped to the screen's work area), centring, minimum size and title from the
// options; visible means mapped and not minimised; a close request goes to
// `onCloseRequested` (nothing happens without one); dragging starts a system move.
// Event-loop thread only; calls on a destroyed window do nothing.
class QtWindowPlugin final : public WindowPlugin {
 public:
  explicit QtWindowPlugin(QWindow& window);

  std::function<void()> onCloseRequested;

  QCoro::Task<void> ensureInitialized() override;
  QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override;
  QCoro::Task<void> setTitle(QString title) override;
  QCoro::Task<bool> isVisible() override;
  QCoro::Task<void> minimize() override;
  QCoro::Task<void> maximize() override;
  QCoro::Task<void> restore() override;
  QCoro::Task<bool> isMaximized() override;
  QCoro::Task<void> close() override;
  QCoro::Task<void> startDragging() override;

  // The options' effect on the window, at once.
  void apply(const WindowOptions& options);

 private:
  QPointer<QWindow> m_window;
};

}  // namespace vantor
