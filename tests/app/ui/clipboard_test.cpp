/*
 * Checks copying at two levels: the system clipboard writer, whose success is confirmed by reading
 * the text back, and the QML call, which goes through a replaceable writer and returns its
 * outcome.
 */
#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "support/fakes/fake_clipboard.h"
#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "ui/clipboard.h"

namespace vantor {
namespace {

TEST(SystemClipboardTest, ACopyIsDoneWhenTheClipboardReadsBackTheText) {
  SystemClipboard clipboard;
  const QString command = QStringLiteral("set \"HTTP_PROXY=http://127.0.0.1:7890\"");
  EXPECT_TRUE(clipboard.setText(command));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
}

TEST(ClipboardTest, QmlCopiesThroughTheWriterAndLearnsTheOutcome) {
  test::UiHarness ui;
  test::FakeClipboard fake;
  // Set before the scene runs, so the QML copies land in the fake, whose failure the test can
  // switch on.
  ui.session().clipboard().setWriter(fake);
  QQuickItem* root = ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item { function copy(text) { return Clipboard.copy(text) } })");
  ASSERT_NE(root, nullptr);
  QVariant done;
  QMetaObject::invokeMethod(root, "copy", Q_RETURN_ARG(QVariant, done), Q_ARG(QVariant, QStringLiteral("one")));
  EXPECT_TRUE(done.toBool());
  fake.fail = true;
  QMetaObject::invokeMethod(root, "copy", Q_RETURN_ARG(QVariant, done), Q_ARG(QVariant, QStringLiteral("two")));
  EXPECT_FALSE(done.toBool());
  // The failed copy reported false and left no entry behind.
  EXPECT_EQ(fake.copies, QStringList{QStringLiteral("one")});
}

}  // namespace
}  // namespace vantor
