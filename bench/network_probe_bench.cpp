// The listener table reader over a synthetic /proc/net/tcp of 10,000 rows
// (ms per read), and the network kind, environment and local proxy owner
// answers from this machine (ms each; the module polls them on the "file"
// lane).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <QTemporaryDir>

#include "host/netprobe/local_proxy_owner_scan.h"
#include "host/netprobe/network_environment_probe.h"
#include "host/netprobe/network_kind_probe.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/linux_network_info.h"
#include "host/os/linux/linux_process_list.h"
#include "host/os/linux/linux_system_info.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/sysproxy/fast_mode_ports.h"

namespace {

// Writes the header and then one fixed-layout row per socket. Every third row is in state 0A
// (listening) and the rest in 01 (established), so with 10,000 rows i = 0, 3, ... 9,999 give 3,334
// listeners to pick out.
std::string syntheticTcpTable(int rows) {
  std::string text = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  // A row takes about 131 characters. snprintf would cut one longer than the buffer before its
  // newline and so run it into the next row.
  char line[200];
  for (int i = 0; i < rows; ++i) {
    std::snprintf(line, sizeof line,
                  "%5d: %08X:%04X 00000000:0000 %s 00000000:00000000 00:00000000 00000000  1000        0 %d 1 "
                  "0000000000000000 100 0 0 10 0\n",
                  i, 0x0100007F + (i % 7), 1024 + i % 60000, i % 3 == 0 ? "0A" : "01", 100000 + i);
    text += line;
  }
  return text;
}

void BM_ListenerTable10k(benchmark::State& state) {
  // Built before the loop, so the time covers parsing and freeing the result, not formatting the
  // text.
  const std::string table = syntheticTcpTable(10000);
  std::size_t found = 0;
  for (auto _ : state) {
    const auto listeners = vantor::os::LinuxNetworkInfo::ParseProcNetTcp(table, false);
    found = listeners.size();
    benchmark::DoNotOptimize(listeners);
  }
  state.counters["listeners"] = static_cast<double>(found);
}
BENCHMARK(BM_ListenerTable10k)->Unit(benchmark::kMillisecond);

void BM_NetworkKindOnThisMachine(benchmark::State& state) {
  vantor::os::LinuxNetworkInfo info;
  for (auto _ : state) benchmark::DoNotOptimize(vantor::netprobe::NetworkKindProbe::Current(info));
}
BENCHMARK(BM_NetworkKindOnThisMachine)->Unit(benchmark::kMillisecond);

void BM_NetworkEnvironmentOnThisMachine(benchmark::State& state) {
  QTemporaryDir dir;
  // The proxy below is stored through a registry under a temporary directory. The directory object
  // is declared first and so destroyed last, after everything that uses its path.
  auto registry = std::make_shared<vantor::os::FileRegistry>(dir.path().toStdString() + "/registry");
  vantor::os::RegistryInternetOptions options(registry);
  vantor::os::PerConnectionOptions proxy;
  proxy.flags = 3;
  proxy.server = u"127.0.0.1:7890";
  options.SetPerConnection(nullptr, proxy);
  vantor::os::LinuxNetworkInfo info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantor::netprobe::NetworkEnvironmentProbe::Run(info, *registry, options));
  }
}
BENCHMARK(BM_NetworkEnvironmentOnThisMachine)->Unit(benchmark::kMillisecond);

void BM_LocalProxyOwnersOnThisMachine(benchmark::State& state) {
  QTemporaryDir dir;
  auto registry = std::make_shared<vantor::os::FileRegistry>(dir.path().toStdString() + "/registry");
  vantor::os::RegistryInternetOptions options(registry);
  vantor::os::PerConnectionOptions proxy;
  proxy.flags = 3;
  proxy.server = u"127.0.0.1:7890";
  options.SetPerConnection(nullptr, proxy);
  vantor::os::LinuxProcessList processes;
  vantor::os::LinuxSelfInfo self;
  vantor::os::XdgKnownFolders folders(std::make_shared<vantor::os::ProcessEnvironment>());
  // Worked out before the loop, so the time is that of the scan alone.
  const std::vector<std::int32_t> ownPorts = vantor::sysproxy::FastModePorts::Candidates();
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto answer = vantor::netprobe::LocalProxyOwnerScan::Run(ownPorts, *registry, options, processes, self, folders);
    lines = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_LocalProxyOwnersOnThisMachine)->Unit(benchmark::kMillisecond);

}  // namespace
