/*
 * Checks the ledger that decides whether an automatic reconnect may start. Start times are kept in
 * preferences as a JSON array of epoch milliseconds, and those from the last 600 s set the answer:
 * allow, back off for a remaining time, or give up. Giving up also stores a flag that outlasts the
 * window until noteUserAction() removes both keys. Times are passed in by the tests, so no clock
 * is involved. Damaged stored data and failing writes must not raise errors.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "base/async/loop.h"
#include "core/runtime/reconnect_guard_ledger.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/run_task.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::FakeDiagnosticLog;
using vantor::test::FakePlatformPreferences;
using vantor::test::runTask;

namespace {

const QString kStartsKey = QStringLiteral("vantor.reconnect.autoStartsMs");
const QString kSuppressedKey = QStringLiteral("vantor.reconnect.suppressed");
constexpr qint64 kLedgerT0 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
const TimePoint kLedgerNow = timeFromEpochMs(kLedgerT0);

class ReconnectGuardLedgerTest : public ::testing::Test {
 protected:
  // Reads the preferences beneath the store, so expectations check what was actually written and
  // not what the ledger reports.
  std::optional<PlatformPreferences::Value> stored(const QString& key) const { return platform->value(key); }

  std::shared_ptr<FakePlatformPreferences> platform = std::make_shared<FakePlatformPreferences>();
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore store{platform, log};
  ReconnectGuardLedger ledger{store};
};

// A store whose writes fail, which the ledger must never pass on.
class BrokenStore final : public KeyValueStore {
 public:
  std::optional<QString> getString(const QString&) const override { return std::nullopt; }
  std::optional<qint64> getInt(const QString&) const override { return std::nullopt; }
  // Answers for the suppressed key alone, so a test can raise the flag although nothing can be
  // written to this store.
  std::optional<bool> getBool(const QString& key) const override {
    return key == kSuppressedKey ? std::optional<bool>(suppressed) : std::nullopt;
  }
  // The setters are not coroutines, so they throw from the call itself, before a task exists.
  // remove() below yields first and fails when awaited, so the two kinds of failure are both
  // covered.
  QCoro::Task<void> setString(QString, QString) override { throw std::runtime_error("disk gone"); }
  QCoro::Task<void> setInt(QString, qint64) override { throw std::runtime_error("disk gone"); }
  QCoro::Task<void> setBool(QString, bool) override { throw std::runtime_error("disk gone"); }
  QCoro::Task<void> remove(QString) override {
    co_await vantor::yieldToLoop();
    throw std::runtime_error("disk gone");
  }
  bool suppressed = false;
};

}  // namespace

TEST_F(ReconnectGuardLedgerTest, StoredStartsAreOutsideInputAndNeverThrow) {
  struct Case {
    const char* what;
    std::optional<PlatformPreferences::Value> value;
    QList<TimePoint> expected;
  };
  const QString inWindow = QString::number(kLedgerT0 - 10'000);
  // In the mixed list the quoted number, the one ending in .0, 1.5 and null are dropped; had the
  // .0 form counted, the entry 10 s back would appear twice. The stored order is newest first, the
  // expected order ascending. The window includes both ends: 600,000 ms back and now itself count,
  // while 600,001 ms back and 1 ms ahead do not. The last case adds a number too large for 64
  // bits, which must not spoil the valid entry beside it.
  const Case cases[] = {
      {"absent", std::nullopt, {}},
      {"not JSON", QStringLiteral("[1,2"), {}},
      {"an object", QStringLiteral(R"({"a":1})"), {}},
      {"a number", QString::number(kLedgerT0), {}},
      {"another kind of value", PlatformPreferences::Value(true), {}},
      {"only whole numbers count, ascending",
       QStringLiteral("[%1, \"%2\", %3.0, 1.5, null, %4]").arg(inWindow, inWindow, inWindow).arg(kLedgerT0 - 20'000),
       {kLedgerNow - 20s, kLedgerNow - 10s}},
      {"the window's ends", QStringLiteral("[%1,%2,%3,%4]").arg(kLedgerT0 - 600'000).arg(kLedgerT0 - 600'001).arg(kLedgerT0).arg(kLedgerT0 + 1),
       {kLedgerNow - 600s, kLedgerNow}},
      {"beyond any time", QStringLiteral("[-5, 99999999999999999999, 9223372036854775807, 1e13, %1]").arg(inWindow),
       {kLedgerNow - 10s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh preferences for each case keep one stored value from reaching the next; the absent
    // case leaves the key unset.
    auto fresh = std::make_shared<FakePlatformPreferences>();
    if (c.value) fresh->put(kStartsKey, *c.value);
    SharedPreferencesKeyValueStore kv(fresh, log);
    EXPECT_EQ(ReconnectGuardLedger(kv).autoStarts(kLedgerNow), c.expected);
  }
}

TEST_F(ReconnectGuardLedgerTest, AdmitsWithGrowingBackOffThenGivesUpUntilTheUserActs) {
  struct Step {
    std::chrono::seconds at;
    ReconnectDecision expected;
  };
  // With n starts in the window, the next one must wait 20 s doubled n - 1 times, counted from the
  // newest start. At 50 s the newest is 20 s and n = 2, so 40 s are due at 60 s and 10 s remain.
  // The steps share one ledger, so each relies on the starts recorded before it.
  const Step steps[] = {
      {0s, ReconnectAllow{}},            // n = 0
      {5s, ReconnectBackOff{15s}},       // n = 1: 20 s after the newest
      {20s, ReconnectAllow{}},           // exactly 20 s
      {50s, ReconnectBackOff{10s}},      // n = 2: 40 s
      {60s, ReconnectAllow{}},
      {140s, ReconnectAllow{}},          // n = 3: 80 s
      {300s, ReconnectAllow{}},          // n = 4: 160 s
      {310s, ReconnectGiveUp{5}},        // five starts in the window
      {2000s, ReconnectGiveUp{0}},       // still suppressed though the window is empty
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(runTask(ledger.admit(kLedgerNow + s.at)), s.expected);
  }
  // Five allowed starts are stored; the two back-offs and the two refusals have left no entry.
  EXPECT_EQ(stored(kStartsKey), PlatformPreferences::Value(QStringLiteral("[%1,%2,%3,%4,%5]")
                                                                .arg(kLedgerT0)
                                                                .arg(kLedgerT0 + 20'000)
                                                                .arg(kLedgerT0 + 60'000)
                                                                .arg(kLedgerT0 + 140'000)
                                                                .arg(kLedgerT0 + 300'000)));
  EXPECT_EQ(stored(kSuppressedKey), PlatformPreferences::Value(true));
  EXPECT_TRUE(ledger.suppressed());

  runTask(ledger.noteUserAction());
  // The keys are removed, not overwritten with an empty list and false.
  EXPECT_EQ(stored(kStartsKey), std::nullopt);
  EXPECT_EQ(stored(kSuppressedKey), std::nullopt);
  EXPECT_FALSE(ledger.suppressed());
  // At 301 s the five earlier starts would still lie in the window, so being allowed shows that
  // the list was cleared along with the flag.
  EXPECT_EQ(runTask(ledger.admit(kLedgerNow + 301s)), ReconnectDecision(ReconnectAllow{}));
}

TEST_F(ReconnectGuardLedgerTest, AnAllowedStartRewritesOnlyTheWindowPlusNowInWholeMilliseconds) {
  // The entry 700 s back is outside the window and "junk" is not a number, so one start counts. It
  // is 30 s old, more than the 20 s required, and the new start is allowed.
  platform->put(kStartsKey, QStringLiteral("[%1,%2,\"junk\"]").arg(kLedgerT0 - 700'000).arg(kLedgerT0 - 30'000));
  EXPECT_EQ(runTask(ledger.admit(kLedgerNow + 999us)), ReconnectDecision(ReconnectAllow{}));
  // The 999 µs are cut off, not rounded up, so the new entry is exactly kLedgerT0.
  EXPECT_EQ(stored(kStartsKey), PlatformPreferences::Value(QStringLiteral("[%1,%2]").arg(kLedgerT0 - 30'000).arg(kLedgerT0)));
  EXPECT_EQ(stored(kSuppressedKey), std::nullopt);

  platform->clearCalls();
  // The newest start is now kLedgerT0 and n = 2, so 1 s of the 40 s has passed and 39 s remain.
  EXPECT_EQ(runTask(ledger.admit(kLedgerNow + 1s)), ReconnectDecision(ReconnectBackOff{39s}));
  EXPECT_TRUE(platform->calls().isEmpty());  // n = 2: a back-off of 40 s writes nothing
}

TEST(ReconnectGuardLedger, FailingWritesAndRemovalsAreSwallowed) {
  BrokenStore broken;
  ReconnectGuardLedger ledger(broken);
  // The start is allowed even though it cannot be recorded: a failed write does not change the
  // decision.
  EXPECT_EQ(runTask(ledger.admit(kLedgerNow)), ReconnectDecision(ReconnectAllow{}));
  broken.suppressed = true;
  // The flag alone decides here; the store returns no starts, hence the count of 0.
  EXPECT_EQ(runTask(ledger.admit(kLedgerNow)), ReconnectDecision(ReconnectGiveUp{0}));
  EXPECT_NO_THROW(runTask(ledger.noteUserAction()));
}
