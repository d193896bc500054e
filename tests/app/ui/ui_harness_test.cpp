#include <QQuickItem>

#include <gtest/gtest.h>

#include "support/ui/ui_harness.h"

namespace vantor {
namespace {

// Under the window's incubation controller, as in the client, a scene's loaders make
// their items in slices between frames; settle() returns once the last of them, a
// loader inside a loader's item included, is whole.
TEST(HarnessSettle, WaitsForEveryLoaderInTheWindowMadeInSlices) {
  test::UiHarness ui;
  ui.engine().setIncubationController(ui.window().incubationController());
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    Item {
      Loader {
        asynchronous: true
        sourceComponent: Column {
          objectName: "outer"
          Repeater { model: 400; Text { text: "row " + index } }
          Loader {
            asynchronous: true
            sourceComponent: Item {
              objectName: "inner"
              property string label: ["made", "whole"].join(" ")
            }
          }
        }
      }
    })"),
            nullptr);
  EXPECT_TRUE(ui.making().isEmpty()) << ui.making().toStdString();
  ASSERT_NE(ui.find("outer"), nullptr);
  ASSERT_NE(ui.find("inner"), nullptr);
  EXPECT_EQ(ui.property("inner", "label").toString(), QStringLiteral("made whole"));
}

}  // namespace
}  // namespace vantor
