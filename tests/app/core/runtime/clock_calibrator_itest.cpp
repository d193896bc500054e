/*
 * Runs the clock calibrator against real sockets: three local HTTPS servers for the Date header
 * method, and the kernel's probe with a local SNTP responder for the NTP method. In the server
 * tests the calibrator reads a frozen wall clock while the transport runs on real time, so the
 * offsets are exact to the millisecond. The kernel test uses the real clock throughout and allows
 * a tolerance. Each server needs its origin before the calibrator is built, because the origins
 * become its list of sources.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QHostAddress>
#include <QLocale>

#include <memory>

#include "core/net/io_http_transport.h"
#include "core/runtime/default_clock_calibrator.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fake_clock.h"
#include "support/fakes/core_cli_tunnel_platform.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_http_transport.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/net/loopback_peers.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// A Date header has no milliseconds. Starting from a whole second keeps the expected offset at
// exactly 2000 ms and not somewhat below.
constexpr qint64 kWallMs = 1'767'225'600'000;  // a whole second

// Issued once per process and then shared by reference, so each test does not pay for a new key
// and signature.
const TestCertificate& validCertificate() {
  static const TestCertificate cert = sharedTestAuthority().issue({"127.0.0.1"});
  return cert;
}

// The validity runs from 48 to 24 hours ago. The same authority signs it, so the dates are the one
// thing wrong with it.
const TestCertificate& expiredCertificate() {
  static const TestCertificate cert = sharedTestAuthority().issue({"127.0.0.1"}, -48h, -24h);
  return cert;
}

// Answers HEAD with a Date two seconds ahead of the fake wall clock.
TestHttpServer::Handler datedReply(const FakeClock& clock, int status) {
  return [&clock, status](const TestHttpRequest&) {
    // The C locale gives English day and month names whatever the machine's language is; a
    // translated name would not be a valid HTTP date.
    const QString date = QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(clock.wallMs() + 2000, Qt::UTC),
                                               QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    return TestHttpReply{TestHttpServer::response(status, {{"Date", date.toLatin1()}})};
  };
}

class ClockCalibratorServersTest : public ::testing::Test {
 protected:
  ClockCalibratorServersTest() { platform.caps.ntpTime = true; }

  // The clients trust the test authority. Without that the handshake with each local server would
  // fail and no sample would arrive.
  HttpClientFactory factory() {
    return [] { return std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration()); };
  }

  std::unique_ptr<DefaultClockCalibrator> calibratorFor(const QList<TestHttpServer*>& servers) {
    // The NTP address is only a filler. The summaries below begin with http-date, so the probe
    // gives no answer in these tests and the headers decide.
    DefaultClockCalibrator::Sources sources{QStringLiteral("127.0.0.1:1"), 3s, {}};
    for (TestHttpServer* server : servers) sources.httpDateSources << QUrl(server->origin() + "/");
    return std::make_unique<DefaultClockCalibrator>(platform, transport, store, wall, log, sources);
  }

  FakeClock wall{kWallMs};  // never advanced: the samples see one instant
  QtClock realClock;
  CoreCliTunnelPlatform platform{realClock};
  // Members are built in this order and destroyed in reverse: the clocks come before the platform
  // and transport that use them, and the log before the store.
  IoHttpTransport transport{realClock, factory()};
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore store{prefs, log};
};

}  // namespace

TEST_F(ClockCalibratorServersTest, DateHeadersOfThreeHttpsServersGiveTheOffset) {
  TestHttpServer a(datedReply(wall, 200), validCertificate());
  TestHttpServer b(datedReply(wall, 404), validCertificate());  // a Date with any status counts
  TestHttpServer c(datedReply(wall, 200), validCertificate());
  auto calibrator = calibratorFor({&a, &b, &c});

  // Each sample is the served date minus the frozen clock, 2000 ms three times, so the agreed
  // offset is 2000 whatever the real delay of the requests.
  EXPECT_EQ(runTask(calibrator->recalibrate(), 20000), 2000);

  EXPECT_EQ(calibrator->summary(), "http-date ok offset=2000ms (3/3 samples [2000, 2000, 2000])");
  EXPECT_EQ(calibrator->lastReading(), (ClockReading{2000, ClockSource::httpDate, false}));
  for (TestHttpServer* server : {&a, &b, &c}) {
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->requests().first().method, "HEAD");
    EXPECT_EQ(server->requests().first().header("Cache-Control"), "no-cache");
  }
}

// The failed handshake costs one sample, and the two that agree are enough for a result. The
// certificate date error still has to show in the summary and in the last field of the reading,
// because a wrong device clock can cause the same error.
TEST_F(ClockCalibratorServersTest, AnExpiredCertificateIsNotedInTheReading) {
  TestHttpServer a(datedReply(wall, 200), validCertificate());
  TestHttpServer expired(datedReply(wall, 200), expiredCertificate());
  TestHttpServer c(datedReply(wall, 200), validCertificate());
  auto calibrator = calibratorFor({&a, &expired, &c});

  EXPECT_EQ(runTask(calibrator->recalibrate(), 20000), 2000);

  EXPECT_EQ(calibrator->summary(),
            "http-date ok offset=2000ms (2/3 samples [2000, 2000] (certificate date error seen))");
  EXPECT_EQ(calibrator->lastReading(), (ClockReading{2000, ClockSource::httpDate, true}));
}

TEST(ClockCalibratorKernelTest, TheKernelsNtpProbeMeasuresTheOffset) {
  QtClock clock;
  CoreCliTunnelPlatform platform{clock};
  platform.caps.ntpTime = true;
  platform.kernelNtp = true;
  // The responder is 2.5 s ahead, hence the 2500 ms below. The list of HTTP sources is empty, so a
  // result can come from NTP alone.
  SntpResponder sntp(2.5);
  FakeHttpTransport unused;
  auto prefs = std::make_shared<FakePlatformPreferences>();
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore store{prefs, log};
  DefaultClockCalibrator calibrator(platform, unused, store, clock, log,
                                    {QStringLiteral("127.0.0.1:%1").arg(sntp.port()), 3s, {}});

  const std::optional<qint64> offset = runTask(calibrator.recalibrate(), 20000);

  ASSERT_TRUE(offset.has_value()) << log.lines().join("\n").toStdString();
  EXPECT_NEAR(static_cast<double>(*offset), 2500.0, 200.0);  // real time: the only tolerance here
  // The stored value and the one handed to the platform must equal the returned offset exactly;
  // the tolerance covers just the measurement itself.
  EXPECT_EQ(store.getInt(QString::fromLatin1(DefaultClockCalibrator::kOffsetKey)), offset);
  EXPECT_EQ(platform.kernelCalls, QStringList{"ntp"});
  EXPECT_EQ(platform.script.setClockOffsetMs.args(), QList<qint64>{*offset});
  EXPECT_GE(sntp.requests(), 1);
}
