#include <QAbstractEventDispatcher>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support/event_loop.h"
#include "uiengine/sliced_incubation.h"

namespace vantor {
namespace {

// A tree of many small objects: each is a step the controller can stop after.
QByteArray manyItems(int count) {
  QByteArray qml = "import QtQuick\nItem {\n";
  for (int i = 0; i < count; ++i) qml += "  Item { property int n: " + QByteArray::number(i) + " * 2 }\n";
  return qml + "}\n";
}

// An engine whose asynchronous loads go through the controller, in slices of 1 ms.
class SlicedIncubationControllerTest : public testing::Test {
 protected:
  SlicedIncubationControllerTest() { engine.setIncubationController(&controller); }
  void load(int items) {
    component.setData(manyItems(items), QUrl(QStringLiteral("qrc:/test/Many.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  }

  SlicedIncubationController controller{1};
  QQmlEngine engine;
  QQmlComponent component{&engine};
};

// What is made asynchronously is made in slices, the loop taking its other work between
// two of them, and it is finished by the loop alone: no window, no frame asked for.
TEST_F(SlicedIncubationControllerTest, MakesAsynchronousObjectsInSlicesBetweenTheLoopsOtherWork) {
  load(1500);

  QQmlIncubator incubator(QQmlIncubator::Asynchronous);
  component.create(incubator);
  ASSERT_TRUE(incubator.isLoading());
  // Work that arrives while the tree is being made runs before it is finished.
  int otherWork = 0;
  int otherWorkWhileMaking = 0;
  QTimer other;
  other.setInterval(0);
  QObject::connect(&other, &QTimer::timeout, [&] {
    ++otherWork;
    if (incubator.isLoading()) ++otherWorkWhileMaking;
    if (otherWork == 3) other.stop();
  });
  other.start();

  ASSERT_TRUE(test::spinUntil([&] { return !incubator.isLoading(); }, 60000));
  ASSERT_TRUE(incubator.isReady());
  std::unique_ptr<QObject> made(incubator.object());
  ASSERT_NE(qobject_cast<QQuickItem*>(made.get()), nullptr);
  EXPECT_EQ(qobject_cast<QQuickItem*>(made.get())->childItems().size(), 1500);
  EXPECT_GE(otherWorkWhileMaking, 2);
  EXPECT_EQ(controller.incubatingObjectCount(), 0);
}

// A second load after the first has ended starts the slices again.
TEST_F(SlicedIncubationControllerTest, StartsAgainForEachNewLoad) {
  load(200);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QQmlIncubator incubator(QQmlIncubator::Asynchronous);
    component.create(incubator);
    ASSERT_TRUE(test::spinUntil([&] { return !incubator.isLoading(); }, 60000));
    ASSERT_TRUE(incubator.isReady());
    delete incubator.object();
  }
}

// While a window keeps drawing, no slice starts in a turn of the loop that already drew
// one of its frames: the loop runs its due timers together, and a frame and a slice in
// one turn held it for both.
TEST_F(SlicedIncubationControllerTest, NoSliceStartsInATurnThatDrewAFrameOfTheWindowItFollows) {
  QQuickWindow window;
  window.resize(200, 200);
  window.show();
  ASSERT_TRUE(test::spinUntil([&] { return window.isExposed(); }));
  controller.followFrames(&window);
  // Something that turns keeps the window drawing.
  QQmlComponent spinner(&engine);
  spinner.setData("import QtQuick\nRectangle { width: 50; height: 50; color: \"red\"\n"
                  "  RotationAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite } }\n",
                  QUrl(QStringLiteral("qrc:/test/Spinner.qml")));
  std::unique_ptr<QObject> spinning(spinner.create());
  ASSERT_NE(qobject_cast<QQuickItem*>(spinning.get()), nullptr) << spinner.errorString().toStdString();
  qobject_cast<QQuickItem*>(spinning.get())->setParentItem(window.contentItem());
  // Items whose bindings take a while, each renaming `made` as it is set up: the turns
  // that rename it are the slices'.
  QObject made;
  engine.rootContext()->setContextProperty(QStringLiteral("made"), &made);
  QByteArray qml = "import QtQuick\nItem {\n";
  for (int i = 0; i < 600; ++i) {
    qml += "  Item { property int n: { made.objectName = \"" + QByteArray::number(i) +
           "\"; let sum = 0; for (let k = 0; k < 10000; ++k) sum += k; return sum } }\n";
  }
  component.setData(qml + "}\n", QUrl(QStringLiteral("qrc:/test/Slow.qml")));
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();

  // A slice that starts in a turn after its frame was drawn: the frame and the slice
  // then hold the loop together. (A frame due after a slice in the same turn is drawn;
  // the slice is only kept short for it.)
  quint64 turn = 0;
  std::optional<quint64> lastFrameTurn;
  QSet<quint64> frameTurns;
  QSet<quint64> sliceTurns;
  int slicesAfterAFrame = 0;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &made, [&] { ++turn; });
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &made, [&] { ++turn; });
  QObject::connect(&made, &QObject::objectNameChanged, [&] {
    if (!sliceTurns.contains(turn) && lastFrameTurn == turn) ++slicesAfterAFrame;
    sliceTurns.insert(turn);
  });
  QObject::connect(
      &window, &QQuickWindow::frameSwapped, &made,
      [&] {
        frameTurns.insert(turn);
        lastFrameTurn = turn;
      },
      Qt::DirectConnection);

  QQmlIncubator incubator(QQmlIncubator::Asynchronous);
  component.create(incubator);
  ASSERT_TRUE(test::spinUntil([&] { return !incubator.isLoading(); }, 60000));
  ASSERT_TRUE(incubator.isReady());
  delete incubator.object();
  EXPECT_GE(sliceTurns.size(), 3);
  EXPECT_GE(frameTurns.size(), 3);
  EXPECT_EQ(slicesAfterAFrame, 0);
}

}  // namespace
}  // namespace vantor
