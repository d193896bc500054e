#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QtGlobal>
#include <QQuickWindow>

namespace vantor::bench {

// Draws the window's next frame as its render loop does when the window's update timer
// fires: polish, sync, render into the backing store and flush, for what changed since
// the last frame (a window whose last change is drawn already draws nothing new).
// grabWindow() would repaint the whole window and copy it into a fresh image, which no
// frame of the program does (with the software renderer that copy faulted in 3.5 MB a
// frame at 1040 × 840). A window that is not exposed ends the benchmark: it draws no
// frames, and the figures would measure nothing.
inline void drawFrame(QQuickWindow& window) {
  if (!window.isExposed()) qFatal("the window is not exposed: it draws no frame");
  QEvent update(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&window, &update);
}

}  // namespace vantor::bench
