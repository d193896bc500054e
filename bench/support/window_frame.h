#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QtGlobal>
#include <QQuickWindow>

namespace vantor::bench {

// Draws the window's next frame as its render loop does when the window asks for an
// update: polish, sync, render into the backing store and flush. grabWindow() would
// also copy the whole window into a fresh image, which no frame of the program does
// (with the software renderer that copy faulted in 3.5 MB a frame at 1040 × 840).
// A window that swaps no frame ends the benchmark: its figures would measure nothing.
inline void drawFrame(QQuickWindow& window) {
  bool swapped = false;
  const QMetaObject::Connection seen =
      QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&swapped] { swapped = true; });
  // A window with nothing new swaps no frame unless told there is one to draw.
  window.update();
  QEvent update(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(&window, &update);
  QObject::disconnect(seen);
  if (!swapped) qFatal("the window drew no frame");
}

}  // namespace vantor::bench
