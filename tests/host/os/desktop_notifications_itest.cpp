#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "host/os/fake/fake_tray_clock.h"
#include "host/os/linux/desktop_notifications.h"
#include "support/event_loop.h"
#include "support/loop_probe.h"
#include "support/session_bus.h"

using namespace vantor::os;

namespace {

// A desktop's notification service on a private session bus: numbers what it
// shows, takes notifications down and announces it, as the real service does.
class NotificationServer final : public QDBusVirtualObject {
 public:
  struct Shown {
    uint replaces = 0;
    QString summary;
    QString body;
    QStringList actions;
  };
  std::vector<Shown> shown;
  std::vector<uint> closed;
  uint next = 41;
  bool failing = false;
  int calls = 0;
  // Notify's answers wait for release() while set.
  bool holding = false;
  std::vector<QDBusMessage> held;
  // Notify answered with these in place of a new id, when set.
  std::optional<QList<QVariant>> answer;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    const QList<QVariant> args = message.arguments();
    ++calls;
    if (failing) return bus.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("busy")));
    if (message.member() == QLatin1String("Notify") && args.size() == 8) {
      shown.push_back({args[1].toUInt(), args[3].toString(), args[4].toString(), args[5].toStringList()});
      if (answer) return bus.send(message.createReply(*answer));
      const uint id = args[1].toUInt() != 0 ? args[1].toUInt() : ++next;
      QDBusMessage reply = message.createReply(QVariant::fromValue(id));
      if (!holding) return bus.send(reply);
      message.setDelayedReply(true);
      held.push_back(reply);
      return true;
    }
    if (message.member() == QLatin1String("CloseNotification") && args.size() == 1) {
      closed.push_back(args[0].toUInt());
      bus.send(message.createReply());
      announce(bus, QStringLiteral("NotificationClosed"), {args[0], QVariant::fromValue(3u)});
      return true;
    }
    return false;
  }
  void release(const QDBusConnection& bus) {
    for (const QDBusMessage& reply : held) bus.send(reply);
    held.clear();
  }
  static void announce(const QDBusConnection& bus, const QString& name, const QList<QVariant>& args) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"), name);
    signal.setArguments(args);
    QDBusConnection(bus).send(signal);
  }
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_bus.address().isEmpty());
    m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_bus.address(), "notifications"));
    ASSERT_TRUE(m_service->isConnected());
  }
  void TearDown() override {
    m_service.reset();
    QDBusConnection::disconnectFromBus("notifications");
    QDBusConnection::disconnectFromBus("notified");
    QDBusConnection::disconnectFromBus("stranger");
  }
  void startService() {
    ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(m_service->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server));
  }
  QDBusConnection client() { return QDBusConnection::connectToBus(m_bus.address(), "notified"); }

  vantor::test::SessionBus m_bus;
  NotificationServer m_server;
  std::unique_ptr<QDBusConnection> m_service;
};

TEST_F(DesktopNotificationsTest, ClosingTakesDownTheNotificationShowingByItsId) {
  startService();
  DesktopNotifications notes(client());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.Available(); }, 20000));
  int clicks = 0;
  notes.OnClicked([&] { ++clicks; });
  notes.Show(QStringLiteral("Connected"), QStringLiteral("Node &amp; more"));
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId().has_value(); }, 20000));
  ASSERT_EQ(m_server.shown.size(), 1u);
  EXPECT_EQ(m_server.shown[0].summary, "Connected");
  EXPECT_EQ(m_server.shown[0].body, "Node &amp; more");
  EXPECT_EQ(m_server.shown[0].actions, (QStringList{"default", ""}));

  // A click on it is a click on the tray icon; one on another application's is not.
  NotificationServer::announce(*m_service, QStringLiteral("ActionInvoked"),
                               {QVariant::fromValue(7u), QStringLiteral("default")});
  NotificationServer::announce(*m_service, QStringLiteral("ActionInvoked"),
                               {QVariant::fromValue(*notes.shownId()), QStringLiteral("default")});
  ASSERT_TRUE(vantor::test::spinUntil([&] { return clicks > 0; }, 20000));
  EXPECT_EQ(clicks, 1);

  // The next one replaces it in place.
  const uint id = *notes.shownId();
  notes.Show(QStringLiteral("Disconnected"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.shown.size() == 2; }, 20000));
  EXPECT_EQ(m_server.shown[1].replaces, id);

  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId() == id; }, 20000));
  notes.Close();
  ASSERT_TRUE(vantor::test::spinUntil([&] { return !m_server.closed.empty(); }, 20000));
  EXPECT_EQ(m_server.closed, std::vector<uint>{id});
  EXPECT_FALSE(notes.shownId().has_value());
  // Nothing left to take down.
  notes.Close();
  notes.Show(QStringLiteral("Again"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.shown.size() == 3; }, 20000));
  EXPECT_EQ(m_server.shown[2].replaces, 0u);
  EXPECT_EQ(m_server.closed.size(), 1u);
}

TEST_F(DesktopNotificationsTest, ClosingBeforeTheIdCameBackClosesItOnArrival) {
  startService();
  DesktopNotifications notes(client());
  notes.Show(QStringLiteral("Connected"), QString());
  notes.Close();
  ASSERT_TRUE(vantor::test::spinUntil([&] { return !m_server.closed.empty(); }, 20000));
  EXPECT_EQ(m_server.closed, std::vector<uint>{42});
  EXPECT_FALSE(notes.shownId().has_value());
}

// A replacement still on its way when the user closes twice: the second close
// must not forget what the first took down, or the arriving id is closed again.
TEST_F(DesktopNotificationsTest, ASecondCloseKeepsWhatTheFirstTookDown) {
  startService();
  DesktopNotifications notes(client());
  notes.Show(QStringLiteral("Connected"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId().has_value(); }, 20000));
  const uint id = *notes.shownId();
  m_server.holding = true;
  notes.Show(QStringLiteral("Disconnected"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.held.size() == 1; }, 20000));
  notes.Close();
  ASSERT_TRUE(vantor::test::spinUntil([&] { return !m_server.closed.empty(); }, 20000));
  notes.Close();
  m_server.holding = false;
  m_server.release(*m_service);
  // Calls reach the service in order: once the next one is closed, any close
  // the released answer brought about has arrived before it.
  notes.Show(QStringLiteral("Again"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.shown.size() == 3 && notes.shownId().has_value(); }, 20000));
  const uint again = *notes.shownId();
  notes.Close();
  ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.closed.size() >= 2; }, 20000));
  EXPECT_EQ(m_server.closed, (std::vector<uint>{id, again}));
}

TEST_F(DesktopNotificationsTest, AServiceThatFailsOrIsMissingLeavesNothingToClose) {
  DesktopNotifications notes(client());
  EXPECT_FALSE(notes.Available());
  startService();
  // Heard from the bus, not asked.
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.Available(); }, 20000));
  m_server.failing = true;
  notes.Show(QStringLiteral("Refused"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.calls == 1; }, 20000));
  m_server.failing = false;
  notes.Close();
  // Replies come in order: once this one is shown, the refusal was taken.
  notes.Show(QStringLiteral("Shown"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId().has_value(); }, 20000));
  ASSERT_EQ(m_server.shown.size(), 1u);
  EXPECT_EQ(m_server.shown[0].replaces, 0u);
  EXPECT_TRUE(m_server.closed.empty());

  DesktopNotifications offBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nobus"));
  EXPECT_FALSE(offBus.Available());
  offBus.Show(QStringLiteral("t"), QString());
  offBus.Close();
  EXPECT_FALSE(offBus.shownId().has_value());
  QDBusConnection::disconnectFromBus("nobus");
}

// Any program on the bus may send the service's signals; only the service's
// own count.
TEST_F(DesktopNotificationsTest, ClicksAndClosingsCountOnlyFromTheService) {
  startService();
  DesktopNotifications notes(client());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.Available(); }, 20000));
  int clicks = 0;
  notes.OnClicked([&] { ++clicks; });
  notes.Show(QStringLiteral("Connected"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId().has_value(); }, 20000));
  const uint id = *notes.shownId();

  QDBusConnection stranger = QDBusConnection::connectToBus(m_bus.address(), "stranger");
  ASSERT_TRUE(stranger.isConnected());
  NotificationServer::announce(stranger, QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), QStringLiteral("default")});
  NotificationServer::announce(stranger, QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(2u)});
  // Once the bus answers the stranger, it has passed on what the stranger sent.
  ASSERT_TRUE(stranger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value());
  NotificationServer::announce(*m_service, QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), QStringLiteral("default")});
  ASSERT_TRUE(vantor::test::spinUntil([&] { return clicks > 0; }, 20000));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(notes.shownId(), id);

  // The service's own closing is believed.
  NotificationServer::announce(*m_service, QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(2u)});
  ASSERT_TRUE(vantor::test::spinUntil([&] { return !notes.shownId().has_value(); }, 20000));
}

// Tunnel alerts are cleared whether their ids came back or not.
TEST_F(DesktopNotificationsTest, EveryNotificationShownIsClosed) {
  startService();
  for (const bool idsArrived : {false, true}) {
    SCOPED_TRACE(idsArrived ? "ids arrived" : "ids on their way");
    m_server.closed.clear();
    const std::size_t shown = m_server.shown.size();
    DesktopNotifications notes(client());
    notes.Show(QStringLiteral("Down"), QString());
    notes.Show(QStringLiteral("Paused"), QString());
    if (idsArrived) {
      ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.shown.size() == shown + 2 && notes.shownId(); }, 20000));
      // Replies come in order: the second id is the last one in.
      ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId() == m_server.next; }, 20000));
    }
    notes.Close();
    ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.closed.size() == 2; }, 20000));
    std::vector<uint> closed = m_server.closed;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<uint>{m_server.next - 1, m_server.next}));
    EXPECT_FALSE(notes.shownId().has_value());
  }
}

// A bus that stops answering (its daemon hung) holds no call of the loop.
TEST_F(DesktopNotificationsTest, AHungBusNeverHoldsTheLoop) {
  startService();
  DesktopNotifications notes(client());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.Available(); }, 20000));
  m_bus.pause();
  vantor::test::LoopProbe probe;
  probe.start();
  const bool available = notes.Available();
  notes.Show(QStringLiteral("Down"), QString());
  notes.Close();
  notes.Show(QStringLiteral("Paused"), QString());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return probe.ticks() >= 50; }, 60000));
  probe.stop();
  m_bus.resume();
  EXPECT_TRUE(available);  // the answer last heard
  // A call that waited for this bus would hold the loop for its whole limit.
  EXPECT_LT(probe.longestGapMs(), 2000);
}

// The service answered Notify with something that is no id: nothing to close.
TEST_F(DesktopNotificationsTest, AnAnswerThatIsNoIdLeavesNothingToClose) {
  startService();
  const std::vector<std::pair<const char*, QList<QVariant>>> answers{
      {"a text", {QStringLiteral("42")}},
      {"a signed number", {QVariant::fromValue(42)}},
      {"id 0", {QVariant::fromValue(0u)}},
      {"nothing", {}},
      {"an id and more", {QVariant::fromValue(42u), QVariant::fromValue(43u)}},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    m_server.closed.clear();
    m_server.answer = answer;
    DesktopNotifications notes(client());
    ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.Available() && notes.callsInFlight() == 0; }, 20000));
    notes.Show(QStringLiteral("Connected"), QString());
    ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.callsInFlight() == 0; }, 20000));
    EXPECT_FALSE(notes.shownId().has_value());
    notes.Close();
    // Replies come in order: once this one is shown, a close of the first was sent.
    m_server.answer.reset();
    notes.Show(QStringLiteral("Shown"), QString());
    ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId().has_value(); }, 20000));
    EXPECT_EQ(m_server.shown.back().replaces, 0u);
    EXPECT_TRUE(m_server.closed.empty());
  }
}

// An id that comes after the call's limit still names a notification on the
// screen: it is kept, and taken down by a close asked before or after it came.
TEST_F(DesktopNotificationsTest, AnIdAnsweredPastTheLimitIsStillClosed) {
  startService();
  for (const bool closedBeforeTheId : {false, true}) {
    SCOPED_TRACE(closedBeforeTheId ? "closed before the id came" : "closed after it came");
    m_server.closed.clear();
    auto clock = std::make_shared<FakeTrayClock>();
    DesktopNotifications notes(client(), clock);
    ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.Available() && notes.callsInFlight() == 0; }, 20000));
    m_server.holding = true;
    notes.Show(QStringLiteral("Down"), QString());
    ASSERT_TRUE(vantor::test::spinUntil([&] { return m_server.held.size() == 1; }, 20000));
    clock->Advance(DesktopNotifications::kCallLimitMs);
    EXPECT_EQ(notes.callsInFlight(), 0);
    if (closedBeforeTheId) notes.Close();
    m_server.holding = false;
    m_server.release(*m_service);
    const uint id = m_server.next;
    if (closedBeforeTheId) {
      ASSERT_TRUE(vantor::test::spinUntil([&] { return !m_server.closed.empty(); }, 20000));
    } else {
      ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.shownId() == id; }, 20000));
      notes.Close();
      ASSERT_TRUE(vantor::test::spinUntil([&] { return !m_server.closed.empty(); }, 20000));
    }
    EXPECT_EQ(m_server.closed, std::vector<uint>{id});
    EXPECT_FALSE(notes.shownId().has_value());
  }
}

// A bus that goes away takes the service with it, whether it ran or could be started.
TEST(DesktopNotificationsBusTest, NoServiceIsAvailableOnceTheBusIsGone) {
  vantor::test::SessionBus bus({QStringLiteral("org.freedesktop.Notifications")});
  ASSERT_FALSE(bus.address().isEmpty());
  NotificationServer server;
  {
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "gone-service");
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address(), "gone-client");
    for (const bool running : {false, true}) {
      SCOPED_TRACE(running ? "running" : "can be started");
      if (running) {
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server));
      }
      DesktopNotifications notes(clientBus);
      // Both answers heard: the owner (when one runs) and the names the bus can start.
      ASSERT_TRUE(vantor::test::spinUntil([&] { return notes.Available() && notes.callsInFlight() == 0; }, 20000));
      if (!running) continue;
      bus.stop();
      ASSERT_TRUE(vantor::test::spinUntil([&] { return !notes.Available(); }, 20000));
      notes.Show(QStringLiteral("Down"), QString());
      notes.Close();
      EXPECT_FALSE(notes.shownId().has_value());
    }
  }
  QDBusConnection::disconnectFromBus("gone-service");
  QDBusConnection::disconnectFromBus("gone-client");
}

}  // namespace
