// The least a Qt Quick window costs: one window with a line of text, drawn
// by the software renderer, at the size the client's window takes on the
// same screen. The line is "Vantor", or the argument given (a Chinese line
// loads the Chinese font a window in Chinese needs). The memory benchmark
// sets it beside the client. Prints "reference window shown" once its first
// frame is out.
#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QApplication app(argc, argv);
  QQmlEngine engine;
  const QStringList arguments = QCoreApplication::arguments();
  QString line = arguments.size() > 1 ? arguments.at(1) : QStringLiteral("Vantor");
  line.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
  QQmlComponent component(&engine);
  component.setData(("import QtQuick\nRectangle { color: \"white\"; Text { anchors.centerIn: parent; text: \"" + line +
                     "\" } }").toUtf8(),
                    QUrl());
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  if (!root) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  QQuickWindow window;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  window.resize(std::min(1040, area.width()), std::min(840, area.height()));
  root->setParentItem(window.contentItem());
  root->setSize(window.size());
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [] {
    static bool once = false;
    if (once) return;
    once = true;
    std::printf("reference window shown\n");
    std::fflush(stdout);
  });
  window.show();
  return app.exec();
}
