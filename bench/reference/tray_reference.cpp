// The least a tray program with Qt Quick linked costs: a tray icon and its
// menu, no window. The memory benchmark sets it beside the client started
// with --tray. Prints "reference tray shown" once the icon is up.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // Qt Quick is loaded, as the client's is, though nothing uses it yet.
  QQuickWindow::setDefaultAlphaBuffer(false);
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.setBrush(Qt::darkCyan);
    painter.drawEllipse(2, 2, 28, 28);
  }
  QMenu menu;
  menu.addAction(QStringLiteral("Show"));
  menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
  QSystemTrayIcon tray{QIcon(picture)};
  tray.setContextMenu(&menu);
  tray.setToolTip(QStringLiteral("Vantor"));
  tray.show();
  QTimer::singleShot(0, [] {
    std::printf("reference tray shown\n");
    std::fflush(stdout);
  });
  return app.exec();
}
