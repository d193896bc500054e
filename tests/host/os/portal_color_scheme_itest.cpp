/*
 * Runs PortalColorScheme against a small settings service on a private bus and checks that it
 * picks up the value present at start and the change signals after it. The fixture opens two
 * connections to that bus, "portal" for the service and "client" for the object under test, so
 * messages really cross the bus. They are handled while the event loop turns, hence the waits
 * before the checks. The last test uses a connection that can't be made.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include "host/os/linux/portal_color_scheme.h"
#include "support/event_loop.h"
#include "support/session_bus.h"

using namespace vantor::os;

namespace {

// A desktop portal's settings on a private session bus: answers Read for the
// colour scheme and announces changes as the real portal does.
class PortalSettings final : public QDBusVirtualObject {
 public:
  uint scheme = 0;

  QString introspect(const QString&) const override { return {}; }
  // Looks at the method name alone. Returning false leaves any other call to Qt, which answers it
  // with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.member() != QLatin1String("Read")) return false;
    // The answer nests one variant in another, so scheme 2 travels as variant(variant(uint 2));
    // the signal in announce has a single layer.
    const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    return bus.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
  }
};

class PortalColorSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_bus.address().isEmpty());
    m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_bus.address(), "portal"));
    ASSERT_TRUE(m_service->isConnected());
    ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(m_service->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal));
  }
  void TearDown() override {
    // Qt hands back the existing connection for a name it knows, so both names are freed for the
    // next fixture. This copy goes first, since a connection closes only when its last copy is
    // gone.
    m_service.reset();
    QDBusConnection::disconnectFromBus("portal");
    QDBusConnection::disconnectFromBus("client");
  }
  QDBusConnection client() { return QDBusConnection::connectToBus(m_bus.address(), "client"); }
  void announce(uint scheme) {
    // Stored before the signal goes out, so a Read that follows it gets the same value.
    m_portal.scheme = scheme;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    ASSERT_TRUE(m_service->send(signal));
  }

  vantor::test::SessionBus m_bus;
  PortalSettings m_portal;
  std::unique_ptr<QDBusConnection> m_service;
};

TEST_F(PortalColorSchemeTest, ReadsTheSchemeAtStartAndFollowsEveryChange) {
  m_portal.scheme = 2;  // prefers light
  PortalColorScheme scheme(client());
  int changes = 0;
  scheme.Watch([&] { ++changes; });
  ASSERT_TRUE(vantor::test::spinUntil([&] { return scheme.PrefersLight(); }, 20000));
  // The value found at start is reported through the watcher too and counts as the first change.
  EXPECT_EQ(changes, 1);
  announce(1);  // prefers dark
  ASSERT_TRUE(vantor::test::spinUntil([&] { return !scheme.PrefersLight(); }, 20000));
  EXPECT_EQ(changes, 2);
  announce(2);
  ASSERT_TRUE(vantor::test::spinUntil([&] { return scheme.PrefersLight(); }, 20000));
  announce(0);  // no preference: the dark default of panels
  ASSERT_TRUE(vantor::test::spinUntil([&] { return !scheme.PrefersLight(); }, 20000));
  // One call per value: 2 at start, then 1, 2 and 0.
  EXPECT_EQ(changes, 4);
}

TEST(PortalColorSchemeWithoutBus, SaysNothing) {
  PortalColorScheme scheme(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none"));
  EXPECT_FALSE(scheme.PrefersLight());
  QDBusConnection::disconnectFromBus("none");
}

}  // namespace
