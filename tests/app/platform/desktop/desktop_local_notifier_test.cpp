/*
 * Checks how local notices and permission questions travel over the host's notification channel.
 * Outgoing notices are turned into a keyed message whose times are whole milliseconds, and replies
 * of loose type are narrowed to a boolean or a permission value. Tests queue replies on the fake
 * host, run the notifier's task, then inspect the result and the arguments the host received. Odd
 * replies fall back to a cautious value, while channel errors are passed on to the caller.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "channels/bridge/notify.h"
#include "channels/messenger.h"
#include "platform/channel_call.h"
#include "platform/desktop/desktop_local_notifier.h"
#include "support/failure_of.h"
#include "support/fake_host.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace std::chrono;
using vantor::test::FakeHost;
using vantor::test::runTask;

namespace {

using Answer = FakeHost::Answer;
using vantor::test::failureOf;

// Fixes the texts and the group so that tests vary just the id and the time. Leaving fireAt out
// gives a notice without a firing time.
LocalNotice notice(QString id, std::optional<TimePoint> fireAt = std::nullopt) {
  return LocalNotice{
      id, QStringLiteral("标题"), QStringLiteral("正文"), QStringLiteral("subscription.expiry"), fireAt, std::nullopt};
}

// The notifier is built with its default second argument, which leaves reminders unscheduled. It
// takes channel, which in turn needs messenger, hence the order of the members.
class DesktopLocalNotifierTest : public ::testing::Test {
 protected:
  Messenger messenger;
  FakeHost host{messenger};
  MethodChannel channel{messenger.module(), bridge::notify::kChannel};
  DesktopLocalNotifier notifier{channel};
};

TEST_F(DesktopLocalNotifierTest, TheWireFormKeepsItsOrderAndFloorsTheTimes) {
  // 500 microseconds is half a millisecond and must come out as 0 in fireAtMs.
  LocalNotice n = notice(QStringLiteral("tunnel.alert"), TimePoint(microseconds(500)));
  n.group = QStringLiteral("tunnel.alert");
  std::vector<std::string> keys;
  // The entry list is compared as a vector so that the order of the keys counts; the comparison
  // after it covers the values.
  for (const auto& entry : DesktopLocalNotifier::wireEntries(n)) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "group", "fireAtMs", "expireAtMs"}));

  EXPECT_EQ(DesktopLocalNotifier::toWire(n), (Value(Value::Map{{"id", Value("tunnel.alert")},
                                                               {"title", Value("标题")},
                                                               {"body", Value("正文")},
                                                               {"group", Value("tunnel.alert")},
                                                               {"fireAtMs", Value::int64(0)},
                                                               {"expireAtMs", Value()}})));
  // Times round down and not towards zero: -500 microseconds is -0.5 ms and becomes -1, where
  // plain integer division would give 0.
  const Value before = DesktopLocalNotifier::toWire(notice(QStringLiteral("x"), TimePoint(microseconds(-500))));
  EXPECT_EQ(*before.find("fireAtMs"), Value::int64(-1));
  const Value now = DesktopLocalNotifier::toWire(notice(QStringLiteral("x")));
  // A missing time keeps its key and carries a null, so the host can tell it from a time of 0.
  EXPECT_EQ(*now.find("fireAtMs"), Value());
}

TEST_F(DesktopLocalNotifierTest, ShowSendsTheWireFormAndGivesTheHostsReply) {
  host.push(bridge::notify::kChannel, bridge::notify::kShow, Answer::value(true));
  // Queued replies are used up in order, so the first show gets true and the second false.
  host.push(bridge::notify::kChannel, bridge::notify::kShow, Answer::value(false));
  const LocalNotice n = notice(QStringLiteral("expiry.1"), timeFromEpochMs(1'767'225'600'000));
  EXPECT_TRUE(runTask(notifier.show(n)));
  EXPECT_FALSE(runTask(notifier.show(n)));
  ASSERT_EQ(host.argumentsOf(bridge::notify::kChannel, bridge::notify::kShow).size(), 2u);
  EXPECT_EQ(host.argumentsOf(bridge::notify::kChannel, bridge::notify::kShow)[0], DesktopLocalNotifier::toWire(n));
  EXPECT_FALSE(notifier.nativeTunnelAlerts());
  EXPECT_FALSE(notifier.nativeReminders());
}

TEST_F(DesktopLocalNotifierTest, PermissionRepliesMapToTheirValue) {
  // The match is exact, including case: "Granted", an unknown word, a number and null all become
  // notDetermined, so an unexpected reply counts neither as consent nor as refusal.
  const std::pair<Value, NotificationPermission> cases[] = {
      {Value("granted"), NotificationPermission::granted},
      {Value("denied"), NotificationPermission::denied},
      {Value(), NotificationPermission::notDetermined},
      {Value("other"), NotificationPermission::notDetermined},
      {Value("Granted"), NotificationPermission::notDetermined},
      {Value(42), NotificationPermission::notDetermined},
  };
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply.debugText());
    host.push(bridge::notify::kChannel, bridge::notify::kPermission, Answer::value(reply));
    EXPECT_EQ(runTask(notifier.permission()), expected);
  }
  // The permission question has no arguments, which the host sees as a null value.
  EXPECT_EQ(host.argumentsOf(bridge::notify::kChannel, bridge::notify::kPermission).front(), Value());

  // A null reply reads as false, so a host that gives no clear answer is not taken to have granted
  // the request.
  host.push(bridge::notify::kChannel, bridge::notify::kRequestPermission, Answer::null());
  host.push(bridge::notify::kChannel, bridge::notify::kRequestPermission, Answer::value(true));
  EXPECT_FALSE(runTask(notifier.requestPermission()));
  EXPECT_TRUE(runTask(notifier.requestPermission()));
  host.push(bridge::notify::kChannel, bridge::notify::kOpenSettings, Answer::value(true));
  EXPECT_TRUE(runTask(notifier.openSettings()));
  // Text is not converted to a boolean, so "yes" counts as false.
  host.push(bridge::notify::kChannel, bridge::notify::kClearTunnelAlerts, Answer::value(Value("yes")));
  EXPECT_FALSE(runTask(notifier.clearTunnelAlerts()));
}

TEST_F(DesktopLocalNotifierTest, RemindersGoToTheHostOnlyWhenItSchedulesThem) {
  const QList<LocalNotice> reminders{notice(QStringLiteral("b"), timeFromEpochMs(2000)),
                                     notice(QStringLiteral("a"), timeFromEpochMs(1000))};
  // Without host scheduling both calls finish normally and send nothing, so callers need no check
  // of their own.
  runTask(notifier.scheduleReminders(reminders));
  runTask(notifier.postReconnectPaused());
  EXPECT_TRUE(host.calls().empty());

  // The second argument says that the host schedules reminders. The same list that was dropped
  // above is now sent.
  DesktopLocalNotifier native{channel, true};
  EXPECT_TRUE(native.nativeReminders());
  host.push(bridge::notify::kChannel, bridge::notify::kSchedule, Answer::null());
  runTask(native.scheduleReminders(reminders));
  ASSERT_EQ(host.calls().size(), 1u);
  // The whole list goes out in one call and in the caller's order: b at 2000 stays ahead of a at
  // 1000, sorted neither by time nor by id.
  EXPECT_EQ(host.calls()[0].arguments,
            Value(Value::Map{{"reminders", Value::List{DesktopLocalNotifier::toWire(reminders[0]),
                                                       DesktopLocalNotifier::toWire(reminders[1])}}}));
}

TEST_F(DesktopLocalNotifierTest, ChannelErrorsReachTheCaller) {
  host.push(bridge::notify::kChannel, bridge::notify::kShow, Answer::error("no_tray", "托盘没了"));
  const auto refused = failureOf<PlatformException>(notifier.show(notice(QStringLiteral("x"))));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "no_tray");
  EXPECT_EQ(refused->messageText(), QStringLiteral("托盘没了"));
  // A host that never registered the channel.
  host.removeChannel(bridge::notify::kChannel);
  // An absent channel is reported by its own exception type and is not folded into notDetermined,
  // as an odd reply would be.
  EXPECT_THROW(runTask(notifier.permission()), MissingHandlerException);
  // Scheduling must be switched on for this to throw, because the default notifier never touches
  // the channel for reminders. The temporary lives until the whole expression ends, so it outlasts
  // the task.
  EXPECT_THROW(runTask(DesktopLocalNotifier(channel, true).scheduleReminders({notice(QStringLiteral("x"))})),
               MissingHandlerException);
}

}  // namespace
