// Building the connect document (quick method, rule mode, rule sets, user
// rules) for 10,000 nodes: time per build and the heap it needs at its peak.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>

#include "core/config/kernel_config_constants.h"
#include "core/config/target_kernel_config_builder.h"

// Heap accounting: this program's malloc family wraps glibc's own, so the
// live and peak byte counts cover Qt's and the standard library's allocations.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* counted(void* p) {
  if (p) {
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void uncounted(void* p) {
  if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t n) {
  uncounted(p);
  void* q = __libc_realloc(p, n);
  if (!q && p && n != 0) {  // the old block is still there
    counted(p);
    return nullptr;
  }
  return counted(q);
}
void free(void* p) {
  uncounted(p);
  __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) { return counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(std::size_t alignment, std::size_t n) { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  void* p = __libc_memalign(alignment, n);
  if (!p) return 12;  // ENOMEM
  *out = counted(p);
  return 0;
}
}

namespace {

using namespace vantor;

KernelConfigOptions makeOptions(int nodes) {
  nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
  QStringList tags;
  for (int i = 0; i < nodes; ++i) {
    nlohmann::ordered_json o;
    o["type"] = "vless";
    o["tag"] = "香港 HK " + std::to_string(i) + " 🇭🇰";
    o["server"] = "node" + std::to_string(i) + ".example.net";
    o["server_port"] = 443 + (i % 100);
    o["uuid"] = "b831381d-6324-4d53-ad4f-8cda48b30811";
    o["flow"] = "xtls-rprx-vision";
    o["tls"] = {{"enabled", true},
                {"server_name", "cdn" + std::to_string(i) + ".example.org"},
                {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                {"reality", {{"enabled", true}, {"public_key", std::string(43, 'k')}, {"short_id", "0123abcd"}}}};
    o["transport"] = {{"type", "ws"}, {"path", "/path/" + std::to_string(i)}, {"headers", {{"Host", "cdn.example.org"}}}};
    outbounds.push_back(std::move(o));
    tags << QStringLiteral("香港 HK %1 🇭🇰").arg(i);
  }
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});

  KernelConfigOptions options;
  options.outboundsJson = QString::fromStdString(outbounds.dump());
  options.tags = tags;
  options.selectedTag = tags.value(nodes / 2);
  options.geoDir = QStringLiteral("/home/user/.local/share/Vantor/rulesets");
  options.bypassLan = true;
  options.clockOffsetMs = 120;
  options.routingMode = RoutingMode::rule;
  for (int i = 0; i < 50; ++i) {
    options.userRules.append({QStringLiteral("r%1").arg(i), QStringLiteral("site%1.example.com").arg(i),
                              i % 2 ? UserRuleAction::direct : UserRuleAction::proxy, UserRuleType::domainSuffix});
  }
  return options;
}

void BM_BuildConnectDocument(benchmark::State& state) {
  const KernelConfigOptions options = makeOptions(static_cast<int>(state.range(0)));
  const ControlEndpoint controller{54321, QStringLiteral("0123456789abcdef0123456789abcdef")};
  const TargetKernelConfigBuilder builder;
  long long peakGrowth = 0;
  std::size_t outputBytes = 0;
  for (auto _ : state) {
    const long long before = g_live.load();
    g_peak.store(before);
    QString text = builder.build(options, controller, KernelConfigPurpose::connect, KernelConfigTarget::windowsQuick);
    peakGrowth = std::max(peakGrowth, g_peak.load() - before);
    outputBytes = static_cast<std::size_t>(text.size()) * sizeof(QChar);
    benchmark::DoNotOptimize(text);
  }
  state.counters["input_MB"] = static_cast<double>(options.outboundsJson.size() * sizeof(QChar)) / 1e6;
  state.counters["output_MB"] = static_cast<double>(outputBytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peakGrowth) / 1e6;
}
BENCHMARK(BM_BuildConnectDocument)->Arg(10000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
