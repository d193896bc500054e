/*
 * Checks how preference commands store a choice, publish it and pass it to the shell, notifier,
 * scheduler, connection service and notification centre, all replaced by fakes or recording
 * lambdas. Most simple setters act only on a change, while notification switching also depends on
 * a permission answer that may arrive late, be refused or fail. Held answers put overlapping
 * requests in a fixed order, and emits, written and centerUpdates show which of them took effect.
 */
#include <gtest/gtest.h>

#include "base/async/completer.h"
#include "core/engine/engine_preference_commands.h"
#include "support/event_loop.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_local_notifier.h"
#include "support/fakes/fake_update_scheduler.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

struct PreferenceRig {
  FakeDesktopShell shell;
  FakeLocalNotifier notifier;
  FakeConnectionService connection;
  FakeUpdateScheduler scheduler;
  FakeDiagnosticLog log;
  AppPreferences prefs;
  QList<AppPreferences> written;
  int emits = 0;
  // Whole updates are kept because one may carry a switch value or texts.
  QList<NotificationUpdate> centerUpdates;
  QList<bool> centerActive;
  int retesterForegrounds = 0;
  EnginePreferenceCommands commands{shell, notifier, connection, scheduler, log,
                                    EnginePreferencePorts{
                                        .prefs = [this] { return prefs; },
                                        .setPrefs =
                                            [this](AppPreferences p) {
                                              prefs = p;
                                              written.append(p);
                                            },
                                        .publish = [this] { ++emits; },
                                        .updateNotifications =
                                            [this](NotificationUpdate u) { centerUpdates.append(u); },
                                        .setNotificationsActive = [this](bool a) { centerActive.append(a); },
                                        .currentLineForeground = [this] { ++retesterForegrounds; },
                                    }};

  // An update without a switch value shows up as an empty optional, so comparing with this list
  // also proves that no other kind of update was sent in between.
  QList<std::optional<bool>> enabledSent() const {
    QList<std::optional<bool>> out;
    for (const NotificationUpdate& u : centerUpdates) out << u.enabled;
    return out;
  }
};

// Only the connect text varies, so two results are equal exactly when their arguments are.
TrayLabels trayLabelsWith(const QString& connect) {
  TrayLabels l;
  l.connect = connect;
  l.quit = QStringLiteral("退出");
  return l;
}

}  // namespace

TEST(EnginePreferenceCommands, SimplePreferencesAreStoredOnlyWhenTheyChange) {
  PreferenceRig rig;
  // The current values are passed back in, so these calls are no change whatever the defaults are.
  rig.commands.setLanguage(rig.prefs.language);
  rig.commands.setAppearance(rig.prefs.appearance);
  rig.commands.setAutoConnect(rig.prefs.autoConnect);
  EXPECT_TRUE(rig.written.isEmpty());
  EXPECT_EQ(rig.emits, 0);

  rig.commands.setLanguage(AppLanguage::english);
  rig.commands.setAppearance(Appearance::dark);
  rig.commands.setAutoConnect(true);
  // One write and one emit for each setter, which holds only while english, dark and true differ
  // from the defaults.
  EXPECT_EQ(rig.written.size(), 3);
  EXPECT_EQ(rig.emits, 3);
  EXPECT_EQ(rig.prefs.language, AppLanguage::english);
  EXPECT_EQ(rig.prefs.appearance, Appearance::dark);
  EXPECT_TRUE(rig.prefs.autoConnect);
}

TEST(EnginePreferenceCommands, TheCloseBehaviourAlwaysReachesTheShell) {
  PreferenceRig rig;
  // The value is already stored, so nothing is written, yet the shell must still be told. Over
  // both calls it hears true and false, while written grows by one.
  rig.commands.setKeepRunningOnClose(rig.prefs.keepRunningOnClose);
  rig.shell.script.setCloseBehavior.pushFailure(std::runtime_error("no host"));
  rig.commands.setKeepRunningOnClose(false);
  // The setter gives no task to wait for, so the loop is spun until the shell's failure has been
  // logged.
  ASSERT_TRUE(spinUntil([&] { return rig.log.contains("setCloseBehavior failed"); }));
  EXPECT_EQ(rig.shell.script.setCloseBehavior.args(), (QList<bool>{true, false}));
  EXPECT_EQ(rig.written.size(), 1);
  // The shell's failure does not undo the choice; the preference stays at false.
  EXPECT_FALSE(rig.prefs.keepRunningOnClose);
  EXPECT_TRUE(rig.log.contains("[WARN] engine: setCloseBehavior failed: no host"));
}

TEST(EnginePreferenceCommands, LaunchAtLoginFollowsWhatTheShellReports) {
  struct Case {
    const char* what;
    bool setFails;
    std::optional<bool> setAnswer;  // none: the shell's own behaviour
    bool getFails;
    bool shellState;
    bool stored;
    // The value wanted after asking for true. An answer from the shell wins, even false; if
    // setting throws, the shell is asked for its state. When that throws as well the result is
    // true although shellState is false, so it was not taken from the shell.
    bool expected;
  };
  const Case cases[] = {
      {"shell answers false", false, false, false, false, false, false},
      {"set works", false, std::nullopt, false, false, false, true},
      {"set fails, get answers", true, std::nullopt, false, true, false, true},
      {"both fail", true, std::nullopt, true, false, true, true},
  };
  for (const Case& c : cases) {
    PreferenceRig rig;
    rig.prefs.launchAtLogin = c.stored;
    rig.shell.autoStart = c.shellState;
    if (c.setFails) rig.shell.script.autoStartSet.pushFailure(std::runtime_error("denied"));
    if (c.setAnswer) rig.shell.script.autoStartSet.push(*c.setAnswer);
    if (c.getFails) rig.shell.script.autoStartGet.pushFailure(std::runtime_error("gone"));
    EXPECT_EQ(runTask(rig.commands.setLaunchAtLogin(true)), c.expected) << c.what;
    EXPECT_EQ(rig.prefs.launchAtLogin, c.expected) << c.what;
    // A publish is due even where the stored value does not change, as when the shell answers
    // false and false was stored.
    EXPECT_EQ(rig.emits, 1) << c.what;
    // Comparing with setFails also checks that the warning is absent when setting worked.
    EXPECT_EQ(rig.log.contains("[WARN] engine: autoStartSet failed: denied"), c.setFails) << c.what;
  }
}

TEST(EnginePreferenceCommands, SwitchingOffBeforeThePermissionAnswerDropsIt) {
  PreferenceRig rig;
  auto answer = rig.notifier.script.requestPermission.pushHeld();
  auto request = watch(rig.commands.setNotificationsEnabled(true));
  // Completes while the permission question is still open, which makes the coming answer outdated.
  runTask(rig.commands.setNotificationsEnabled(false));
  answer.complete(true);
  ASSERT_TRUE(spinUntil([&] { return request.isDone(); }));
  EXPECT_FALSE(rig.prefs.notificationsEnabled);
  EXPECT_FALSE(rig.commands.notificationsBlockedBySystem());
  // Only the switch-off reached the centre. The late grant added no update, set no block and was
  // not logged as granted.
  EXPECT_EQ(rig.enabledSent(), QList<std::optional<bool>>{false});
  EXPECT_FALSE(rig.log.contains("permission granted"));
}

TEST(EnginePreferenceCommands, OnlyTheNewestPermissionRequestCounts) {
  struct Case {
    const char* what;
    // Chooses which of the two held answers is completed first; the outcome must depend on
    // newestAnswer alone.
    bool newestFirst;
    bool staleAnswer;
    bool newestAnswer;
  };
  const Case cases[] = {
      {"stale granted first, newest denied", false, true, false},
      {"stale denied first, newest granted", false, false, true},
      {"newest granted first, stale denied", true, false, true},
      {"newest denied first, stale granted", true, true, false},
  };
  for (const Case& c : cases) {
    PreferenceRig rig;
    auto stale = rig.notifier.script.requestPermission.pushHeld();
    auto newest = rig.notifier.script.requestPermission.pushHeld();
    // Held answers are handed out in the order of the calls, so this request waits for stale and
    // the second one for newest.
    auto first = watch(rig.commands.setNotificationsEnabled(true));
    runTask(rig.commands.setNotificationsEnabled(false));
    auto second = watch(rig.commands.setNotificationsEnabled(true));
    // Proves that the second switch-on asked anew instead of joining the first question; otherwise
    // the newest answer would never be used.
    ASSERT_EQ(rig.notifier.script.requestPermission.calls(), 2) << c.what;
    if (c.newestFirst) {
      newest.complete(c.newestAnswer);
      // The first answer must be fully handled before the other is completed, or the order named
      // in the case would not be certain.
      ASSERT_TRUE(spinUntil([&] { return second.isDone(); })) << c.what;
      stale.complete(c.staleAnswer);
    } else {
      stale.complete(c.staleAnswer);
      ASSERT_TRUE(spinUntil([&] { return first.isDone(); })) << c.what;
      newest.complete(c.newestAnswer);
    }
    ASSERT_TRUE(spinUntil([&] { return first.isDone() && second.isDone(); })) << c.what;
    EXPECT_EQ(rig.prefs.notificationsEnabled, c.newestAnswer) << c.what;
    EXPECT_EQ(rig.commands.notificationsBlockedBySystem(), !c.newestAnswer) << c.what;
    // The false comes from the switch-off between the requests, the second entry from the newest
    // answer. A denied newest therefore gives false twice, and the stale answer adds nothing.
    EXPECT_EQ(rig.enabledSent(), (QList<std::optional<bool>>{false, c.newestAnswer})) << c.what;
    // The answer was applied: a later request may start.
    runTask(rig.commands.setNotificationsEnabled(false));
    runTask(rig.commands.setNotificationsEnabled(true));
    // Two held requests and this one make 3; a request still regarded as open would have kept the
    // count at 2.
    EXPECT_EQ(rig.notifier.script.requestPermission.calls(), 3) << c.what;
  }
}

TEST(EnginePreferenceCommands, ARefusedOrFailedRequestBlocksNotifications) {
  PreferenceRig rig;
  rig.notifier.script.requestPermission.push(false);
  runTask(rig.commands.setNotificationsEnabled(true));
  EXPECT_TRUE(rig.commands.notificationsBlockedBySystem());
  EXPECT_FALSE(rig.prefs.notificationsEnabled);
  EXPECT_TRUE(rig.log.contains("[INFO] engine: notification permission denied"));
  // The preference was off and stays off, but the block is new, so the change still has to be
  // published.
  EXPECT_EQ(rig.emits, 1);

  rig.notifier.script.requestPermission.pushFailure(std::runtime_error("no channel"));
  runTask(rig.commands.setNotificationsEnabled(true));
  EXPECT_TRUE(rig.log.contains("[WARN] engine: notification permission request failed: no channel"));
  // A failed request leaves the block from the earlier denial in place.
  EXPECT_TRUE(rig.commands.notificationsBlockedBySystem());

  runTask(rig.commands.setNotificationsEnabled(true));  // granted this time
  EXPECT_TRUE(rig.prefs.notificationsEnabled);
  EXPECT_FALSE(rig.commands.notificationsBlockedBySystem());
  EXPECT_TRUE(rig.log.contains("[INFO] engine: notification permission granted"));
}

TEST(EnginePreferenceCommands, ARevokedPermissionSwitchesNotificationsOffOnComingToTheFront) {
  PreferenceRig rig;
  runTask(rig.commands.setNotificationsEnabled(true));
  ASSERT_TRUE(rig.prefs.notificationsEnabled);
  // The fallback answers each later query that has no scripted answer, which imitates a permission
  // withdrawn in the system settings after it was granted.
  rig.notifier.script.permission.setFallback(NotificationPermission::denied);

  // A focus change while already in front is no coming to the front: only
  // the connection service hears it again.
  const qsizetype askedBefore = rig.notifier.script.permission.calls();
  rig.commands.setForeground(true);
  drainPostedWork();
  const qsizetype askedOnce = rig.notifier.script.permission.calls();
  // Only an increase is required, so the test does not fix how many queries one arrival in front
  // may make.
  EXPECT_GT(askedOnce, askedBefore);
  rig.commands.setForeground(true);
  drainPostedWork();
  EXPECT_EQ(rig.notifier.script.permission.calls(), askedOnce);
  EXPECT_EQ(rig.retesterForegrounds, 1);
  EXPECT_EQ(rig.scheduler.foregrounds, 1);
  rig.commands.setForeground(false);
  rig.commands.setForeground(true);
  drainPostedWork();
  EXPECT_FALSE(rig.prefs.notificationsEnabled);
  EXPECT_TRUE(rig.commands.notificationsBlockedBySystem());
  // Across both arrivals the switch-off is logged once, because the later one finds notifications
  // off already.
  EXPECT_EQ(rig.log.count("notifications turned off in system settings"), 1);
  // The service hears all four calls, repeats included, while the retester and scheduler count
  // only the two changes from back to front.
  EXPECT_EQ(rig.connection.foregrounds, (QList<bool>{true, true, false, true}));
  EXPECT_EQ(rig.retesterForegrounds, 2);
  EXPECT_EQ(rig.scheduler.foregrounds, 2);

  // Allowed again in the system: the block goes, the switch stays off.
  rig.notifier.script.permission.setFallback(NotificationPermission::granted);
  runTask(rig.commands.reconcileNotifications());
  EXPECT_FALSE(rig.commands.notificationsBlockedBySystem());
  EXPECT_FALSE(rig.prefs.notificationsEnabled);

  const qsizetype asked = rig.notifier.script.permission.calls();
  rig.commands.setForeground(false);
  runTask(rig.commands.reconcileNotifications());  // nothing wanted, nothing blocked
  EXPECT_EQ(rig.notifier.script.permission.calls(), asked);
  // Neither leaving the front nor a direct reconcile counts as coming to the front.
  EXPECT_EQ(rig.retesterForegrounds, 2);
}

TEST(EnginePreferenceCommands, EqualTextsAreHandedOnOnce) {
  PreferenceRig rig;
  rig.commands.setTrayLabels(trayLabelsWith(QStringLiteral("连接")));
  rig.commands.setTrayLabels(trayLabelsWith(QStringLiteral("连接")));
  rig.commands.setTrayLabels(trayLabelsWith(QStringLiteral("Connect")));
  // Every call builds a new object, so the repeat is recognised by value. The test stops here on a
  // wrong size because the next line reads index 1.
  ASSERT_EQ(rig.shell.pushedLabels.size(), 2);
  EXPECT_EQ(rig.shell.pushedLabels[1].connect, QStringLiteral("Connect"));

  NotificationTexts texts;
  texts.tunnelDownTitle = QStringLiteral("连接已断开");
  rig.commands.setNotificationTexts(texts);
  rig.commands.setNotificationTexts(texts);
  ASSERT_EQ(rig.centerUpdates.size(), 1);
  EXPECT_EQ(rig.centerUpdates[0].texts, texts);
}

TEST(EnginePreferenceCommands, ActivityAndSettingsReachTheirOwners) {
  PreferenceRig rig;
  rig.commands.setAppActive(true);
  rig.commands.setAppActive(false);
  // Activity is passed on in order, both when it starts and when it ends.
  EXPECT_EQ(rig.centerActive, (QList<bool>{true, false}));

  rig.notifier.script.openSettings.pushFailure(std::runtime_error("unsupported"));
  // The notifier's error must end as a log line; if it left the task, it would fail the test here.
  runTask(rig.commands.openNotificationSettings());
  EXPECT_TRUE(rig.log.contains("[WARN] engine: open notification settings failed: unsupported"));
}
