// The update center's start over a work folder of 2,000 entries: settling a
// finished upgrade (markers, then the cleanup of every package file) before
// the first check. Half the entries are packages and partial files of older
// builds, half unknown recent files that stay. Time per start.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "core/storage/shared_preferences_key_value_store.h"
#include "core/update/update_center.h"
#include "core/update/update_file_system.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_update_installer.h"
#include "support/fakes/fake_update_sources.h"
#include "support/fakes/fake_upgrade_engine_link.h"
#include "support/run_task.h"

namespace {

using namespace vantor;

// Even numbers become packages and odd ones notes, 1,000 of each. Every second package is a
// partial file: i = 2 gives windows-x64-1.2.0-aaaaaaaaaaaa-2.exe and i = 4 gives
// windows-x64-1.4.0-aaaaaaaaaaaa-4.exe.part. The last number is i % 15, so it stays between 0 and
// 14, below the current build of 16.
void fillWorkFolder(const QString& work) {
  QDir().mkpath(work);
  for (int i = 0; i < 2'000; ++i) {
    const QString name = i % 2 == 0
                             ? QStringLiteral("windows-x64-1.%1.0-aaaaaaaaaaaa-%2.exe%3")
                                   .arg(i)
                                   .arg(i % 15)
                                   .arg(i % 4 == 0 ? QStringLiteral(".part") : QString())
                             : QStringLiteral("note-%1.txt").arg(i);
    QFile file(work + u'/' + name);
    if (file.open(QIODevice::WriteOnly)) file.write("p");
  }
}

void BM_StartSettlesAnUpgradeOver2000Files(benchmark::State& state) {
  QTemporaryDir temp;
  const QString work = temp.path() + QStringLiteral("/updates");
  test::FakeClock clock;
  test::FakeDiagnosticLog log;
  test::FakeManifestSource checker;
  test::FakePackageSource downloader;
  test::FakeUpdateInstaller installer;
  test::FakeUpgradeEngineLink engine;
  // The fallback names the folder that is filled below, so the cleanup works on these files.
  installer.targetCall.setFallback(UpdateTarget{UpdateInstallKind::windowsInstaller, false,
                                                {QStringLiteral("windows-x64")}, work, QStringLiteral(".exe"),
                                                QStringLiteral("bench")});
  for (auto _ : state) {
    state.PauseTiming();
    // The start deletes files, so each round needs the folder built afresh; this and the fill stay
    // outside the measured time.
    QDir(work).removeRecursively();
    fillWorkFolder(work);
    auto prefs = std::make_shared<test::FakePlatformPreferences>();
    // The pending build equals currentBuild below, which makes the start treat the upgrade as
    // finished. The preferences are new in each round, so nothing settled by an earlier start
    // carries over.
    prefs->put(UpdateCenter::kPendingBuildKey, qint64(16));
    SharedPreferencesKeyValueStore store(prefs, log);
    UpdateCenter center(UpdateCenter::Inputs{.checker = checker,
                                             .downloader = downloader,
                                             .installer = installer,
                                             .packageHold = {},
                                             .store = store,
                                             .currentBuild = 16,
                                             .currentNetwork = {},
                                             .engine = engine,
                                             .log = log,
                                             .clock = clock,
                                             .files = UpdateFileSystem::local(),
                                             .meteredMatters = false,
                                             .periodic = true});
    state.ResumeTiming();
    test::runTask(center.start());
    state.PauseTiming();
    // Exactly the 1,000 notes must remain. A package left behind fails the check, and so does a
    // deleted note.
    if (QDir(work).entryList(QDir::Files).size() != 1'000) state.SkipWithError("cleanup left packages");
    log.clear();
    state.ResumeTiming();
  }
  state.SetLabel("ms per start");
}
// The count is fixed because the untimed part of a round writes 2,000 files; left to choose from
// the measured time alone, the library could run far more rounds.
BENCHMARK(BM_StartSettlesAnUpgradeOver2000Files)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
