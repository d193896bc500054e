/*
 * Exercises the Qt side of the tray without a desktop: the menu and its handlers, the clock's
 * timers and posts, and the drawn mark. The menu is opened by emitting its signal, and its actions
 * are triggered directly. Clock tests turn the event loop or flush posted events themselves, since
 * callbacks run only then. The mark is checked by sampling single pixels at points given in design
 * units.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/os/linux/qt_tray_backend.h"
#include "host/os/linux/qt_tray_clock.h"
#include "host/os/linux/tray_mark_icon.h"

using vantor::os::QtTrayBackend;
using vantor::os::QtTrayClock;
using vantor::os::TrayMarkIcon;
using vantor::os::TrayMenuEntry;

namespace {

// Finds the backend's menu among the application's widgets. It returns the first QMenu met, so a
// test using it must have no other menu alive.
QMenu* trayMenu() {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(widget)) return menu;
  }
  return nullptr;
}

TEST(QtTrayBackend, MenuIsRebuiltFromTheModelEachTimeItOpens) {
  QtTrayBackend backend;
  int opened = 0;
  std::vector<int> chosen;
  QtTrayBackend::Handlers handlers;
  handlers.menuOpening = [&] {
    ++opened;
    return std::vector<TrayMenuEntry>{{1001, opened == 1 ? u"连接" : u"断开连接", opened == 1, false},
                                      {1002, u"A & B", true, false},
                                      {0, u"", true, true},
                                      {1005, u"退出", true, false}};
  };
  handlers.menuChosen = [&](int id) { chosen.push_back(id); };
  backend.SetHandlers(handlers);

  QMenu* menu = trayMenu();
  ASSERT_NE(menu, nullptr);
  for (int round = 1; round <= 2; ++round) {
    emit menu->aboutToShow();
    const QList<QAction*> actions = menu->actions();
    // Still four on the second round: entries added without removing the old ones would make
    // eight.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), round == 1 ? QStringLiteral("连接") : QStringLiteral("断开连接"));
    EXPECT_EQ(actions[0]->isEnabled(), round == 1);
    // Qt reads a single ampersand in an action's text as a shortcut mark, so the backend has to
    // double it.
    EXPECT_EQ(actions[1]->text(), QStringLiteral("A && B"));
    EXPECT_TRUE(actions[2]->isSeparator());
    // The first entry is left alone because it is disabled in round two, and a disabled action
    // does not trigger.
    actions[1]->trigger();
    actions[3]->trigger();
  }
  EXPECT_EQ(chosen, (std::vector<int>{1002, 1005, 1002, 1005}));
}

TEST(QtTrayBackend, WithoutATrayHostNothingIsShown) {
  QtTrayBackend backend;
  EXPECT_FALSE(backend.HostAvailable());
  EXPECT_FALSE(backend.Add());
  EXPECT_FALSE(backend.ShowMessage(u"t", u"b"));
  // Setting an icon depends on the variant alone, not on a host: 0 to 3 are accepted, 4 is
  // refused.
  for (int variant = 0; variant < 4; ++variant) EXPECT_TRUE(backend.SetIcon(variant)) << variant;
  EXPECT_FALSE(backend.SetIcon(4));
}

// Runs the loop until `done` holds; a stuck wait fails instead of hanging.
void waitUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  // A zero interval checks the condition on every turn of the loop.
  poll.start(0);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(done());
}

TEST(QtTrayClock, TimersReplaceEachOtherAndPostsKeepTheirOrder) {
  QtTrayClock clock;
  std::vector<std::string> fired;
  clock.SetTimer(1, 0, [&] { fired.push_back("first"); });
  clock.SetTimer(1, 0, [&] { fired.push_back("replacement"); });
  clock.SetTimer(2, 0, [&] {
    fired.push_back("two");
    // Setting a timer again from inside its own callback must work, so id 2 fires twice.
    clock.SetTimer(2, 0, [&] { fired.push_back("two again"); });
  });
  clock.SetTimer(3, 0, [&] { fired.push_back("killed"); });
  clock.KillTimer(3);
  waitUntil([&] { return fired.size() >= 3; });
  // Timers with different ids have no promised order among themselves, so the names are sorted
  // before comparing.
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (std::vector<std::string>{"replacement", "two", "two again"}));

  std::vector<int> order;
  EXPECT_TRUE(clock.OnOwnerThread());
  std::thread other([&] {
    EXPECT_FALSE(clock.OnOwnerThread());
    for (int i = 0; i < 3; ++i) clock.Post([&order, i] { order.push_back(i); });
  });
  other.join();
  // After the join all three posts are queued; this runs them on the owner thread, so the vector
  // needs no lock.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(clock.NowMs(), 1u);
}

QImage draw(int variant, int size) {
  const QIcon icon = TrayMarkIcon(variant);
  EXPECT_FALSE(icon.isNull());
  const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
  EXPECT_EQ(image.size(), QSize(size, size));
  return image;
}

// The mark in the design space of the brand's picture, mapped to pixels.
QPoint at(double x, double y, int size) {
  // The design square is 96 units wide with its corner at (18.5, 12). At size 16 the dot (105.5,
  // 31) gives 87 / 96 * 16 = 14.5 and 19 / 96 * 16 = 3.17, cut to pixel (14, 3).
  return QPoint(static_cast<int>((x - 18.5) / 96 * size), static_cast<int>((y - 12) / 96 * size));
}

TEST(TrayMark, FourVariantsOfTheMark) {
  const struct {
    int variant;
    QRgb colour;
    int alpha;
  } cases[] = {{0, 0xFFFFFF, 255}, {1, 0xFFFFFF, 128}, {2, 0x1C1C1E, 255}, {3, 0x1C1C1E, 128}};
  for (const auto& c : cases) {
    for (const int size : {16, 32, 128}) {
      SCOPED_TRACE(std::to_string(c.variant) + " at " + std::to_string(size));
      const QImage image = draw(c.variant, size);
      const QColor dot = image.pixelColor(at(105.5, 31, size));
      EXPECT_NEAR(dot.alpha(), c.alpha, 2);
      EXPECT_EQ(dot.rgb() & 0xFFFFFF, c.colour);
      EXPECT_NEAR(image.pixelColor(at(65, 60 + 39.5, size)).alpha(), c.alpha, 2);  // the ring
      EXPECT_EQ(image.pixelColor(at(65, 60, size)).alpha(), 0);                    // its hole
      // At 16 pixels one pixel covers 6 design units, at 128 only 0.75, so this gap is checked at
      // the large size only.
      if (size >= 128) {
        EXPECT_EQ(image.pixelColor(at(97, 38, size)).alpha(), 0);  // the bite
      }
    }
  }
  // A dense screen gets the mark drawn at its own pixels, not enlarged.
  const QPixmap dense = TrayMarkIcon(0).pixmap(QSize(16, 16), 2.0);
  // A pixmap's size counts device pixels: 16 at ratio 2 is 32, which is also the size the sample
  // points below use.
  EXPECT_EQ(dense.size(), QSize(32, 32));
  const QImage denseImage = dense.toImage();
  EXPECT_NEAR(denseImage.pixelColor(at(105.5, 31, 32)).alpha(), 255, 2);
  EXPECT_EQ(denseImage.pixelColor(at(65, 60, 32)).alpha(), 0);
  EXPECT_TRUE(TrayMarkIcon(4).isNull());
}

}  // namespace
