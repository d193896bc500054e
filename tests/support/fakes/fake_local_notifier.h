/*
 * Passes each notifier operation to its own scripted call, with one timing object and clock shared
 * by all of them. The two native flags are plain members that a test sets directly. The operations
 * do not influence each other, so clearing alerts or scheduling reminders leaves the list of shown
 * notices alone.
 */
#pragma once

#include <QList>

#include "core/contracts/local_notifier.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A notifier that records every notice shown (in `shown`, also through
// script.show.args()) and answers from its script; permission is granted
// unless scripted otherwise.
class FakeLocalNotifier final : public LocalNotifier {
 public:
  explicit FakeLocalNotifier(Clock* clock = nullptr) { script.timing.clock = clock; }

  bool tunnelAlertsNative = false;
  bool remindersNative = false;

  struct Script {
    FakeTiming timing;
    ScriptedCall<bool, LocalNotice> show{&timing, true};
    // Independent of requestPermission: scripting a refused request does not change what
    // permission() answers, so a test of a denied user has to script both.
    ScriptedCall<NotificationPermission> permission{&timing, NotificationPermission::granted};
    ScriptedCall<bool> requestPermission{&timing, true};
    ScriptedCall<bool> openSettings{&timing, true};
    // Each call records its whole list as one argument, so a call with an empty list still counts
    // as a call.
    ScriptedCall<void, QList<LocalNotice>> scheduleReminders{&timing};
    ScriptedCall<bool> clearTunnelAlerts{&timing, true};
    ScriptedCall<void> postReconnectPaused{&timing};
  };
  Script script;

  // Returns a reference to the call's own record, not a copy, so it must not be used after the
  // notifier is gone.
  const QList<LocalNotice>& shown() const { return script.show.args(); }

  bool nativeTunnelAlerts() const override { return tunnelAlertsNative; }
  bool nativeReminders() const override { return remindersNative; }
  QCoro::Task<bool> show(LocalNotice notice) override { return script.show.answer(std::move(notice)); }
  QCoro::Task<NotificationPermission> permission() override { return script.permission.answer(); }
  QCoro::Task<bool> requestPermission() override { return script.requestPermission.answer(); }
  QCoro::Task<bool> openSettings() override { return script.openSettings.answer(); }
  QCoro::Task<void> scheduleReminders(QList<LocalNotice> reminders) override {
    return script.scheduleReminders.answer(std::move(reminders));
  }
  QCoro::Task<bool> clearTunnelAlerts() override { return script.clearTunnelAlerts.answer(); }
  QCoro::Task<void> postReconnectPaused() override { return script.postReconnectPaused.answer(); }
};

}  // namespace vantor::test
