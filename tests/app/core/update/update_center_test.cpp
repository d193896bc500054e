#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "core/storage/shared_preferences_key_value_store.h"
#include "core/update/update_center.h"
#include "core/update/update_file_system.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_update_installer.h"
#include "support/fakes/fake_update_sources.h"
#include "support/fakes/fake_upgrade_engine_link.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kCenterNowMs = 1'780'000'000'000;
const QString kShaA = QString(64, u'a');
const QString kShaB = QString(64, u'b');

QByteArray releaseJson(const QString& key, qint64 build, const QString& sha, qint64 minBuild, int rollout) {
  return "\"" + key.toUtf8() + "\":{\"version\":\"1.4.0\",\"build\":" + QByteArray::number(build) +
         ",\"min_build\":" + QByteArray::number(minBuild) + ",\"rollout\":" + QByteArray::number(rollout) +
         ",\"size\":4,\"sha256\":\"" + sha.toUtf8() + "\",\"urls\":[\"https://dl.example/p?token=secret\"]}";
}

ManifestFetch manifestOf(const QByteArray& platforms, const QByteArray& publishedAt = "2026-03-01T08:00:00Z") {
  const QByteArray payload = "{\"published_at\":\"" + publishedAt + "\",\"platforms\":{" + platforms + "}}";
  return ManifestFetch{UpdateManifest::parsePayload(payload), {}};
}

ManifestFetch offering(qint64 build = 16, const QString& sha = kShaA, qint64 minBuild = 0, int rollout = 100) {
  return manifestOf(releaseJson(QStringLiteral("windows-x64"), build, sha, minBuild, rollout));
}

ManifestFetch nothingNew() { return offering(14); }

// Deletes fail for names holding "busy" with EACCES's Windows number; with
// `listFails` so does reading the folder.
class BusyFiles final : public UpdateFileSystem {
 public:
  void makeDirectories(const QString& path) override { local().makeDirectories(path); }
  std::optional<qint64> sizeOf(const QString& path) override { return local().sizeOf(path); }
  void remove(const QString& path) override {
    if (path.contains(u"busy")) throw UpdateFileError(QStringLiteral("delete"), 5);
    local().remove(path);
  }
  void rename(const QString& from, const QString& to) override { local().rename(from, to); }
  std::optional<QByteArray> readSmall(const QString& path, qint64 limit) override { return local().readSmall(path, limit); }
  void writeWhole(const QString& path, const QByteArray& bytes) override { local().writeWhole(path, bytes); }
  std::unique_ptr<UpdateFileWriter> openForWriting(const QString& path, bool append) override {
    return local().openForWriting(path, append);
  }
  std::optional<QString> sha256Of(const QString& path) override { return local().sha256Of(path); }
  std::optional<std::vector<UpdateFolderEntry>> list(const QString& folder) override {
    if (listFails) throw UpdateFileError(QStringLiteral("list"), 5);
    return local().list(folder);
  }
  void removeTree(const QString& path) override {
    if (path.contains(u"busy")) throw UpdateFileError(QStringLiteral("delete"), 5);
    local().removeTree(path);
  }
  bool listFails = false;
};

class UpdateCenterTest : public ::testing::Test {
 protected:
  QTemporaryDir temp;
  QString work = temp.path() + QStringLiteral("/updates");
  FakeClock clock{kCenterNowMs};
  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
  FakeManifestSource checker;
  FakePackageSource downloader;
  FakeUpdateInstaller installer;
  FakeUpgradeEngineLink engine;
  BusyFiles files;
  int holds = 0;
  int releases = 0;
  bool holdThrows = false;
  bool meteredMatters = false;
  UpdateCenter::NetworkQuery currentNetwork;
  std::unique_ptr<UpdateCenter> center;
  QList<UpdateState> seen;
  Subscription listening;

  void SetUp() override {
    QDir().mkpath(work);
    installer.targetCall.setFallback(target());
    checker.fetchCall.setFallback(nothingNew());
  }
  void TearDown() override {
    listening.reset();
    center.reset();
    drainPostedWork();
  }

  UpdateTarget target() const {
    return UpdateTarget{UpdateInstallKind::windowsInstaller, false, {QStringLiteral("windows-x64")}, work,
                        QStringLiteral(".exe"), QStringLiteral("windows installed copy at ") + work, QString(), std::nullopt};
  }

  static QCoro::Task<std::function<void()>> holdFor(UpdateCenterTest* self) {
    ++self->holds;
    if (self->holdThrows) throw std::runtime_error("hold refused");
    co_return [self] { ++self->releases; };
  }

  UpdateCenter& make(qint64 build = 14) {
    listening.reset();
    center.reset();
    drainPostedWork();
    center = std::make_unique<UpdateCenter>(UpdateCenter::Inputs{
        .checker = checker,
        .downloader = downloader,
        .installer = installer,
        .packageHold = [this](QString) { return holdFor(this); },
        .store = store,
        .currentBuild = build,
        .currentNetwork = currentNetwork,
        .engine = engine,
        .log = log,
        .clock = clock,
        .files = files,
        .meteredMatters = meteredMatters,
        .periodic = !meteredMatters});
    seen.clear();
    listening = center->stream().subscribe([this](const UpdateState& s) { seen.append(s); });
    return *center;
  }
  UpdateCenter& started(qint64 build = 14) {
    make(build);
    runTask(center->start());
    drainPostedWork();
    return *center;
  }
  void check(bool manual = false) {
    runTask(center->checkNow(manual));
    drainPostedWork();
  }
  const UpdateState& state() const { return center->current(); }
  UpdateRelease release(qint64 build = 16, const QString& sha = kShaA) const {
    return offering(build, sha).manifest->platforms().front();
  }
  QString packagePath(qint64 build = 16, const QString& sha = kShaA) const {
    return work + u'/' + UpdateDownloader::fileNameFor(release(build, sha), QStringLiteral(".exe"));
  }
  QStringList workFiles() const { return QDir(work).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System); }
  void touch(const QString& name, qint64 ageMs = 0, qint64 size = 4) {
    QFile file(work + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'p'));
    file.close();
    setAge(work + u'/' + name, ageMs);
  }
  void setAge(const QString& path, qint64 ageMs) {
    const qint64 at = clock.wallMs() - ageMs;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = at / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (at % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // Runs until an offer is ready with its package on disk.
  void readyOffer(const ManifestFetch& fetch = offering()) {
    checker.fetchCall.push(fetch);
    check();
    ASSERT_EQ(state().phase, UpdatePhase::ready);
  }
};

// ---- start and scheduling ----

TEST_F(UpdateCenterTest, StartRunsOnceLogsTheTargetAndSchedulesChecks) {
  make();
  center->onForeground();
  runTask(center->start());
  runTask(center->start());
  drainPostedWork();
  EXPECT_EQ(installer.targetCall.calls(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: start: build 14, windowsInstaller windows-x64 (windows installed copy at ") + work + u')'));
  EXPECT_EQ(checker.fetchCall.calls(), 0);
  clock.advance(7s);
  EXPECT_EQ(checker.fetchCall.calls(), 0);
  clock.advance(1s);
  drainPostedWork();
  EXPECT_EQ(checker.fetchCall.calls(), 1);
  clock.advance(21'600s);
  drainPostedWork();
  EXPECT_EQ(checker.fetchCall.calls(), 2);
  EXPECT_EQ(store.getInt(UpdateCenter::kLastCheckKey), clock.wallMs() - 8'000);
}

TEST_F(UpdateCenterTest, AFailingTargetMakesTheCenterInert) {
  installer.targetCall.setFallbackFailure(std::runtime_error("no target"));
  started();
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: target failed: runtime_error")));
  EXPECT_FALSE(center->supported());
  clock.advance(21'700s);
  center->onForeground();
  drainPostedWork();
  EXPECT_EQ(checker.fetchCall.calls(), 0);
  check(true);
  EXPECT_EQ(state().manualResult, ManualCheckResult::failed);
  EXPECT_EQ(checker.fetchCall.calls(), 0);
}

TEST_F(UpdateCenterTest, ForegroundChecksOnlyOnceTheLastCheckIsSixHoursOld) {
  struct Case {
    const char* name;
    qint64 ageMs;
    int fetches;
  };
  for (const Case& c : {Case{"5h59m", 21'540'000, 0}, Case{"6h", 21'600'000, 1}, Case{"future", -1'000, 1}}) {
    SCOPED_TRACE(c.name);
    const qint64 before = checker.fetchCall.calls();
    started();
    prefs->put(UpdateCenter::kLastCheckKey, clock.wallMs() - c.ageMs);
    center->onForeground();
    drainPostedWork();
    EXPECT_EQ(checker.fetchCall.calls() - before, c.fetches);
  }
}

// ---- install id ----

TEST_F(UpdateCenterTest, InstallIdIsKeptFromSixteenCharactersAndDrawnOtherwise) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    bool kept;
  };
  for (const Case& c : {Case{"none", std::nullopt, false}, Case{"15", QString(15, u'x'), false},
                        Case{"40", QString(40, u'y'), true}}) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      prefs->put(UpdateCenter::kInstallIdKey, *c.stored);
    } else {
      runTask(store.remove(UpdateCenter::kInstallIdKey));
    }
    started();
    check();
    const auto id = store.getString(UpdateCenter::kInstallIdKey);
    ASSERT_TRUE(id);
    if (c.kept) {
      EXPECT_EQ(*id, *c.stored);
    } else {
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(*id).hasMatch()) << id->toStdString();
    }
  }
}

TEST_F(UpdateCenterTest, TheRolloutBucketComesFromTheInstallId) {
  const QString id(40, u'y');
  prefs->put(UpdateCenter::kInstallIdKey, id);
  const int bucket = UpdatePolicy::bucketOf(id);
  started();
  checker.fetchCall.push(offering(16, kShaA, 0, bucket));
  check();
  EXPECT_EQ(state().offer, std::nullopt) << "a rollout that stops at the bucket leaves this install out";
  checker.fetchCall.push(offering(16, kShaA, 0, bucket + 1));
  check();
  EXPECT_TRUE(state().offer);
}

// ---- checks ----

TEST_F(UpdateCenterTest, AManualCheckJoinsTheRunningOne) {
  started();
  auto gate = checker.fetchCall.pushHeld();
  auto automatic = watch(center->checkNow());
  auto manual = watch(center->checkNow(true));
  drainPostedWork();
  EXPECT_TRUE(state().checking);
  gate.complete(nothingNew());
  ASSERT_TRUE(spinUntil([&] { return automatic.isDone() && manual.isDone(); }));
  drainPostedWork();
  EXPECT_EQ(checker.fetchCall.calls(), 1);
  EXPECT_FALSE(state().checking);
  EXPECT_EQ(state().manualResult, ManualCheckResult::upToDate);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: manifest 2026-03-01T08:00:00Z: no update")));
}

TEST_F(UpdateCenterTest, AManualCheckWithAReadyOfferPromptsWithoutFetching) {
  started();
  readyOffer();
  center->promptShown();
  const auto fetches = checker.fetchCall.calls();
  check(true);
  EXPECT_EQ(checker.fetchCall.calls(), fetches);
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
}

TEST_F(UpdateCenterTest, NoUpdateEmptiesTheWorkFolderOfPackages) {
  started();
  touch(QStringLiteral("windows-x64-1.3.0-aaaaaaaaaaaa-15.exe"));
  touch(QStringLiteral("windows-x64-1.4.0-16.exe.part"));
  check(true);
  EXPECT_EQ(state().manualResult, ManualCheckResult::upToDate);
  EXPECT_TRUE(workFiles().isEmpty()) << workFiles().join(u' ').toStdString();
}

TEST_F(UpdateCenterTest, FailedFetchesEndTheCheckAsFailed) {
  started();
  checker.fetchCall.push(ManifestFetch{std::nullopt, {QStringLiteral("a: timeout"), QStringLiteral("b: 404")}});
  check(true);
  EXPECT_EQ(state().manualResult, ManualCheckResult::failed);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: manifest fetch: a: timeout; b: 404")));

  checker.fetchCall.pushFailure(std::runtime_error("boom"));
  check(true);
  EXPECT_EQ(state().manualResult, ManualCheckResult::failed);
  EXPECT_FALSE(state().checking);
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: check failed: runtime_error")));
}

TEST_F(UpdateCenterTest, ABuildWithoutAddressesOrKeysSaysSoAndFetchesNothing) {
  checker.isConfigured = false;
  started();
  check(true);
  EXPECT_EQ(state().manualResult, ManualCheckResult::notConfigured);
  EXPECT_FALSE(state().checking);
  EXPECT_EQ(checker.fetchCall.calls(), 0);
}

TEST_F(UpdateCenterTest, ManifestLinesNameSkippedEntriesAndForcedOffers) {
  started();
  checker.fetchCall.push(manifestOf(releaseJson(QStringLiteral("windows-x64"), 16, kShaA, 15, 100) +
                                    ",\"a\":{\"version\":1},\"b\":{}"));
  check();
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: manifest skipped entries: a,b")));
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: manifest 2026-03-01T08:00:00Z: offer 1.4.0+16 (forced)")));
}

// ---- offers ----

TEST_F(UpdateCenterTest, AnIgnoredBuildIsPromptedOnlyByAManualCheckOrWhenForced) {
  prefs->put(UpdateCenter::kIgnoredBuildKey, qint64(16));
  started();
  checker.fetchCall.push(offering());
  check();
  EXPECT_EQ(state().phase, UpdatePhase::available);
  EXPECT_EQ(state().prompt, std::nullopt);

  started();
  checker.fetchCall.push(offering());
  check(true);
  EXPECT_EQ(checker.fetchCall.calls(), 2);
  EXPECT_EQ(state().prompt, UpdatePrompt::available);
  EXPECT_EQ(downloader.tokens.size(), 0);

  started();
  checker.fetchCall.push(offering(16, kShaA, 15));
  check();
  EXPECT_TRUE(state().offer->forced);
  EXPECT_EQ(state().prompt, UpdatePrompt::ready) << "a forced offer is prompted and downloaded";
  EXPECT_EQ(downloader.tokens.size(), 1);
}

TEST_F(UpdateCenterTest, IgnoredBuildStoredAsTextCountsAsAbsent) {
  prefs->put(UpdateCenter::kIgnoredBuildKey, QStringLiteral("16"));
  started();
  readyOffer();
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
}

TEST_F(UpdateCenterTest, APostponedOfferWaitsForTheNextRun) {
  started();
  readyOffer();
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
  center->postpone();
  checker.fetchCall.push(offering());
  check();
  EXPECT_EQ(state().prompt, std::nullopt);
  started();
  checker.fetchCall.push(offering());
  check();
  EXPECT_EQ(state().phase, UpdatePhase::ready) << "the verified file on disk is taken up again";
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
  EXPECT_EQ(downloader.tokens.size(), 1);
}

TEST_F(UpdateCenterTest, TheSamePackageInANewerManifestKeepsTheDownload) {
  started();
  auto gate = downloader.downloadCall.pushHeld();
  checker.fetchCall.push(offering());
  check();
  ASSERT_EQ(state().phase, UpdatePhase::downloading);
  const ManifestFetch newer = manifestOf(releaseJson(QStringLiteral("windows-x64"), 16, kShaA, 0, 100),
                                         "2026-03-02T08:00:00Z");
  checker.fetchCall.push(newer);
  check();
  EXPECT_EQ(state().phase, UpdatePhase::downloading);
  EXPECT_FALSE(downloader.tokens.front().isCancelled());
  gate.complete(FakePackageSource::writePackage(release(), work, QStringLiteral(".exe")));
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  checker.fetchCall.push(newer);
  check();
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_EQ(downloader.tokens.size(), 1);
}

TEST_F(UpdateCenterTest, AWithdrawalShowsWhyAndDropsThePackagesPermissionKey) {
  started();
  readyOffer();
  ASSERT_EQ(state().prompt, UpdatePrompt::ready);
  auto gate = installer.requestPermissionCall.pushHeld();
  auto request = watch(center->requestInstallPermission());
  ASSERT_TRUE(spinUntil([&] { return installer.requestPermissionCall.calls() == 1; }));
  ASSERT_TRUE(store.getString(UpdateCenter::kAwaitingPermissionKey));
  checker.fetchCall.push(nothingNew());
  check();
  EXPECT_EQ(state().phase, UpdatePhase::idle);
  EXPECT_EQ(state().offer, std::nullopt);
  EXPECT_EQ(state().error, QStringLiteral("这个版本已经撤下，请稍后再检查更新"));
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: offer withdrawn")));
  EXPECT_FALSE(store.getString(UpdateCenter::kAwaitingPermissionKey));
  EXPECT_FALSE(QFile::exists(packagePath()));
  gate.complete(InstallPermission::granted);
  ASSERT_TRUE(spinUntil([&] { return request.isDone(); }));
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::idle) << "a request that lost its package leaves the state alone";
  EXPECT_EQ(installer.installCall.calls(), 0);
}

TEST_F(UpdateCenterTest, AQuietWithdrawalShowsNoError) {
  started();
  readyOffer();
  center->promptShown();
  checker.fetchCall.push(nothingNew());
  check();
  EXPECT_EQ(state(), UpdateState{});
}

// ---- downloads ----

TEST_F(UpdateCenterTest, ProgressCountsOnlyForTheCurrentDownload) {
  started();
  auto first = downloader.downloadCall.pushHeld();
  checker.fetchCall.push(offering());
  check();
  ASSERT_EQ(state().phase, UpdatePhase::downloading);
  downloader.progress.back()(2);
  EXPECT_EQ(state().received, 2);
  auto second = downloader.downloadCall.pushHeld();
  checker.fetchCall.push(offering(17, kShaB));
  check();
  ASSERT_EQ(downloader.tokens.size(), 2);
  EXPECT_TRUE(downloader.tokens.front().isCancelled());
  downloader.progress.front()(3);
  EXPECT_EQ(state().received, 0);
  first.fail(std::make_exception_ptr(UpdateDownloadException(UpdateDownloadFailure::cancelled, {})));
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::downloading) << "the superseded download's end changes nothing";
  second.complete(FakePackageSource::writePackage(release(17, kShaB), work, QStringLiteral(".exe")));
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_EQ(state().received, 4);
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
}

TEST_F(UpdateCenterTest, DownloadFailuresShowTextsOnlyToAWatchingUser) {
  struct Case {
    const char* name;
    std::optional<UpdateDownloadFailure> kind;  // none: an unexpected error
    std::optional<QString> error;
  };
  for (const Case& c : {Case{"network", UpdateDownloadFailure::network, QStringLiteral("下载没有完成，请检查网络后重试")},
                        Case{"unexpected", std::nullopt, QStringLiteral("下载没有完成，请检查网络后重试")},
                        Case{"corrupt", UpdateDownloadFailure::corrupt, QStringLiteral("下载的文件不完整，请重试")},
                        Case{"diskFull", UpdateDownloadFailure::diskFull, QStringLiteral("存储空间不足，没能下载新版本")},
                        Case{"cancelled", UpdateDownloadFailure::cancelled, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    QDir(work).removeRecursively();
    started();
    auto gate = downloader.downloadCall.pushHeld();
    checker.fetchCall.push(offering());
    check(true);
    ASSERT_EQ(state().phase, UpdatePhase::downloading);
    runTask(center->startUpdate());
    ASSERT_TRUE(state().engaged);
    gate.fail(c.kind ? std::make_exception_ptr(UpdateDownloadException(*c.kind, QStringLiteral("d")))
                     : std::make_exception_ptr(std::logic_error("oops")));
    drainPostedWork();
    EXPECT_EQ(state().phase, UpdatePhase::available);
    EXPECT_FALSE(state().engaged);
    EXPECT_EQ(state().error, c.error);
    if (!c.kind) {
      EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: download network: unexpected logic_error")));
    }
  }
}

TEST_F(UpdateCenterTest, ABackgroundFailureKeepsTheEarlierError) {
  started();
  readyOffer();
  installer.installCall.push(InstallCancelled{});
  runTask(center->startUpdate());
  drainPostedWork();
  ASSERT_EQ(state().error, QStringLiteral("已取消更新"));
  auto gate = downloader.downloadCall.pushHeld();
  checker.fetchCall.push(offering(17, kShaB));
  check();
  ASSERT_EQ(state().phase, UpdatePhase::downloading);
  gate.fail(std::make_exception_ptr(UpdateDownloadException(UpdateDownloadFailure::network, QStringLiteral("x"))));
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::available);
}

TEST_F(UpdateCenterTest, IgnoringAnUnattendedDownloadCancelsItWithoutAnError) {
  started();
  auto gate = downloader.downloadCall.pushHeld();
  checker.fetchCall.push(offering());
  check();
  ASSERT_EQ(state().phase, UpdatePhase::downloading);
  center->ignore();
  ASSERT_TRUE(downloader.tokens.back().isCancelled());
  gate.fail(std::make_exception_ptr(UpdateDownloadException(UpdateDownloadFailure::cancelled, {})));
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::available);
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_EQ(store.getInt(UpdateCenter::kIgnoredBuildKey), 16);
}

TEST_F(UpdateCenterTest, AnEngagedDownloadGoesStraightToTheInstaller) {
  prefs->put(UpdateCenter::kIgnoredBuildKey, qint64(16));
  started();
  checker.fetchCall.push(offering());
  check();
  ASSERT_EQ(state().phase, UpdatePhase::available);
  installer.installCall.push(InstallHandedOff{});
  runTask(center->startUpdate());
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::installing);
  EXPECT_EQ(state().prompt, std::nullopt);
  for (const UpdateState& s : seen) EXPECT_NE(s.prompt, UpdatePrompt::ready);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: handed off to installer; app will quit")));
}

// ---- install ----

TEST_F(UpdateCenterTest, TheMarkersAreStoredBeforeTheInstallerRuns) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    prefs->put(UpdateCenter::kReconnectKey, QStringLiteral("{\"at\":1,\"from\":13,\"to\":14}"));
    engine.connected = connected;
    started();
    readyOffer();
    const auto before = installer.installCall.calls();
    auto gate = installer.installCall.pushHeld();
    auto install = watch(center->startUpdate());
    ASSERT_TRUE(spinUntil([&] { return installer.installCall.calls() == before + 1; }));
    const qint64 now = clock.wallMs();
    EXPECT_EQ(store.getString(UpdateCenter::kReceiptKey),
              QStringLiteral("{\"at\":%1,\"platform\":\"windows-x64\",\"build\":16,\"sha256\":\"%2\",\"file\":\"%3\"}")
                  .arg(now)
                  .arg(kShaA, QFileInfo(packagePath()).fileName()));
    if (connected) {
      EXPECT_EQ(store.getString(UpdateCenter::kReconnectKey), QStringLiteral("{\"at\":%1,\"from\":14,\"to\":16}").arg(now));
      EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: installing windows-x64 1.4.0+16 (was connected: will reconnect)")));
    } else {
      EXPECT_FALSE(store.getString(UpdateCenter::kReconnectKey));
    }
    EXPECT_EQ(store.getInt(UpdateCenter::kPendingBuildKey), 16);
    EXPECT_EQ(holds, releases + 1) << "the package is held while the installer runs";
    gate.complete(InstallHandedOff{});
    ASSERT_TRUE(spinUntil([&] { return install.isDone(); }));
    EXPECT_EQ(holds, releases);
    EXPECT_EQ(state().phase, UpdatePhase::installing);
    runTask(store.remove(UpdateCenter::kPendingBuildKey));
    runTask(store.remove(UpdateCenter::kReceiptKey));
  }
}

TEST_F(UpdateCenterTest, AnAlteredPackageIsDroppedAndRemoved) {
  started();
  readyOffer();
  QFile file(packagePath());
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("x");
  file.close();
  runTask(center->startUpdate());
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::available);
  EXPECT_EQ(state().error, QStringLiteral("安装包已损坏，请重试"));
  EXPECT_FALSE(QFile::exists(packagePath()));
  EXPECT_EQ(installer.installCall.calls(), 0);
  EXPECT_EQ(holds, releases);
}

TEST_F(UpdateCenterTest, InstallOutcomesOtherThanAHandOffRollTheMarkersBack) {
  struct Case {
    const char* name;
    std::optional<InstallOutcome> outcome;  // none: the hold throws
    UpdatePhase phase;
    QString error;
  };
  for (const Case& c : {Case{"cancelled", InstallCancelled{}, UpdatePhase::ready, QStringLiteral("已取消更新")},
                        Case{"launchFailed", InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("e")},
                             UpdatePhase::ready, QStringLiteral("没能启动安装程序，请稍后再试")},
                        // The package is kept: once unzip is there, trying again installs it.
                        Case{"unzipMissing",
                             InstallFailed{QStringLiteral("unzipMissing"), QStringLiteral("unzip not found in PATH /x")},
                             UpdatePhase::ready, QStringLiteral("缺少解压工具 unzip，没能安装更新，请先安装 unzip 后重试")},
                        Case{"notNewer", InstallFailed{QStringLiteral("notNewer"), QStringLiteral("e")},
                             UpdatePhase::available, QStringLiteral("安装包的版本不比当前新，已停止安装")},
                        Case{"hold throws", std::nullopt, UpdatePhase::ready, QStringLiteral("系统没能完成安装，请稍后再试")}}) {
    SCOPED_TRACE(c.name);
    engine.connected = true;
    holdThrows = !c.outcome;
    started();
    readyOffer();
    if (c.outcome) installer.installCall.push(*c.outcome);
    runTask(center->startUpdate());
    drainPostedWork();
    EXPECT_EQ(state().phase, c.phase);
    EXPECT_EQ(state().error, c.error);
    EXPECT_FALSE(store.getInt(UpdateCenter::kPendingBuildKey));
    EXPECT_FALSE(store.getString(UpdateCenter::kReceiptKey));
    EXPECT_FALSE(store.getString(UpdateCenter::kReconnectKey));
    EXPECT_EQ(holds, releases + (holdThrows ? 1 : 0)) << "a hold that failed has nothing to release";
    if (!c.outcome) {
      EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: install failed: systemRejected runtime_error")));
    }
    if (const auto* failed = c.outcome ? std::get_if<InstallFailed>(&*c.outcome) : nullptr) {
      EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: install failed: ") + failed->reason + u' ' + failed->detail));
    }
    releases = holds;
  }
}

TEST_F(UpdateCenterTest, InstallFailureTexts) {
  const QList<std::pair<QString, QString>> table{
      {QStringLiteral("signatureMismatch"), QStringLiteral("安装包的签名和当前的岫珀不一致，已停止安装")},
      {QStringLiteral("packageMismatch"), QStringLiteral("安装包不是岫珀，已停止安装")},
      {QStringLiteral("notNewer"), QStringLiteral("安装包的版本不比当前新，已停止安装")},
      {QStringLiteral("invalidPackage"), QStringLiteral("安装包已损坏，请重试")},
      {QStringLiteral("launchFailed"), QStringLiteral("没能启动安装程序，请稍后再试")},
      {QStringLiteral("unsupported"), QStringLiteral("这台设备不能在岫珀里直接更新，请到官网下载新版本")},
      {QStringLiteral("unzipMissing"), QStringLiteral("缺少解压工具 unzip，没能安装更新，请先安装 unzip 后重试")},
      {QStringLiteral("systemRejected"), QStringLiteral("系统没能完成安装，请稍后再试")},
      {QStringLiteral("somethingNew"), QStringLiteral("系统没能完成安装，请稍后再试")}};
  for (const auto& [reason, text] : table) EXPECT_EQ(UpdateTexts::forInstallFailure(reason), text) << reason.toStdString();
}

TEST_F(UpdateCenterTest, ACheckDuringTheHandOffIsAppliedWhenItFails) {
  started();
  readyOffer();
  auto gate = installer.installCall.pushHeld();
  auto install = watch(center->startUpdate());
  ASSERT_TRUE(spinUntil([&] { return installer.installCall.calls() == 1; }));
  checker.fetchCall.push(offering(17, kShaB));
  check();
  EXPECT_EQ(state().phase, UpdatePhase::installing);
  EXPECT_EQ(state().offer->release.build, 16);
  gate.complete(InstallFailed{QStringLiteral("launchFailed"), QStringLiteral("e")});
  ASSERT_TRUE(spinUntil([&] { return install.isDone(); }));
  drainPostedWork();
  EXPECT_EQ(state().offer->release.build, 17);
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_FALSE(QFile::exists(packagePath())) << "the former package is cleaned away";
}

TEST_F(UpdateCenterTest, PermissionAskedByTheInstallerPausesAndResumes) {
  started();
  readyOffer();
  installer.permissionCall.push(InstallPermission::needsUserApproval);
  runTask(center->startUpdate());
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_TRUE(state().needsPermission);
  installer.requestPermissionCall.push(InstallPermission::needsUserApproval);
  runTask(center->requestInstallPermission());
  drainPostedWork();
  EXPECT_EQ(state().error, QStringLiteral("没有允许岫珀安装应用，更新已暂停"));
  EXPECT_FALSE(store.getString(UpdateCenter::kAwaitingPermissionKey));
  installer.installCall.push(InstallHandedOff{});
  runTask(center->requestInstallPermission());
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::installing);
  EXPECT_EQ(installer.installCall.calls(), 1);
}

// The network the platform reports, as a query the center can ask.
QCoro::Task<NetworkSnapshot> networkAnswer(std::optional<NetworkSnapshot> network) {
  if (!network) throw std::runtime_error("no network state");
  co_return *network;
}

TEST_F(UpdateCenterTest, OnAMeteredNetworkNothingDownloadsUntilTheUserAllowsIt) {
  struct Case {
    const char* name;
    std::optional<NetworkSnapshot> network;
    bool metered;
  };
  const std::vector<Case> cases{
      {"cellular", NetworkSnapshot{NetworkKind::cellular, false}, true},
      {"expensive wifi", NetworkSnapshot{NetworkKind::wifi, true}, true},
      {"unknown", std::nullopt, true},
      {"wifi", NetworkSnapshot{NetworkKind::wifi, false}, false},
  };
  meteredMatters = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    currentNetwork = [network = c.network] { return networkAnswer(network); };
    const qsizetype before = downloader.tokens.size();
    started();
    checker.fetchCall.push(offering());
    check();
    EXPECT_EQ(downloader.tokens.size() - before, c.metered ? 0 : 1);
    EXPECT_EQ(state().phase, c.metered ? UpdatePhase::available : UpdatePhase::ready);
    EXPECT_EQ(state().prompt, c.metered ? std::optional(UpdatePrompt::available) : std::optional(UpdatePrompt::ready));
  }

  // On the metered network: the user declines once, then allows the download.
  currentNetwork = [] { return networkAnswer(NetworkSnapshot{NetworkKind::cellular, false}); };
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  started();
  checker.fetchCall.push(offering());
  check();
  const qsizetype before = downloader.tokens.size();
  runTask(center->startUpdate());
  drainPostedWork();
  EXPECT_TRUE(state().needsMeteredConsent);
  center->cancelMeteredDownload();
  drainPostedWork();
  EXPECT_FALSE(state().needsMeteredConsent);
  EXPECT_EQ(state().phase, UpdatePhase::available);
  runTask(center->startUpdate());
  center->confirmMeteredDownload();
  drainPostedWork();
  EXPECT_FALSE(state().needsMeteredConsent);
  EXPECT_EQ(downloader.tokens.size() - before, 1);
  EXPECT_EQ(state().phase, UpdatePhase::installing);
  EXPECT_EQ(installer.installCall.calls(), 1);
}

TEST_F(UpdateCenterTest, PermissionGrantedWhileAwayResumesTheInstallAfterTheRestart) {
  for (const InstallPermission now : {InstallPermission::needsUserApproval, InstallPermission::granted}) {
    SCOPED_TRACE(enumName(now).toStdString());
    const VerifiedPackage package = FakePackageSource::writePackage(release(), work, QStringLiteral(".exe"));
    runTask(store.setString(UpdateCenter::kAwaitingPermissionKey, UpdateCenter::permissionKeyOf(package)));
    const int installs = installer.installCall.calls();
    installer.permissionCall.push(now);
    started();
    checker.fetchCall.push(offering());
    check();
    EXPECT_FALSE(store.getString(UpdateCenter::kAwaitingPermissionKey));
    const bool resumed = now == InstallPermission::granted;
    EXPECT_EQ(log.contains(QStringLiteral("install permission granted while away; resuming install")), resumed);
    EXPECT_EQ(installer.installCall.calls() - installs, resumed ? 1 : 0);
    EXPECT_EQ(state().phase, resumed ? UpdatePhase::installing : UpdatePhase::ready);
    EXPECT_EQ(state().engaged, resumed);
    EXPECT_EQ(state().prompt, UpdatePrompt::ready);
  }
}

TEST_F(UpdateCenterTest, ACheckOnlyTargetChecksOnScheduleButOffersNothing) {
  installer.targetCall.setFallback(UpdateTarget{UpdateInstallKind::unsupported, true, {}, QString(), QString(),
                                                QStringLiteral("windows arm64 host: no arm64 build to update to"), QString(), std::nullopt});
  checker.fetchCall.setFallback(offering());
  started();
  EXPECT_FALSE(center->supported());
  clock.advance(8s);
  drainPostedWork();
  EXPECT_EQ(checker.fetchCall.calls(), 1);
  EXPECT_EQ(state().phase, UpdatePhase::idle);
  EXPECT_FALSE(state().offer);
  check(true);
  EXPECT_EQ(checker.fetchCall.calls(), 2);
  EXPECT_FALSE(state().manualResult);
  EXPECT_FALSE(state().prompt);
  runTask(center->startUpdate());
  drainPostedWork();
  EXPECT_TRUE(downloader.tokens.isEmpty());
  EXPECT_EQ(installer.installCall.calls(), 0);
}

// ---- after the restart ----

TEST_F(UpdateCenterTest, TheNewBuildSettlesAndReconnectsOnce) {
  started();
  engine.connected = true;
  readyOffer();
  runTask(center->startUpdate());
  drainPostedWork();
  ASSERT_EQ(state().phase, UpdatePhase::installing);
  clock.jumpWall(599s);

  started(16);
  EXPECT_EQ(store.getInt(UpdateCenter::kStartedBuildKey), 16);
  EXPECT_FALSE(store.getInt(UpdateCenter::kPendingBuildKey));
  EXPECT_FALSE(store.getString(UpdateCenter::kReconnectKey));
  EXPECT_EQ(engine.reconnectCall.calls(), 1);
  EXPECT_TRUE(workFiles().isEmpty());

  started(16);
  EXPECT_FALSE(store.getInt(UpdateCenter::kStartedBuildKey));
  EXPECT_FALSE(store.getString(UpdateCenter::kReceiptKey));
  EXPECT_EQ(engine.reconnectCall.calls(), 1);
}

TEST_F(UpdateCenterTest, StaleOrUnreadableReconnectMarkersAreDropped) {
  struct Case {
    const char* name;
    QString marker;
  };
  const qint64 now = clock.wallMs();
  const auto at = [](qint64 ms) { return QStringLiteral("{\"at\":%1,\"from\":14,\"to\":16}").arg(ms); };
  for (const Case& c : {Case{"601 s old", at(now - 601'000)}, Case{"61 s ahead", at(now + 61'000)},
                        Case{"text at", QStringLiteral("{\"at\":\"%1\",\"from\":14,\"to\":16}").arg(now)},
                        Case{"not JSON", QStringLiteral("{at")}, Case{"array", QStringLiteral("[1]")}}) {
    SCOPED_TRACE(c.name);
    prefs->put(UpdateCenter::kReconnectKey, c.marker);
    started(16);
    EXPECT_FALSE(store.getString(UpdateCenter::kReconnectKey));
    EXPECT_EQ(engine.reconnectCall.calls(), 0);
  }
}

TEST_F(UpdateCenterTest, AUserDisconnectBeforeTheReconnectSuppressesIt) {
  prefs->put(UpdateCenter::kReconnectKey, QStringLiteral("{\"at\":%1,\"from\":14,\"to\":16}").arg(clock.wallMs()));
  auto gate = installer.targetCall.pushHeld();
  make(16);
  auto start = watch(center->start());
  center->forgetReconnect();
  gate.complete(target());
  ASSERT_TRUE(spinUntil([&] { return start.isDone(); }));
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] update: user disconnected: reconnect marker dropped")));
  EXPECT_EQ(engine.reconnectCall.calls(), 0);
}

TEST_F(UpdateCenterTest, AFailingReconnectIsLogged) {
  prefs->put(UpdateCenter::kReconnectKey, QStringLiteral("{\"at\":%1,\"from\":14,\"to\":16}").arg(clock.wallMs()));
  engine.reconnectCall.pushFailure(std::runtime_error("engine down"));
  started(16);
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: reconnect after upgrade failed: runtime_error")));
}

TEST_F(UpdateCenterTest, TheOldBuildKeepsAFreshPendingInstallAndDropsAStaleOne) {
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh" : "stale");
    started();
    readyOffer();
    runTask(center->startUpdate());
    drainPostedWork();
    clock.jumpWall(fresh ? 599s : 601s);
    started(14);
    EXPECT_EQ(store.getInt(UpdateCenter::kPendingBuildKey).has_value(), fresh);
    EXPECT_EQ(store.getString(UpdateCenter::kReceiptKey).has_value(), fresh);
    checker.fetchCall.push(nothingNew());
    check();
    EXPECT_EQ(QFile::exists(packagePath()), fresh) << "a running install's file is spared";
    runTask(store.remove(UpdateCenter::kPendingBuildKey));
    runTask(store.remove(UpdateCenter::kReceiptKey));
  }
}

TEST_F(UpdateCenterTest, ARolledBackBuildIsAFailedPackage) {
  const QString file = QFileInfo(packagePath()).fileName();
  prefs->put(UpdateCenter::kStartedBuildKey, qint64(16));
  prefs->put(UpdateCenter::kReceiptKey,
             QStringLiteral("{\"at\":1,\"platform\":\"windows-x64\",\"build\":16,\"sha256\":\"%1\",\"file\":\"%2\"}")
                 .arg(kShaA, file));
  started(14);
  EXPECT_FALSE(store.getInt(UpdateCenter::kStartedBuildKey));
  readyOffer();
  EXPECT_EQ(state().prompt, std::nullopt);
  EXPECT_EQ(state().error, QStringLiteral("系统没能完成安装，请稍后再试"));
}

// The swap put the old build back, and its installer says so at the next
// start: the install has ended, the user is told at once, unasked, and the
// package is a failed one that says why when offered again. The notice is
// answered before anything else: an offer a check brings meanwhile waits for
// the answer, and the state says the install did not finish until the user
// starts another. A report with no install pending changes nothing.
TEST_F(UpdateCenterTest, AnInstallTheInstallerUndidIsToldFirstAndSaidUntilTheUserStartsAnother) {
  const QString undoneText = QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试");
  started();
  readyOffer();
  runTask(center->startUpdate());
  drainPostedWork();
  ASSERT_EQ(state().phase, UpdatePhase::installing);
  clock.jumpWall(30s);
  UpdateTarget undone = target();
  undone.unfinishedInstall = InstallFailed{QStringLiteral("undone"), QStringLiteral("rolledback stopped by TERM")};
  installer.targetCall.setFallback(undone);

  started(14);
  EXPECT_FALSE(store.getInt(UpdateCenter::kPendingBuildKey));
  EXPECT_FALSE(store.getString(UpdateCenter::kReceiptKey));
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: install of build 16 did not finish: rolledback stopped by TERM")));
  // Before any check: nothing is offered yet, and the prompt says what happened.
  EXPECT_EQ(state().offer, std::nullopt);
  EXPECT_EQ(state().prompt, UpdatePrompt::available);
  EXPECT_EQ(state().error, undoneText);
  EXPECT_TRUE(state().unfinishedInstall);
  // The shell shows it; a check answers while it is on screen: the notice stays as it is.
  center->promptShown();
  checker.fetchCall.push(offering());
  check();
  EXPECT_EQ(state().offer, std::nullopt);
  EXPECT_EQ(state().error, undoneText);
  EXPECT_FALSE(state().checking);
  // Answered, the offer comes, without a prompt of its own, the failure said above it.
  center->postpone();
  drainPostedWork();
  ASSERT_TRUE(state().offer.has_value());
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_EQ(state().prompt, std::nullopt);
  EXPECT_EQ(state().error, undoneText);
  EXPECT_TRUE(state().unfinishedInstall);
  // Put off again, it is still the install that did not finish, until the user starts another.
  center->postpone();
  readyOffer();
  EXPECT_TRUE(state().unfinishedInstall);
  runTask(center->startUpdate());
  drainPostedWork();
  EXPECT_FALSE(state().unfinishedInstall);

  // Nothing pending: the report is an old one.
  runTask(store.remove(UpdateCenter::kPendingBuildKey));
  started(14);
  EXPECT_FALSE(state().unfinishedInstall);
  readyOffer(offering(17, kShaB));
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
  EXPECT_EQ(state().error, std::nullopt);
}

// After an undone install of build 16: the start of build 14 with the
// installer's report, the notice up and shown.
class UndoneInstallTest : public UpdateCenterTest {
 protected:
  void SetUp() override {
    UpdateCenterTest::SetUp();
    started();
    readyOffer();
    runTask(center->startUpdate());
    drainPostedWork();
    ASSERT_EQ(state().phase, UpdatePhase::installing);
    clock.jumpWall(30s);
    UpdateTarget undone = target();
    undone.unfinishedInstall = InstallFailed{QStringLiteral("undone"), QStringLiteral("rolledback stopped by TERM")};
    installer.targetCall.setFallback(undone);
    started(14);
    ASSERT_TRUE(state().unfinishedInstall);
    center->promptShown();
  }
  const QString undoneText = QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试");
};

// The undone install belongs to its build: another build offered after it is
// a new offer, downloaded, prompted and said as any other, with no failure
// said above it; the undone build offered again still says it did not finish.
TEST_F(UndoneInstallTest, AnotherBuildOfferedAfterwardsIsANewOffer) {
  center->postpone();
  auto gate = downloader.downloadCall.pushHeld();
  checker.fetchCall.push(offering(17, kShaB));
  check();
  ASSERT_EQ(state().phase, UpdatePhase::downloading);
  EXPECT_EQ(state().offer->release.build, 17);
  EXPECT_FALSE(state().unfinishedInstall);
  EXPECT_EQ(state().error, std::nullopt);
  gate.complete(FakePackageSource::writePackage(release(17, kShaB), work, QStringLiteral(".exe")));
  drainPostedWork();
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
  EXPECT_FALSE(state().unfinishedInstall);
  EXPECT_EQ(state().error, std::nullopt);

  checker.fetchCall.push(offering());
  check();
  EXPECT_EQ(state().offer->release.build, 16);
  EXPECT_TRUE(state().unfinishedInstall);
  EXPECT_EQ(state().error, undoneText);
}

// A forced offer of another build waits for the notice's answer, leaving the
// notice as it is; answered, the offer comes as a forced one, prompted, with
// nothing of the undone install said above it.
TEST_F(UndoneInstallTest, AForcedOfferArrivingWhileTheNoticeIsOpenComesAsItselfOnceAnswered) {
  checker.fetchCall.push(offering(17, kShaB, 15));
  check();
  EXPECT_EQ(state().offer, std::nullopt);
  EXPECT_TRUE(state().unfinishedInstall);
  EXPECT_EQ(state().error, undoneText);
  center->postpone();
  drainPostedWork();
  ASSERT_TRUE(state().offer.has_value());
  EXPECT_TRUE(state().offer->forced);
  EXPECT_EQ(state().offer->release.build, 17);
  EXPECT_EQ(state().phase, UpdatePhase::ready);
  EXPECT_EQ(state().prompt, UpdatePrompt::ready);
  EXPECT_FALSE(state().unfinishedInstall);
  EXPECT_EQ(state().error, std::nullopt);
}

// Each way a swap that took over can end with the old build running has its
// own words: only a swap that put every item back says so.
TEST_F(UpdateCenterTest, TheOldBuildSaysHowTheSwapEnded) {
  struct Case {
    InstallFailed unfinished;
    QString told;
  };
  const QList<Case> cases{
      {InstallFailed{QStringLiteral("undone"), QStringLiteral("rolledback mv: busy")},
       QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试")},
      {InstallFailed{QStringLiteral("rollbackFailed"), QStringLiteral("rollback-failed mv: busy"), QStringLiteral("/opt/v/.vantor-update-old-1")},
       QStringLiteral("新版本没能装好，原来的文件也没能全部换回，留在了 /opt/v/.vantor-update-old-1。请到官网下载完整的新版本")},
      {InstallFailed{QStringLiteral("appStillRunning"), QStringLiteral("aborted app-still-running")},
       QStringLiteral("岫珀没能及时退出，新版本没有装上，文件都没有改动，请稍后再试")},
      {InstallFailed{QStringLiteral("coreStillRunning"), QStringLiteral("aborted core-still-running")},
       QStringLiteral("内核一直没有退出，新版本没有装上，文件都没有改动，请稍后再试")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unfinished.reason.toStdString());
    installer.targetCall.setFallback(target());
    started();
    readyOffer();
    runTask(center->startUpdate());
    drainPostedWork();
    UpdateTarget after = target();
    after.unfinishedInstall = c.unfinished;
    installer.targetCall.setFallback(after);
    started(14);
    EXPECT_EQ(state().error, c.told);
    EXPECT_TRUE(log.contains(QStringLiteral("did not finish: ") + c.unfinished.detail));
    center->promptShown();
    center->postpone();
    readyOffer();
    EXPECT_EQ(state().error, c.told) << "said again with the offer";
    runTask(store.remove(UpdateCenter::kPendingBuildKey));
  }
}

// A folder another user could swap keeps updates off: the state names it for
// the interface, the log says why, and nothing is checked.
TEST_F(UpdateCenterTest, AFolderThatKeepsUpdatesOffIsNamedInTheStateAndTheLog) {
  UpdateTarget refused = UpdateTarget::fallback();
  refused.description = QStringLiteral("folder /home/u/.cache above the work folder can be written by other users");
  refused.refusedFolder = QStringLiteral("/home/u/.cache");
  installer.targetCall.setFallback(refused);
  started();
  EXPECT_EQ(state().refusedFolder, QStringLiteral("/home/u/.cache"));
  EXPECT_TRUE(log.contains(QStringLiteral(
      "[INFO] update: start: build 14, unsupported (folder /home/u/.cache above the work folder can be written by other users)")));
  EXPECT_TRUE(log.contains(QStringLiteral(
      "[WARN] update: updates off: folder /home/u/.cache above the work folder can be written by other users")));
  clock.advance(8s);
  check(true);
  EXPECT_EQ(checker.fetchCall.calls(), 0);
  EXPECT_EQ(state().refusedFolder, QStringLiteral("/home/u/.cache"));
}

// ---- cleanup ----

TEST_F(UpdateCenterTest, CleanupKeepsTheOfferAndOnlyOldUnknownFiles) {
  started();
  const QString meta = UpdateDownloader::fileNameFor(release(), QStringLiteral(".exe")) + QStringLiteral(".part.meta");
  touch(meta);
  touch(QStringLiteral("notes-25h.txt"), 25LL * 3600 * 1000);
  touch(QStringLiteral("notes-23h.txt"), 23LL * 3600 * 1000);
  auto gate = downloader.downloadCall.pushHeld();
  checker.fetchCall.push(offering());
  check();
  EXPECT_TRUE(workFiles().contains(meta));
  EXPECT_TRUE(workFiles().contains(QStringLiteral("notes-25h.txt"))) << "nothing unknown goes while an offer is kept";
  gate.fail(std::make_exception_ptr(UpdateDownloadException(UpdateDownloadFailure::network, {})));
  drainPostedWork();
  checker.fetchCall.push(nothingNew());
  check();
  EXPECT_EQ(workFiles(), QStringList{QStringLiteral("notes-23h.txt")});
}

TEST_F(UpdateCenterTest, CleanupRemovesLinksAsLinksAndGoesOnAfterAFailure) {
  QTemporaryDir outside;
  QFile kept(outside.path() + QStringLiteral("/kept.txt"));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  const QString link = work + QStringLiteral("/linked");
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(link).constData()), 0);
  setAge(link, 25LL * 3600 * 1000);
  touch(QStringLiteral("windows-x64-1.3.0-busy-15.exe"));
  touch(QStringLiteral("windows-x64-1.3.0-aaaaaaaaaaaa-15.exe"));
  started();
  check();
  EXPECT_TRUE(QFile::exists(outside.path() + QStringLiteral("/kept.txt")));
  EXPECT_EQ(workFiles(), QStringList{QStringLiteral("windows-x64-1.3.0-busy-15.exe")});
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: cache file busy: 5")));
}

TEST_F(UpdateCenterTest, CleanupThatCannotReadTheFolderSaysSoAndRemovesNothing) {
  touch(QStringLiteral("windows-x64-1.3.0-aaaaaaaaaaaa-15.exe"));
  touch(QStringLiteral("notes-25h.txt"), 25LL * 3600 * 1000);
  files.listFails = true;
  started();
  check();
  EXPECT_EQ(workFiles().size(), 2);
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: cache cleanup failed: 5")));
}

TEST_F(UpdateCenterTest, CleanupRemovesAnOldFolderWholeAndSaysWhenItCannot) {
  QDir(work).mkpath(QStringLiteral("leftover/inner"));
  QDir(work).mkpath(QStringLiteral("busy-folder"));
  setAge(work + QStringLiteral("/leftover"), 25LL * 3600 * 1000);
  setAge(work + QStringLiteral("/busy-folder"), 25LL * 3600 * 1000);
  started();
  check();
  EXPECT_EQ(workFiles(), QStringList{QStringLiteral("busy-folder")});
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] update: cache file busy: 5")));
}

}  // namespace
