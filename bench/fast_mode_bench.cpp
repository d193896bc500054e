// Quick mode: the one-pass rewrite of a 3 MiB kernel configuration (MB/s and
// the peak heap of one call relative to its output) and the time from Enable
// to "ok" with the stand-in kernel as a real child process (ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <QTemporaryDir>

#include "heap_counter.h"
#include "host/common/quit_gate.h"
#include "host/fastmode/core_config_writer.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/linux_file_system.h"
#include "host/os/linux/linux_named_events.h"
#include "host/os/linux/linux_process_launcher.h"
#include "support/test_paths.h"

namespace {

// Builds a configuration slightly shorter than size by repeating one 132-byte outbound. The loop
// stops within 200 bytes of the target, which leaves room for the last entry and the 16-byte tail.
// The size must be above 262, the 62-byte head plus that margin, or no entry is added and the trim
// below cuts into the head.
std::string fastModeSampleConfig(std::size_t size) {
  std::string config = "{\"log\":{\"level\":\"info\"},\"tun\":{\"stack\":\"gvisor\"},\"outbounds\":[";
  while (config.size() + 200 < size) {
    config += "{\"type\":\"vless\",\"tag\":\"\\u9999\\u6e2f 01\",\"server\":\"hk.example.com\",\"server_port\":443,"
              "\"uuid\":\"0f4b1c2a-9d7e\",\"tls\":{\"enabled\":true}}, ";
  }
  config.resize(config.size() - 2);
  config += "],\"mode\":\"rule\"}";
  return config;
}

void BM_RewriteConfig(benchmark::State& state) {
  const std::string config = fastModeSampleConfig(3145728);
  long long peak = 0;
  std::size_t out = 0;
  for (auto _ : state) {
    // The base is taken just before the call, so the input, already on the heap, does not count
    // towards the peak.
    const long long base = vantor::bench::restartHeapPeak();
    const auto r = vantor::fastmode::CoreConfigWriter::Rewrite(config, 36500);
    peak = vantor::bench::heapPeakBytes() - base;
    if (!r.ok) state.SkipWithError("configuration refused");
    out = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(config.size()) * state.iterations());
  // Both figures come from the last iteration: a peak of 6 MB for an output of 3 MB would give
  // 2.0.
  state.counters["peak_heap_per_output"] = static_cast<double>(peak) / static_cast<double>(out);
}
BENCHMARK(BM_RewriteConfig)->Unit(benchmark::kMillisecond);

void BM_EnableToOk(benchmark::State& state) {
  QTemporaryDir dir;
  vantor::os::FakeHostServices fakes;
  fakes.environment->vars["LOCALAPPDATA"] = dir.path().toStdString();
  fakes.selfInfo->executablePath = vantor::test::testBinDir().toStdString() + "/vantor";
  vantor::os::HostServices s = fakes.services();
  // The real Linux services replace the fakes before the controller is given s, so that processes,
  // files and waits cost real time.
  s.fileSystem = std::make_shared<vantor::os::LinuxFileSystem>();
  s.processLauncher = std::make_shared<vantor::os::LinuxProcessLauncher>();
  s.namedEvents = std::make_shared<vantor::os::LinuxNamedEvents>();
  s.sleeper = std::make_shared<vantor::os::ThreadSleeper>();
  s.clock = std::make_shared<vantor::os::SteadyClock>();
  s.timing = vantor::os::TimingPolicy{};
  vantor::host::QuitGate gate;
  vantor::fastmode::FastModeController controller(s, gate, "VantorBench");
  const std::string doc = R"({"mode":"rule","outbounds":[{"type":"direct","name":"direct"}],)"
                          R"("groups":[{"name":"proxy","type":"selector","outbounds":["direct"]}]})";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = controller.Enable(doc, 0);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok) state.SkipWithError(("enable failed: " + r.code + " " + r.detail).c_str());
    // The library expects seconds here, so 250 ms is passed as 0.25. Only Enable lies between the
    // two clock readings.
    state.SetIterationTime(ms / 1000.0);
    // Standard output carries the benchmark's own report (JSON with --benchmark_format=json).
    std::fprintf(stderr, "enable to ok: %.1f ms (port %d)\n", ms, r.port);
    // Fast mode is switched off again so that the next round starts from the same state; the pause
    // keeps this out of the CPU time too.
    state.PauseTiming();
    controller.Disable(false);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnableToOk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
