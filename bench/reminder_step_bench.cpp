// One in-process expiry-reminder step over 200 subscriptions with expiry
// dates: ledger read, planning, ledger write. It runs on the event loop at
// least once a minute while a reminder is pending, so it must stay small.

#include <benchmark/benchmark.h>

#include <memory>

#include "core/engine/notification_center.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "l10n/app_language_locale.h"
#include "l10n/l10n.h"
#include "l10n/notification_texts.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_local_notifier.h"
#include "support/fakes/fake_platform_preferences.h"

namespace {

using namespace vantor;
using namespace vantor::test;

constexpr int kSubscriptions = 200;

QList<SubscriptionSource> expiringSources(TimePoint now) {
  QList<SubscriptionSource> sources;
  for (int i = 0; i < kSubscriptions; ++i) {
    SubscriptionSource s;
    s.id = QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QChar(u'0'));
    s.url = QStringLiteral("https://panel.example/sub/%1").arg(i);
    s.userInfo = SubscriptionUserInfo{.expire = now + std::chrono::hours(24 * (4 + i))};
    s.customName = QStringLiteral("订阅 %1").arg(i);
    sources.append(s);
  }
  return sources;
}

// The shipped Simplified Chinese templates, so the bench formats what users see.
NotificationTexts texts() { return notificationTextsFor(lookupAppLocalizations(appLocale(AppLanguage::simplifiedChinese))); }

struct Rig {
  FakeClock clock;
  FakeLocalNotifier notifier{&clock};
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore store{prefs, log};
  NotificationCenter center{notifier, store, log, clock};

  Rig() {
    center.update({.enabled = true, .sources = expiringSources(timeFromEpochMs(clock.wallMs())), .texts = texts()});
  }
};

// The ledger is already up to date: read and plan only.
void BM_ReminderStepSteady(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) rig.center.stepReminders();
  state.counters["subscriptions"] = kSubscriptions;
}
BENCHMARK(BM_ReminderStepSteady)->Unit(benchmark::kMillisecond);

// The stored ledger is gone: read, plan and write all 400 keys.
void BM_ReminderStepWithWrite(benchmark::State& state) {
  Rig rig;
  const QString key = QString::fromLatin1(NotificationCenter::kLedgerKey);
  for (auto _ : state) {
    state.PauseTiming();
    drainPostedWork();
    rig.prefs->put(key, QString());
    state.ResumeTiming();
    rig.center.stepReminders();
  }
  state.counters["subscriptions"] = kSubscriptions;
}
BENCHMARK(BM_ReminderStepWithWrite)->Unit(benchmark::kMillisecond);

}  // namespace
