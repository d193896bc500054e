#include <gtest/gtest.h>

#include <QApplication>

// The tray's menu is a widget, so these programs need a QApplication rather
// than the QCoreApplication of the shared main.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
