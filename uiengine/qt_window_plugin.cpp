/*
 * Carries out window requests directly on a QWindow held through a guarded pointer, which turns
 * null when the window is destroyed. The coroutines never suspend: each does its work during the
 * call and returns a finished task. Options all pass through one synchronous step, while a close
 * request only reaches the callback and leaves the window itself untouched.
 */
#include "uiengine/qt_window_plugin.h"

#include <QScreen>

namespace vantor {

QtWindowPlugin::QtWindowPlugin(QWindow& window) : m_window(&window) {}

QCoro::Task<void> QtWindowPlugin::ensureInitialized() { co_return; }

void QtWindowPlugin::apply(const WindowOptions& options) {
  if (m_window == nullptr) return;
  if (options.titleBarStyle == TitleBarStyle::hidden) {
    m_window->setFlags(m_window->flags() | Qt::FramelessWindowHint);
  }
  if (options.minimumSize) m_window->setMinimumSize(*options.minimumSize);
  if (options.maximumSize) m_window->setMaximumSize(*options.maximumSize);
  if (options.title) m_window->setTitle(*options.title);
  // Without a screen the area stays invalid, so the size is applied uncapped and centring is
  // skipped.
  const QRect area = m_window->screen() != nullptr ? m_window->screen()->availableGeometry() : QRect();
  if (options.size) {
    QSize size = *options.size;
    if (area.isValid()) size = size.boundedTo(area.size());
    m_window->resize(size);
  }
  if (options.center && area.isValid()) {
    // Read after the resize, so centring uses the new size: 800x600 in a 1920x1040 area at 0,0
    // lands at 560,220.
    const QSize size = m_window->size();
    m_window->setPosition(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
  }
}

QCoro::Task<void> QtWindowPlugin::waitUntilReadyToShow(WindowOptions options) {
  apply(options);
  co_return;
}

QCoro::Task<void> QtWindowPlugin::setTitle(QString title) {
  if (m_window != nullptr) m_window->setTitle(title);
  co_return;
}

QCoro::Task<bool> QtWindowPlugin::isVisible() {
  // Qt still reports a minimised window as visible, hence the second check.
  co_return m_window != nullptr && m_window->isVisible() && m_window->visibility() != QWindow::Minimized;
}

QCoro::Task<void> QtWindowPlugin::minimize() {
  if (m_window != nullptr) m_window->showMinimized();
  co_return;
}

QCoro::Task<void> QtWindowPlugin::maximize() {
  if (m_window != nullptr) m_window->showMaximized();
  co_return;
}

QCoro::Task<void> QtWindowPlugin::restore() {
  if (m_window != nullptr) m_window->showNormal();
  co_return;
}

QCoro::Task<bool> QtWindowPlugin::isMaximized() {
  co_return m_window != nullptr && m_window->visibility() == QWindow::Maximized;
}

QCoro::Task<void> QtWindowPlugin::close() {
  if (onCloseRequested) onCloseRequested();
  co_return;
}

QCoro::Task<void> QtWindowPlugin::startDragging() {
  if (m_window != nullptr) m_window->startSystemMove();
  co_return;
}

}  // namespace vantor
