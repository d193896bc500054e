/*
 * Tests the calibrator's decisions in virtual time with scripted answers. A measurement asks the
 * NTP probe first and, without a usable answer, takes three Date headers and looks for samples
 * that agree. A good offset is stored, handed to the platform and kept as the last reading; after
 * a failure the stored offset is returned and nothing is written. Further tests cover freshness,
 * sharing between concurrent callers, failing writes and a calibrator that is destroyed while it
 * measures. The scripted fakes count their calls over a whole test, so later counts include
 * earlier steps.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <memory>

#include "core/model/vantor_failure.h"
#include "core/runtime/default_clock_calibrator.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_http_transport.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kWallMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z, a whole second
const QString kOffsetKey = QString::fromLatin1(DefaultClockCalibrator::kOffsetKey);
const QString kMeasuredAtKey = QString::fromLatin1(DefaultClockCalibrator::kMeasuredAtWallKey);

// The text ends at whole seconds, so milliseconds in the argument are lost. The tests pass kWallMs
// plus or minus full seconds to keep the offsets exact.
QString httpDate(qint64 epochMs) {
  return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC),
                               QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

// The status is a parameter because samples count by their Date and not by success: one test
// passes 500 and still expects the sample to be used.
HttpResult dated(qint64 epochMs, int status = 200) {
  HttpResult r;
  r.statusCode = status;
  r.headers.insert(QStringLiteral("date"), {httpDate(epochMs)});
  return r;
}

QString ntpReply(double seconds) { return QStringLiteral(R"({"ok":true,"seconds":%1})").arg(seconds); }

// A store that breaks its promise for one key: its writes throw.
class OneKeyFailingStore final : public KeyValueStore {
 public:
  OneKeyFailingStore(KeyValueStore& inner, QString failing) : m_inner(inner), m_failing(std::move(failing)) {}
  std::optional<QString> getString(const QString& key) const override { return m_inner.getString(key); }
  std::optional<qint64> getInt(const QString& key) const override { return m_inner.getInt(key); }
  std::optional<bool> getBool(const QString& key) const override { return m_inner.getBool(key); }
  QCoro::Task<void> setString(QString key, QString value) override { return m_inner.setString(key, value); }
  QCoro::Task<void> setInt(QString key, qint64 value) override {
    // This function is no coroutine, so the exception leaves the call itself and not the awaited
    // task. The calibrator has to guard the call as well as the await.
    if (key == m_failing) throw VantorFailure(FailureCode::platformCallFailed, QStringLiteral("broke"));
    return m_inner.setInt(key, value);
  }
  QCoro::Task<void> setBool(QString key, bool value) override { return m_inner.setBool(key, value); }
  QCoro::Task<void> remove(QString key) override { return m_inner.remove(key); }

 private:
  KeyValueStore& m_inner;
  QString m_failing;
};

class ClockCalibratorTest : public ::testing::Test {
 protected:
  // The probe is offered by default, so a test that scripts no NTP answer goes through "no answer"
  // and not "unavailable". The test for the second case switches it off.
  ClockCalibratorTest() {
    platform.caps.platformKind = PlatformKind::windows;
    platform.caps.ntpTime = true;
  }

  // The hosts are just names to the fake transport. The three seconds turn up again as the probe's
  // timeout and as the limits of each request.
  static DefaultClockCalibrator::Sources sources() {
    return {QStringLiteral("127.0.0.1:1"),
            3s,
            {QUrl(QStringLiteral("https://a.test/")), QUrl(QStringLiteral("https://b.test/")),
             QUrl(QStringLiteral("https://c.test/"))}};
  }

  // Lets the measurement run in virtual time without moving the clock.
  template <typename T>
  T finish(QCoro::Task<T> task) {
    auto w = watch(std::move(task));
    clock.advance(0us);
    EXPECT_TRUE(w.isDone());
    return w.value();
  }

  // Reads from the store and not from the calibrator, so a test sees what was really persisted.
  std::optional<qint64> storedInt(const QString& key) const { return store.getInt(key); }

  FakeClock clock{kWallMs};
  FakeTunnelPlatform platform{&clock};
  FakeHttpTransport transport;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore store{prefs, log};
  // Has to stay the last member: it is built from the ones above and must be destroyed before
  // them.
  DefaultClockCalibrator calibrator{platform, transport, store, clock, log, sources()};
};

}  // namespace

// The full path of a good NTP answer: 0.25 s becomes 250 ms, which is stored with the time of
// measurement, given to the platform and logged. No HTTP request may go out, since the headers are
// only the second choice.
TEST_F(ClockCalibratorTest, NtpAnswerIsStoredHandedToThePlatformAndRead) {
  platform.script.ntpProbe.push(ntpReply(0.25));
  EXPECT_EQ(calibrator.lastReading(), std::nullopt);

  EXPECT_EQ(finish(calibrator.ensureCalibrated()), 250);

  EXPECT_EQ(platform.script.ntpProbe.lastArg(), std::make_pair(QStringLiteral("127.0.0.1:1"), 3000ms));
  EXPECT_EQ(storedInt(kOffsetKey), 250);
  EXPECT_EQ(storedInt(kMeasuredAtKey), kWallMs);
  EXPECT_EQ(calibrator.offsetMs(), 250);
  EXPECT_EQ(platform.script.setClockOffsetMs.args(), QList<qint64>{250});
  EXPECT_EQ(log.lines(), QStringList{"[INFO] clock: ntp ok offset=250ms"});
  EXPECT_EQ(calibrator.lastReading(), (ClockReading{250, ClockSource::ntp, false}));
  EXPECT_EQ(transport.sendCall.calls(), 0);
}

TEST_F(ClockCalibratorTest, NoNtpAnswerFallsBackToThreeDateHeaders) {
  // No NTP answer is scripted, so the calibrator moves on to the headers. The fallback gives all
  // three requests the same date.
  transport.sendCall.setFallback(dated(kWallMs + 2000));

  EXPECT_EQ(finish(calibrator.recalibrate()), 2000);

  EXPECT_TRUE(log.contains("[INFO] clock: http-date ok offset=2000ms (3/3 samples [2000, 2000, 2000])"));
  EXPECT_EQ(calibrator.lastReading(), (ClockReading{2000, ClockSource::httpDate, false}));
  EXPECT_EQ(storedInt(kOffsetKey), 2000);
  ASSERT_EQ(transport.sendCall.calls(), 3);
  QStringList urls;
  for (const HttpRequestSpec& spec : transport.sendCall.args()) {
    urls << spec.uri.toString();
    EXPECT_EQ(spec.method, HttpMethod::head);
    EXPECT_EQ(spec.headers, (HttpHeaders{{"Cache-Control", "no-cache"}}));
    EXPECT_EQ(spec.connectTimeout, 3s);
    EXPECT_EQ(spec.responseTimeout, 3s);
    EXPECT_EQ(spec.totalDeadline, 3s);
    // No size limit is set; a HEAD response has no body.
    EXPECT_EQ(spec.maxBytes, std::nullopt);
  }
  EXPECT_EQ(urls, QStringList({"https://a.test/", "https://b.test/", "https://c.test/"}));
}

TEST_F(ClockCalibratorTest, SamplesThatDisagreeOrLackADateAreLeftOut) {
  HttpResult noDate;
  noDate.statusCode = 200;
  HttpResult badDate;
  // The time itself is plausible, but the zone is written as +0000 where an HTTP date has GMT.
  // Such a header must count as no sample.
  badDate.headers.insert(QStringLiteral("date"), {QStringLiteral("Thu, 01 Jan 2026 00:00:02 +0000")});
  transport.sendCall.push(dated(kWallMs + 2000));
  transport.sendCall.push(noDate);
  transport.sendCall.push(dated(kWallMs - 1000, 500));  // any status with a Date counts

  // Two samples are left, 2000 and -1000. They lie 3 s apart, which still counts as agreement, and
  // the result is their middle: (2000 - 1000) / 2 = 500. The log lists them in rising order, not
  // in the order they came.
  EXPECT_EQ(finish(calibrator.recalibrate()), 500);
  EXPECT_TRUE(log.contains("http-date ok offset=500ms (2/3 samples [-1000, 2000])"));

  transport.sendCall.push(dated(kWallMs + 1000));
  transport.sendCall.push(badDate);
  // 1000 and 90000 lie 89 s apart, so neither can confirm the other. The 500 returned next is the
  // offset stored by the first measurement, not a new one.
  transport.sendCall.push(dated(kWallMs + 90000));
  platform.script.ntpProbe.push(QStringLiteral("garbage"));
  EXPECT_EQ(finish(calibrator.recalibrate()), 500);  // no agreement: the stored offset
  EXPECT_TRUE(log.contains("failed: ntp=no answer, http-date=2/3 samples [1000, 90000]"));
}

TEST_F(ClockCalibratorTest, AnNtpProbeThatNeverAnswersIsGivenUpAfterFiveSeconds) {
  // The held answer stands for a probe that ignores the 3 s timeout it was given. The calibrator's
  // own limit has to end the wait, or the measurement would hang for good.
  Completer<QString> never = platform.script.ntpProbe.pushHeld();
  // The served date is fixed when the script is written, 7 s ahead of the start. After the 5 s
  // wait it is 7000 - 5000 = 2000 ms ahead.
  transport.sendCall.setFallback(dated(kWallMs + 7000));
  auto result = watch(calibrator.ensureCalibrated());

  clock.advance(4999ms);
  EXPECT_FALSE(result.isDone());
  // The two methods run one after the other: no request goes out while the probe may still answer.
  EXPECT_EQ(transport.sendCall.calls(), 0);
  clock.advance(1ms);
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(transport.sendCall.calls(), 3);
  // The samples were taken 5 s later on the wall clock: 2 s ahead now.
  EXPECT_EQ(result.value(), 2000);
  never.complete(ntpReply(9));  // a late answer changes nothing
  drainPostedWork();
  EXPECT_EQ(calibrator.offsetMs(), 2000);
}

TEST_F(ClockCalibratorTest, WhenBothMethodsFailTheEarlierOffsetComesBackAndNothingChanges) {
  // These values act as the result of an earlier run. The untouched time 1 and the empty call list
  // at the end prove that a failed measurement writes nothing.
  prefs->put(kOffsetKey, qint64{777});
  prefs->put(kMeasuredAtKey, qint64{1});
  transport.sendCall.setFallbackFailure(HttpTransportException(HttpFailureKind::timedOut, QStringLiteral("超时")));

  EXPECT_EQ(finish(calibrator.recalibrate()), 777);

  EXPECT_EQ(log.lines(), QStringList{"[INFO] clock: failed: ntp=no answer, http-date=0/3 samples []"});
  EXPECT_EQ(calibrator.summary(), "failed: ntp=no answer, http-date=0/3 samples []");
  EXPECT_EQ(storedInt(kMeasuredAtKey), 1);
  EXPECT_EQ(platform.script.setClockOffsetMs.calls(), 0);
  // There is an offset but no reading: a reading stands for a measurement that succeeded in this
  // calibrator, not for a value from the store.
  EXPECT_EQ(calibrator.lastReading(), std::nullopt);
  EXPECT_EQ(prefs->calls(), QStringList());

  // A platform without a probe is not asked; the note says so.
  platform.caps.ntpTime = false;
  log.clear();
  EXPECT_EQ(finish(calibrator.recalibrate()), 777);
  // The count is still 1, from the first attempt, so the second one went straight to the headers.
  EXPECT_EQ(platform.script.ntpProbe.calls(), 1);
  EXPECT_EQ(log.lines(), QStringList{"[INFO] clock: failed: ntp=unavailable, http-date=0/3 samples []"});
}

TEST_F(ClockCalibratorTest, AnImplausibleOffsetIsNeitherStoredNorHandedOn) {
  platform.script.ntpProbe.push(ntpReply(3651.0 * 86400));
  // 3651 days are 315446400 s, or 315446400000 ms. The LL suffix matters, as the product does not
  // fit in 32 bits. All three samples agree, so it is the size of the offset that gets it
  // rejected, not a lack of agreement. The NTP value of the same size is logged as no answer.
  transport.sendCall.setFallback(dated(kWallMs + 3651LL * 86400 * 1000));

  // With nothing stored from before there is no offset to fall back on, so the result is empty and
  // not zero.
  EXPECT_EQ(finish(calibrator.recalibrate()), std::nullopt);

  EXPECT_EQ(storedInt(kOffsetKey), std::nullopt);
  EXPECT_EQ(platform.script.setClockOffsetMs.calls(), 0);
  EXPECT_EQ(calibrator.lastReading(), std::nullopt);
  EXPECT_TRUE(log.contains(
      "failed: ntp=no answer, http-date=3/3 samples [315446400000, 315446400000, 315446400000]"));
}

TEST_F(ClockCalibratorTest, AMeasurementStaysFreshFor1800SecondsUnlessTheWallClockMoves) {
  platform.script.ntpProbe.setFallback(ntpReply(0.25));
  EXPECT_EQ(finish(calibrator.ensureCalibrated()), 250);
  ASSERT_EQ(platform.script.ntpProbe.calls(), 1);

  // The limit is tested from both sides: at 1799 s the old result is reused, at 1800 s the probe
  // runs again. That second measurement starts a new period, on which the jumps below build.
  clock.advance(1799s);
  EXPECT_EQ(finish(calibrator.ensureCalibrated()), 250);
  EXPECT_EQ(platform.script.ntpProbe.calls(), 1);
  clock.advance(1s);
  EXPECT_EQ(finish(calibrator.ensureCalibrated()), 250);
  EXPECT_EQ(platform.script.ntpProbe.calls(), 2);

  // A jump moves the wall clock alone, so the calibrator can notice it as a difference between
  // passed time and wall time.
  clock.jumpWall(5s);  // not more than 5 s: still fresh
  EXPECT_NE(calibrator.lastReading(), std::nullopt);
  EXPECT_EQ(finish(calibrator.ensureCalibrated()), 250);
  EXPECT_EQ(platform.script.ntpProbe.calls(), 2);

  // The jumps add up to 6 s since the last measurement, which is over the limit. The reading is
  // withdrawn at once, before anyone asks for a new measurement, because its offset belongs to the
  // old wall time.
  clock.jumpWall(1s);
  EXPECT_EQ(calibrator.lastReading(), std::nullopt);
  // The wall clock now runs 6 s ahead, so a suitable answer is negative. It must be stored and
  // returned with its sign.
  platform.script.ntpProbe.push(ntpReply(-6));
  EXPECT_EQ(finish(calibrator.ensureCalibrated()), -6000);
  EXPECT_EQ(platform.script.ntpProbe.calls(), 3);
  EXPECT_TRUE(log.contains("[INFO] clock: wall clock moved by 6s since last calibration; re-measuring"));
  EXPECT_EQ(calibrator.lastReading(), (ClockReading{-6000, ClockSource::ntp, false}));
}

// Callers that arrive while a measurement runs join it, and this includes recalibrate(), which
// would otherwise start a new one. One probe and one hand-over to the platform serve all three.
// 1.2344 s gives the whole number 1234.
TEST_F(ClockCalibratorTest, ConcurrentCallersShareOneMeasurement) {
  Completer<QString> answer = platform.script.ntpProbe.pushHeld();
  auto first = watch(calibrator.ensureCalibrated());
  auto second = watch(calibrator.recalibrate());
  auto third = watch(calibrator.ensureCalibrated());
  answer.complete(ntpReply(1.2344));
  clock.advance(0us);
  ASSERT_TRUE(first.isDone() && second.isDone() && third.isDone());
  EXPECT_EQ(first.value(), 1234);
  EXPECT_EQ(second.value(), 1234);
  EXPECT_EQ(third.value(), 1234);
  EXPECT_EQ(platform.script.ntpProbe.calls(), 1);
  EXPECT_EQ(platform.script.setClockOffsetMs.calls(), 1);

  // No answer is scripted for this call and its result is ignored; what counts is that the probe
  // was asked again.
  finish(calibrator.recalibrate());  // once it has finished, a new call measures again
  EXPECT_EQ(platform.script.ntpProbe.calls(), 2);
}

// The hand-over to the platform may fail without harm to the rest. The refusal is logged as a
// warning, while the offset is still returned, stored and readable.
TEST_F(ClockCalibratorTest, APlatformThatRefusesTheOffsetDoesNotUndoTheMeasurement) {
  platform.script.ntpProbe.push(ntpReply(0.25));
  platform.script.setClockOffsetMs.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("no")));

  EXPECT_EQ(finish(calibrator.recalibrate()), 250);

  EXPECT_TRUE(log.contains("[WARN] clock: setClockOffsetMs failed: no"));
  EXPECT_EQ(storedInt(kOffsetKey), 250);
  EXPECT_EQ(calibrator.lastReading(), (ClockReading{250, ClockSource::ntp, false}));
}

TEST_F(ClockCalibratorTest, EachPreferenceWriteIsTriedOnItsOwn) {
  // Each round makes one of the two writes fail and expects the other to go through, whichever
  // comes first. A shared try block around both would lose the second write when the first one
  // throws.
  for (const QString& failing : {kOffsetKey, kMeasuredAtKey}) {
    SCOPED_TRACE(failing.toStdString());
    FakeDiagnosticLog failingLog;
    // New preferences for each round, so a value written in the first cannot hide a missing write
    // in the second.
    SharedPreferencesKeyValueStore inner{std::make_shared<FakePlatformPreferences>(), failingLog};
    OneKeyFailingStore failingStore{inner, failing};
    DefaultClockCalibrator c{platform, transport, failingStore, clock, failingLog, sources()};
    platform.script.ntpProbe.push(ntpReply(0.25));

    auto w = watch(c.recalibrate());
    clock.advance(0us);
    ASSERT_TRUE(w.isDone());
    EXPECT_EQ(w.value(), 250);

    const QString other = failing == kOffsetKey ? kMeasuredAtKey : kOffsetKey;
    // With the offset key failing, the other key holds the time kWallMs; with the time key
    // failing, it holds the offset 250.
    EXPECT_EQ(inner.getInt(other), failing == kOffsetKey ? kWallMs : 250);
    EXPECT_EQ(inner.getInt(failing), std::nullopt);
    EXPECT_EQ(failingLog.lines().filter(QStringLiteral("persist offset failed: broke")).size(), 1) << failingLog.lines().join('\n').toStdString();
    // The reading lives in memory, so a failed write does not take it away.
    EXPECT_EQ(c.lastReading(), (ClockReading{250, ClockSource::ntp, false}));
  }
}

// The task outlives its calibrator. When the answer arrives it must notice this and finish with an
// empty result, without storing or handing on the 250 ms.
TEST_F(ClockCalibratorTest, AMeasurementRunningWhenTheCalibratorGoesAwayEndsQuietly) {
  auto other = std::make_unique<DefaultClockCalibrator>(platform, transport, store, clock, log, sources());
  Completer<QString> answer = platform.script.ntpProbe.pushHeld();
  auto result = watch(other->recalibrate());
  // Destroys the calibrator while the measurement waits for the probe. The answer comes
  // afterwards, so the task resumes with its owner already gone.
  other.reset();
  answer.complete(ntpReply(0.25));
  clock.advance(0us);
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), std::nullopt);
  EXPECT_EQ(storedInt(kOffsetKey), std::nullopt);
  EXPECT_EQ(platform.script.setClockOffsetMs.calls(), 0);
}
