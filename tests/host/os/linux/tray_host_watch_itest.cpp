#include <gtest/gtest.h>

#include <QDBusConnection>

#include <memory>
#include <vector>

#include "host/os/linux/qt_tray_backend.h"
#include "support/event_loop.h"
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

}  // namespace
