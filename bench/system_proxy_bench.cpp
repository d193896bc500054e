// The system proxy on the file-backed registry: reading the snapshot and
// asking IsOurs (quick mode's status does it on the platform thread at every
// poll), and one Apply plus Restore cycle.
#include <benchmark/benchmark.h>

#include "bench_run.h"

#include <QTemporaryDir>

#include "host/os/fake/fake_basics.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/linux_file_system.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/sysproxy/system_proxy_manager.h"

namespace {

// A host environment for one benchmark run, with its files under a temporary directory. The
// directory is declared first, so it is destroyed last, after the registry and the services that
// point into it.
struct Home {
  Home() {
    registry = std::make_shared<vantor::os::FileRegistry>(dir.path().toStdString() + "/registry");
    services.registry = registry;
    // Built on the same registry object as services.registry, so both work on one store.
    services.internetOptions = std::make_shared<vantor::os::RegistryInternetOptions>(registry);
    services.rasPhonebook = std::make_shared<vantor::os::AbsentRasPhonebook>();
    services.fileSystem = std::make_shared<vantor::os::LinuxFileSystem>();
    // Held by its concrete type until the variable is set, because vars belongs to the fake.
    auto env = std::make_shared<vantor::os::FakeEnvironment>();
    env->vars["LOCALAPPDATA"] = dir.path().toStdString() + "/lad";
    services.environment = env;
    services.selfInfo = std::make_shared<vantor::os::FakeSelfInfo>();
    services.loopbackNet = std::make_shared<vantor::os::FakeLoopbackNet>();
    vantor::os::PerConnectionOptions user;
    user.flags = 1 | 2 | 8;
    user.server = u"10.1.2.3:8080";
    user.bypass = u"*.corp;<local>";
    // Stored before any manager exists, so each benchmark's first apply finds a user's own proxy
    // already in place.
    services.internetOptions->SetPerConnection(nullptr, user);
  }
  QTemporaryDir dir;
  std::shared_ptr<vantor::os::FileRegistry> registry;
  vantor::os::HostServices services;
};

void BM_SnapshotAndIsOurs(benchmark::State& state) {
  Home home;
  vantor::sysproxy::SystemProxyManager manager(home.services);
  // Applied once outside the timed loop, with the same port that IsOurs is asked about below.
  manager.ApplyForQuickMode(36500, {});
  for (auto _ : state) {
    vantor::sysproxy::ProxySnapshot s;
    benchmark::DoNotOptimize(vantor::sysproxy::ProxySnapshot::Read(*home.services.registry,
                                                                   *home.services.internetOptions, &s, nullptr));
    benchmark::DoNotOptimize(manager.IsOurs(36500));
  }
}
BENCHMARK(BM_SnapshotAndIsOurs)->Unit(benchmark::kMicrosecond);

void BM_ApplyRestoreCycle(benchmark::State& state) {
  Home home;
  vantor::sysproxy::SystemProxyManager manager(home.services);
  for (auto _ : state) {
    const auto applied = manager.ApplyForQuickMode(36500, {});
    // Undoes the apply within the same iteration, so the next one starts from restored settings
    // rather than from its own proxy.
    const auto restored = manager.Restore({36500}, false);
    // A failure in either half marks the run as an error; the reporter in runBenchmarks collects
    // it and the program ends with 1.
    if (!applied.ok || restored.code != "restored") state.SkipWithError("cycle failed");
  }
}
BENCHMARK(BM_ApplyRestoreCycle)->Unit(benchmark::kMillisecond);

}  // namespace

VANTOR_BENCHMARK_MAIN()
