/*
 * Drives NotificationCenter on a fake clock with a scripted notifier and in-memory preferences.
 * Two flows meet in the center: tunnel incidents become alerts, logged as T1 for a drop that lasts
 * and T2 for a paused reconnect, and subscription sources become expiry reminders whose progress
 * is stored as a ledger unless the platform schedules them. Fields left out of an update keep
 * their earlier values. Tests advance the clock, if only by zero, before they read what was shown,
 * while ledger writes are already visible when update returns.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <functional>
#include <memory>

#include "core/engine/expiry_reminders.h"
#include "core/engine/notification_center.h"
#include "core/model/vantor_failure.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_local_notifier.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/qt_printers.h"
#include "support/records.h"
#include "support/scoped_time_zone.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;
using vantor::test::utc;

namespace {

const QString kLedgerKey = QString::fromLatin1(NotificationCenter::kLedgerKey);

NotificationTexts centerTexts() {
  NotificationTexts t;
  t.expirySoonTitle = QStringLiteral("套餐即将到期");
  t.expirySoonBody = QStringLiteral("「{name}」将于 {date} 到期");
  t.expirySoonBodyNoName = QStringLiteral("套餐将于 {date} 到期");
  t.expiredTitle = QStringLiteral("套餐已到期");
  t.expiredBody = QStringLiteral("「{name}」已到期");
  t.expiredBodyNoName = QStringLiteral("套餐已到期");
  t.tunnelDownTitle = QStringLiteral("连接已断开");
  t.tunnelDownBody = QStringLiteral("网络连接中断，请检查后重新连接。");
  t.reconnectPausedTitle = QStringLiteral("自动重连已暂停");
  t.reconnectPausedBody = QStringLiteral("多次重连失败，请手动连接。");
  return t;
}

SubscriptionSource expiring(const QString& id, TimePoint expiry) {
  SubscriptionSource s;
  s.id = id;
  s.url = QStringLiteral("https://panel.example/sub/") + id;
  s.userInfo = SubscriptionUserInfo{.expire = expiry};
  s.customName = QStringLiteral("Home");
  return s;
}

LocalNotice tunnelAlert(const QString& title, const QString& body) {
  return LocalNotice{QStringLiteral("tunnel.alert"), title, body, QStringLiteral("tunnel.alert"), std::nullopt,
                     std::nullopt};
}

// One center over an in-memory preference store; the store outlives the
// center so a second center can stand for a restart.
struct Rig {
  // The default start is 2026-01-01T00:00:00Z, and the expiries used with it below all lie after
  // that.
  explicit Rig(qint64 wallMs = 1'767'225'600'000) : clock(wallMs) {}

  NotificationCenter& make() {
    // The new center is built before the assignment destroys the old one; references from an
    // earlier make() must not be used after that.
    center = std::make_unique<NotificationCenter>(notifier, store, log, clock);
    return *center;
  }

  // The member order matters: the notifier takes the address of the clock, the store is built from
  // prefs and log, and the center, built from the others, comes last and is destroyed first.
  FakeClock clock;
  FakeLocalNotifier notifier{&clock};
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore store{prefs, log};
  std::unique_ptr<NotificationCenter> center;
};

class NotificationCenterTest : public ::testing::Test {
 protected:
  NotificationCenterTest() { center.update({.enabled = true, .texts = centerTexts()}); }

  Rig rig;
  // Needs rig declared above it. The constructor body runs after this, so each fixture test starts
  // with a center that is switched on and has texts.
  NotificationCenter& center = rig.make();
  const FakeLocalNotifier& notifier = rig.notifier;
};

}  // namespace

TEST_F(NotificationCenterTest, ADropWhileInactiveShowsTheTunnelDownAlertAfter90Seconds) {
  center.onIncident(TunnelDroppedIncident{});
  // The delay is exact: 89999 ms shows nothing, and one more makes the full 90 seconds.
  rig.clock.advance(89999ms);
  EXPECT_TRUE(notifier.shown().isEmpty());
  rig.clock.advance(1ms);

  EXPECT_EQ(notifier.shown(), QList<LocalNotice>{tunnelAlert("连接已断开", "网络连接中断，请检查后重新连接。")});
  EXPECT_EQ(rig.log.lines(), QStringList{"[INFO] notify: post T1 (tunnel down)"});
  EXPECT_EQ(rig.clock.activeTimerCount(), 0u);

  // The alert is withdrawn once the tunnel is back, and only once.
  center.onIncident(TunnelCameUpIncident{});
  center.onIncident(TunnelCameUpIncident{});
  rig.clock.advance(0us);
  EXPECT_EQ(notifier.script.clearTunnelAlerts.calls(), 1);
}

TEST(NotificationCenter, APendingTunnelDownAlertIsCancelled) {
  const QList<std::pair<const char*, std::function<void(NotificationCenter&)>>> cancels{
      {"tunnel came back", [](NotificationCenter& c) { c.onIncident(TunnelCameUpIncident{}); }},
      {"window became active", [](NotificationCenter& c) { c.setActive(true); }},
      {"user stopped", [](NotificationCenter& c) { c.onIncident(UserStoppedIncident{}); }},
      {"switched off", [](NotificationCenter& c) { c.update({.enabled = false}); }},
  };
  for (const auto& [what, cancel] : cancels) {
    Rig rig;
    NotificationCenter& center = rig.make();
    center.update({.enabled = true, .texts = centerTexts()});
    center.onIncident(TunnelDroppedIncident{DropKindHint::kernelFatal});
    // 89 of the 90 seconds have passed when the cancel arrives, and the ten minutes after it cover
    // the moment the alert would have fired.
    rig.clock.advance(89s);
    cancel(center);
    rig.clock.advance(10min);
    EXPECT_TRUE(rig.notifier.shown().isEmpty()) << what;
    // A cancelled alert leaves no T1 line at all, neither a post nor a skip.
    EXPECT_FALSE(rig.log.contains("T1")) << what;
    EXPECT_EQ(rig.clock.activeTimerCount(), 0u) << what;
  }
}

TEST_F(NotificationCenterTest, ADropWhileTheWindowIsActiveIsNotAlerted) {
  center.setActive(true);
  center.onIncident(TunnelDroppedIncident{});
  rig.clock.advance(90s);
  EXPECT_TRUE(notifier.shown().isEmpty());
  EXPECT_TRUE(rig.log.contains("[INFO] notify: T1 skipped: app is in front"));
}

// The pause alert has neither the front check nor the delay of the drop alert, and repeated
// incidents are not merged: two in a row give two equal notices.
TEST_F(NotificationCenterTest, ReconnectPausedIsShownEvenInFrontAndEveryTime) {
  center.setActive(true);
  center.onIncident(ReconnectPausedIncident{});
  center.onIncident(ReconnectPausedIncident{});
  rig.clock.advance(0us);

  const LocalNotice t2 = tunnelAlert("自动重连已暂停", "多次重连失败，请手动连接。");
  EXPECT_EQ(notifier.shown(), (QList<LocalNotice>{t2, t2}));
  EXPECT_EQ(rig.log.count("[INFO] notify: post T2 (reconnect paused)"), 2);
}

TEST_F(NotificationCenterTest, SwitchingOffWithdrawsRemindersAndTunnelAlerts) {
  ScopedTimeZone zone("Asia/Shanghai");
  center.update({.sources = QList<SubscriptionSource>{expiring("S1", utc("2026-02-01T00:00:00Z"))}});
  // Proves the ledger exists first, so that its absence after switching off means it was removed.
  ASSERT_TRUE(rig.prefs->value(kLedgerKey).has_value());
  center.onIncident(ReconnectPausedIncident{});
  rig.clock.advance(0us);
  ASSERT_EQ(notifier.shown().size(), 1);

  // Switching off undoes both flows: the tunnel alert is cleared, the ledger key is removed
  // instead of being left with empty sets, and the reminder timer stops.
  center.update({.enabled = false});
  rig.clock.advance(0us);

  EXPECT_TRUE(rig.log.contains("[INFO] notify: switched off: withdraw reminders and tunnel alerts"));
  EXPECT_EQ(notifier.script.clearTunnelAlerts.calls(), 1);
  EXPECT_FALSE(rig.prefs->value(kLedgerKey).has_value());
  EXPECT_EQ(rig.clock.activeTimerCount(), 0u);

  // Off, a drop and a pause show nothing.
  center.onIncident(TunnelDroppedIncident{});
  center.onIncident(ReconnectPausedIncident{});
  rig.clock.advance(100s);
  EXPECT_EQ(notifier.shown().size(), 1);
}

TEST(NotificationCenter, WithoutTextsNothingIsPlannedShownOrWritten) {
  ScopedTimeZone zone("Asia/Shanghai");
  Rig rig;
  NotificationCenter& center = rig.make();
  // The expiry is three minutes after the start, so its due time falls inside the ten minutes
  // advanced below. Without texts the reminder is not even planned, and the preferences record no
  // call.
  center.update({.enabled = true,
                 .sources = QList<SubscriptionSource>{expiring("S1", utc("2026-01-01T00:03:00Z"))}});
  center.onIncident(TunnelDroppedIncident{});
  center.onIncident(ReconnectPausedIncident{});
  center.setActive(true);
  rig.clock.advance(10min);

  EXPECT_TRUE(rig.notifier.shown().isEmpty());
  EXPECT_TRUE(rig.prefs->calls().isEmpty());
  EXPECT_FALSE(rig.log.contains("post"));
}

TEST(NotificationCenter, AReminderDueInFiveMinutesIsShownOnceAcrossRestarts) {
  ScopedTimeZone zone("Asia/Shanghai");
  Rig rig(epochMsFloor(utc("2026-01-01T01:55:00Z")));  // 09:55 local
  NotificationCenter& center = rig.make();
  // Expires on 4 January local: "soon" fires at 10:00 local on 1 January.
  const QList<SubscriptionSource> sources{expiring("S1", utc("2026-01-04T12:00:00Z"))};
  center.update({.enabled = true, .sources = sources, .texts = centerTexts()});
  // Both keys must be stored before their time comes, since a step shows only what an earlier step
  // planned.
  const ReminderLedger planned = ReminderLedger::decode(rig.store.getString(kLedgerKey));
  EXPECT_EQ(planned.planned.size(), 2);
  EXPECT_TRUE(planned.delivered.isEmpty());

  // Four minutes here, then 59 seconds and 1 second, add up to 300 seconds, or exactly 10:00
  // local. One active timer after each minute means the wait is re-armed in place of the old one,
  // not added to it.
  for (int minute = 1; minute < 5; ++minute) {
    rig.clock.advance(60s);  // re-stepped, never doubled
    EXPECT_EQ(rig.clock.activeTimerCount(), 1u);
  }
  rig.clock.advance(59s);
  EXPECT_TRUE(rig.notifier.shown().isEmpty());
  rig.clock.advance(1s);

  ASSERT_EQ(rig.notifier.shown().size(), 1);
  const LocalNotice& notice = rig.notifier.shown().first();
  EXPECT_EQ(notice.id, "subscription.expiry.S1.soon");
  EXPECT_EQ(notice.body, "「Home」将于 2026-01-04 到期");
  EXPECT_EQ(rig.log.count("[INFO] notify: reminder due: soon"), 1);
  rig.clock.advance(10min);
  EXPECT_EQ(rig.notifier.shown().size(), 1);
  EXPECT_EQ(ReminderLedger::decode(rig.store.getString(kLedgerKey)).delivered.size(), 1);

  // A restart: a new center over the same store shows it no more.
  NotificationCenter& restarted = rig.make();
  restarted.update({.enabled = true, .sources = sources, .texts = centerTexts()});
  rig.clock.advance(10min);
  EXPECT_EQ(rig.notifier.shown().size(), 1);
}

TEST(NotificationCenter, AnUnreadableLedgerReadsAsEmpty) {
  ScopedTimeZone zone("Asia/Shanghai");
  Rig rig;
  // Broken text decodes to an empty ledger, so both reminders are planned afresh and the new
  // ledger replaces it.
  rig.prefs->put(kLedgerKey, QStringLiteral("{not json"));
  NotificationCenter& center = rig.make();
  center.update({.enabled = true,
                 .sources = QList<SubscriptionSource>{expiring("S1", utc("2026-02-01T00:00:00Z"))},
                 .texts = centerTexts()});
  EXPECT_EQ(ReminderLedger::decode(rig.store.getString(kLedgerKey)).planned.size(), 2);
}

TEST_F(NotificationCenterTest, AFailingNotifierCallIsLoggedAndNotRetried) {
  // A single queued failure for show, but a standing one for clearTunnelAlerts. Failing calls are
  // counted too, so a retry within the ten minutes would raise either count above 1.
  rig.notifier.script.show.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("channel")));
  rig.notifier.script.clearTunnelAlerts.setFallbackFailure(std::runtime_error("gone"));
  center.onIncident(ReconnectPausedIncident{});
  center.appOpened();
  rig.clock.advance(10min);

  EXPECT_EQ(notifier.script.show.calls(), 1);
  EXPECT_EQ(notifier.script.clearTunnelAlerts.calls(), 1);
  EXPECT_TRUE(rig.log.contains("[WARN] notify: show tunnel alert failed: VantorFailure"));
  EXPECT_TRUE(rig.log.contains("[WARN] notify: clearTunnelAlerts failed: runtime_error"));
}

TEST(NotificationCenter, ANativeAlertPlatformPostsThePauseItself) {
  Rig rig;
  rig.notifier.tunnelAlertsNative = true;
  NotificationCenter& center = rig.make();
  center.update({.enabled = true, .texts = centerTexts()});
  // With native alerts the center keeps no timer for a drop and forwards a pause through
  // postReconnectPaused, leaving show unused. The clear on activation is sent although the center
  // has shown nothing itself.
  center.onIncident(TunnelDroppedIncident{});
  EXPECT_EQ(rig.clock.activeTimerCount(), 0u);  // no T1 of our own
  center.onIncident(ReconnectPausedIncident{});
  center.setActive(true);  // clears the platform's alerts, forced
  rig.clock.advance(100s);

  EXPECT_TRUE(rig.notifier.shown().isEmpty());
  EXPECT_EQ(rig.notifier.script.postReconnectPaused.calls(), 1);
  EXPECT_EQ(rig.notifier.script.clearTunnelAlerts.calls(), 1);
  EXPECT_TRUE(rig.log.contains("[INFO] notify: reconnect paused → native posts T2"));
}

TEST(NotificationCenter, ANativeSchedulerGetsTheListOnlyWhenItChanges) {
  ScopedTimeZone zone("Asia/Shanghai");
  Rig rig;
  rig.notifier.remindersNative = true;
  NotificationCenter& center = rig.make();
  const QList<SubscriptionSource> sources{expiring("S1", utc("2026-02-01T00:00:00Z"))};
  center.update({.enabled = true, .sources = sources, .texts = centerTexts()});
  // Equal sources and an activation leave the reminder list as it was, so the scheduler is still
  // called only once.
  center.update({.sources = sources});
  center.setActive(true);
  rig.clock.advance(0us);

  ASSERT_EQ(rig.notifier.script.scheduleReminders.calls(), 1);
  const QList<ExpiryReminder> plan = ExpiryReminders::plan(sources, timeFromEpochMs(rig.clock.wallMs()));
  ASSERT_EQ(plan.size(), 2);
  EXPECT_EQ(rig.notifier.script.scheduleReminders.lastArg(),
            (QList<LocalNotice>{ExpiryReminders::render(plan[0], centerTexts()), ExpiryReminders::render(plan[1], centerTexts())}));
  EXPECT_EQ(rig.log.count("[INFO] notify: reminders: 2 scheduled"), 1);
  EXPECT_FALSE(rig.prefs->value(kLedgerKey).has_value());  // the platform keeps them

  // A failed hand-over is sent again at the next sync.
  rig.notifier.script.scheduleReminders.pushFailure(VantorFailure(FailureCode::platformCallFailed, QString()));
  center.update({.sources = QList<SubscriptionSource>{expiring("S1", utc("2026-03-01T00:00:00Z"))}});
  rig.clock.advance(0us);
  EXPECT_TRUE(rig.log.contains("[WARN] notify: scheduleReminders failed: VantorFailure"));
  // An update with no fields changes nothing, yet it still syncs. The failed list does not count
  // as sent, so it goes out again: one success, one failure and this resend make three calls.
  center.update({});
  rig.clock.advance(0us);
  EXPECT_EQ(rig.notifier.script.scheduleReminders.calls(), 3);

  // Here switching off has to hand over an empty list, since the reminders are kept by the
  // platform and not in the ledger.
  center.update({.enabled = false});
  rig.clock.advance(0us);
  EXPECT_EQ(rig.notifier.script.scheduleReminders.lastArg(), QList<LocalNotice>{});
  EXPECT_TRUE(rig.log.contains("[INFO] notify: reminders: 0 scheduled"));
}
