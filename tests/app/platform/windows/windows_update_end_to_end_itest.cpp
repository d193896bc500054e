// One update from the check to the settling after the restart: the real
// checker and downloader over loopback HTTPS (a manifest server and two
// mirrors, the first serving a wrong file), the update center and the
// installer over a Windows-shaped copy whose package is a stand-in installer,
// the fake host holding the package and answering the quit. Real clock.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

#include "channels/bridge/guard.h"
#include "channels/bridge/tray.h"
#include "base/async/clock.h"
#include "channels/method_channel.h"
#include "core/diag/file_diagnostic_log.h"
#include "core/net/io_http_transport.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "core/update/io_download_transport.h"
#include "core/update/update_center.h"
#include "core/update/update_checker.h"
#include "core/update/update_downloader.h"
#include "core/update/update_file_system.h"
#include "support/event_loop.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/fakes/fake_upgrade_engine_link.h"
#include "support/file_bytes.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/update/test_signing_key.h"
#include "update_installer_fixture.h"

using namespace vantor;
using namespace vantor::test;

namespace {

using GuardAnswer = FakeHost::Answer;

// A shell script that creates a file named after itself plus ".started" and ends. That marker is
// how an installer reports that it has taken over.
const QByteArray kInstallerBytes = "#!/bin/sh\n: > \"$0.started\"\n";
// Goes into the query of both mirror addresses; the last check of the test looks for it in the
// log.
const QByteArray kMirrorToken = "mirror-secret-7f3a";

// Gives the same reply whatever path is asked for. The bytes are captured by value, so the handler
// does not depend on the caller's array.
TestHttpServer::Handler servingFile(QByteArray bytes) {
  return [bytes](const TestHttpRequest&) {
    return TestHttpReply{TestHttpServer::response(200, {{"Content-Type", "application/octet-stream"}}, bytes)};
  };
}

// Everything one program run builds around its update center.
struct ProgramRun {
  // The preferences are passed in shared, so what one run stores is there for the next, as it
  // would be after a restart. The build number says which program version is running.
  ProgramRun(Clock& clock, WindowsCopyFixture& copy, TunnelPlatform& platform, std::shared_ptr<PlatformPreferences> prefs,
             const TestSigningKey& key, const QString& manifestUrl, qint64 build)
      : log(platform, clock),
        store(std::move(prefs), log),
        manifestTransport(clock, [] { return std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration()); }),
        checker(manifestTransport, key.endpoints({manifestUrl}), store, QStringLiteral("Vantor/1.2.0 Windows"), log),
        downloadTransport(clock, [] { return std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration()); }),
        downloader(downloadTransport, clock, QStringLiteral("Vantor/1.2.0 Windows"), log, UpdateFileSystem::local(),
                   UpdateDownloader::Settings{1, std::chrono::milliseconds(50), std::chrono::milliseconds(5000)}),
        installer(copy.desktop.appQuit, clock, copy.runningCopy()),
        guard(copy.messenger.module(), bridge::guard::kChannel) {
    // Set before the center exists, so that the update finds a live connection and has a reconnect
    // to remember for the next start.
    engine.connected = true;
    // Built in the body because it takes references to the members above. The hold callback copies
    // the guard channel instead of pointing back at this object.
    center = std::make_unique<UpdateCenter>(UpdateCenter::Inputs{
        .checker = checker,
        .downloader = downloader,
        .installer = installer,
        .packageHold = [guard = guard](QString path) { return WindowsUpdateInstaller::holdPackage(guard, path); },
        .store = store,
        .currentBuild = build,
        .currentNetwork = {},
        .engine = engine,
        .log = log,
        .clock = clock,
        .files = UpdateFileSystem::local(),
        .meteredMatters = false,
        .periodic = true});
  }

  // The order of the members matters: the later ones are built from the earlier ones, and the
  // center, declared last, is destroyed before everything it refers to.
  FileDiagnosticLog log;
  SharedPreferencesKeyValueStore store;
  IoHttpTransport manifestTransport;
  UpdateChecker checker;
  IoDownloadTransport downloadTransport;
  UpdateDownloader downloader;
  WindowsUpdateInstaller installer;
  MethodChannel guard;
  FakeUpgradeEngineLink engine;
  std::unique_ptr<UpdateCenter> center;
};

// Plays two program runs over the same preferences, directories and fake host. The first, build
// 14, downloads build 16 and hands it over; the second starts as build 16 and must finish what the
// first one left in the store.
TEST(UpdateEndToEnd, ACheckedPackageIsHandedToTheInstallerAndSettledAfterTheRestart) {
  QtClock clock;
  WindowsCopyFixture copy(clock);
  copy.makeInstalled();
  QTemporaryDir logs;
  FakeTunnelPlatform platform(&clock);
  platform.script.directories.setFallback(AppDirectories{logs.filePath(QStringLiteral("support")),
                                                         logs.filePath(QStringLiteral("logs")),
                                                         logs.filePath(QStringLiteral("cache"))});
  auto prefs = std::make_shared<FakePlatformPreferences>();

  const TestSigningKey key;
  // Issued for the loopback address, since the clients built in ProgramRun check the servers
  // against the same test authority.
  const TestCertificate cert = sharedTestAuthority().issue({"127.0.0.1"});
  // As long as the real file but filled with 'x', so its size matches the manifest and only the
  // SHA-256 gives it away.
  TestHttpServer wrongMirror(servingFile(QByteArray(kInstallerBytes.size(), 'x')), cert);
  TestHttpServer goodMirror(servingFile(kInstallerBytes), cert);
  const QByteArray sha = QCryptographicHash::hash(kInstallerBytes, QCryptographicHash::Sha256).toHex();
  // Offers build 16 with the size and hash of the right bytes. The wrong mirror is listed first,
  // so the download has to get past it.
  const QByteArray payload =
      R"({"published_at":"2026-03-01T08:00:00Z","platforms":{"windows-x64":{"version":"1.4.0","build":16,)"
      R"("min_build":0,"rollout":100,"size":)" + QByteArray::number(kInstallerBytes.size()) + R"(,"sha256":")" + sha +
      R"(","urls":[")" + wrongMirror.origin().toUtf8() + "/p.exe?token=" + kMirrorToken + R"(",")" +
      goodMirror.origin().toUtf8() + "/p.exe?token=" + kMirrorToken + R"("]}}})";
  // Created after the mirrors because the payload contains their addresses. The envelope comes
  // from the same key as the checker's endpoints.
  TestHttpServer manifest(servingFile(key.envelope(payload)), cert);

  // The "1" answered here identifies the hold and must come back in the release call, which is
  // checked below.
  copy.host.setFallback(bridge::guard::kChannel, bridge::guard::kHoldUpdate, [](const Value&) { return GuardAnswer::value(Value("1")); });
  copy.host.setFallback(bridge::guard::kChannel, bridge::guard::kReleaseUpdate, [](const Value&) { return GuardAnswer::null(); });
  copy.host.setFallback(bridge::tray::kChannel, bridge::tray::kQuitApp, [](const Value&) { return GuardAnswer::value(true); });

  {
    ProgramRun run(clock, copy, platform, prefs, key, manifest.origin() + QStringLiteral("/m"), 14);
    QList<UpdateState> seen;
    // Subscribed before start() so that the list of phases begins with idle.
    Subscription listening = run.center->stream().subscribe([&seen](const UpdateState& s) { seen.append(s); });
    runTask(run.center->start(), 20000);
    runTask(run.center->checkNow(true), 20000);
    // An assertion that stops the test, because the next line dereferences the offer.
    ASSERT_TRUE(run.center->current().offer);
    EXPECT_EQ(run.center->current().offer->release.build, 16);
    EXPECT_EQ(run.center->current().prompt, UpdatePrompt::available);

    runTask(run.center->startUpdate(), 20000);
    ASSERT_TRUE(spinUntil([&] { return copy.host.callCount(bridge::guard::kChannel, bridge::guard::kReleaseUpdate) == 1; }, 20000));
    // Lets work that is already queued run, so that a second quit request would show in the count.
    drainPostedWork();
    EXPECT_EQ(copy.host.callCount(bridge::tray::kChannel, bridge::tray::kQuitApp), 1u);
    EXPECT_EQ(run.center->current().phase, UpdatePhase::installing);
    QList<UpdatePhase> phases;
    for (const UpdateState& s : seen) {
      // Keeps one entry per stretch of equal phases, since several states may share one:
      // downloading, downloading, ready becomes downloading, ready.
      if (phases.isEmpty() || phases.last() != s.phase) phases.append(s.phase);
    }
    EXPECT_EQ(phases, (QList<UpdatePhase>{UpdatePhase::idle, UpdatePhase::available, UpdatePhase::downloading, UpdatePhase::ready,
                                          UpdatePhase::installing}));
    EXPECT_EQ(copy.host.argumentsOf(bridge::guard::kChannel, bridge::guard::kReleaseUpdate), std::vector<Value>{Value("1")});
    // These three entries are all the next run has to go by, so they must be stored by the time
    // the program quits.
    EXPECT_TRUE(run.store.getString(UpdateCenter::kReceiptKey));
    EXPECT_TRUE(run.store.getString(UpdateCenter::kReconnectKey));
    EXPECT_EQ(run.store.getInt(UpdateCenter::kPendingBuildKey), 16);
    // The wrong file was fetched once and not asked for again before the other mirror was used.
    EXPECT_EQ(wrongMirror.requests().size(), 1);
    // The log has to reach the disk before this run is destroyed and the file is read.
    runTask(run.log.flush());
  }
  const QByteArray firstLog = readBytes(logs.filePath(QStringLiteral("logs/app.log")));
  EXPECT_TRUE(firstLog.contains("handed off to installer; app will quit")) << firstLog.toStdString();

  // The installer has done its work; the new build starts.
  {
    // Running as build 16, equal to the pending build stored above, is what lets the update count
    // as done.
    ProgramRun run(clock, copy, platform, prefs, key, manifest.origin() + QStringLiteral("/m"), 16);
    runTask(run.center->start(), 20000);
    drainPostedWork();
    // The connection is restored once. The reconnect entry is gone afterwards, so a later start
    // finds nothing to repeat.
    EXPECT_EQ(run.engine.reconnectCall.calls(), 1);
    EXPECT_EQ(run.store.getInt(UpdateCenter::kStartedBuildKey), 16);
    EXPECT_FALSE(run.store.getInt(UpdateCenter::kPendingBuildKey));
    EXPECT_FALSE(run.store.getString(UpdateCenter::kReconnectKey));
    // Hidden entries are listed too, so a leftover package or handoff folder would be noticed.
    EXPECT_EQ(QDir(copy.work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    runTask(run.log.flush());
  }
  const QByteArray appLog = readBytes(logs.filePath(QStringLiteral("logs/app.log")));
  // Both download addresses carried the token, so a logged full address would fail here.
  EXPECT_FALSE(appLog.contains(kMirrorToken)) << appLog.toStdString();
}

}  // namespace
