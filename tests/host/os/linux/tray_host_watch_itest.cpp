#include <gtest/gtest.h>

#include <QDBusConnection>

#include <memory>
#include <vector>

#include "host/os/linux/qt_tray_backend.h"
#include "support/event_loop.h"
#include "support/loop_probe.h"
#include "support/session_bus.h"

using vantor::os::QtTrayBackend;

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// A private session bus on which a desktop's status notifier watcher comes
// and goes.
class TrayHostWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_bus.address().isEmpty());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("desktop");
    QDBusConnection::disconnectFromBus("client");
  }
  QDBusConnection desktop() { return QDBusConnection::connectToBus(m_bus.address(), "desktop"); }

  vantor::test::SessionBus m_bus;
};

TEST_F(TrayHostWatch, AWatcherThatComesAndGoesIsTold) {
  QtTrayBackend backend(QDBusConnection::connectToBus(m_bus.address(), "client"));
  std::vector<bool> told;
  QtTrayBackend::Handlers handlers;
  handlers.hostChanged = [&told](bool present) { told.push_back(present); };
  backend.SetHandlers(handlers);

  {
    QDBusConnection bus = desktop();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerService(kWatcher));
    ASSERT_TRUE(vantor::test::spinUntil([&] { return told.size() == 1; }, 20000));
    EXPECT_EQ(told, std::vector<bool>{true});
  }
  // The desktop's shell ends: its connection closes and the name goes with it.
  QDBusConnection::disconnectFromBus("desktop");
  ASSERT_TRUE(vantor::test::spinUntil([&] { return told.size() == 2; }, 20000));
  EXPECT_EQ(told, (std::vector<bool>{true, false}));

  // A new one is told again; names of other services are not.
  QDBusConnection again = desktop();
  ASSERT_TRUE(again.registerService(QStringLiteral("org.freedesktop.Notifications")));
  ASSERT_TRUE(again.registerService(kWatcher));
  ASSERT_TRUE(vantor::test::spinUntil([&] { return told.size() == 3; }, 20000));
  ASSERT_TRUE(again.unregisterService(kWatcher));
  ASSERT_TRUE(vantor::test::spinUntil([&] { return told.size() == 4; }, 20000));
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

// The tooltip is set at every change of the model: a bus whose daemon hangs
// must not hold it, nor a message.
TEST_F(TrayHostWatch, AHungBusHoldsNoTooltipOrMessage) {
  QtTrayBackend backend(QDBusConnection::connectToBus(m_bus.address(), "client"));
  m_bus.pause();
  vantor::test::LoopProbe probe;
  probe.start();
  backend.SetToolTip(u"Vantor 岫珀 — 已连接");
  backend.ShowMessage(u"Vantor", u"连接已断开");
  backend.ClearMessage();
  backend.SetToolTip(u"Vantor 岫珀 — 未连接");
  ASSERT_TRUE(vantor::test::spinUntil([&] { return probe.ticks() >= 50; }, 120000));
  probe.stop();
  m_bus.resume();
  EXPECT_LT(probe.longestGapMs(), 2000);
}

}  // namespace
