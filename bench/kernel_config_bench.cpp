// Building the connect document (quick method, rule mode, rule sets, user
// rules) for 10,000 nodes: time per build and the heap it needs at its peak,
// from outbounds as the repository stores them (canonical text, in one piece
// or joined from 20 subscriptions) and from the same outbounds written in
// another key order; the first build from a text and a later one, each over
// one canonical encode of the same outbounds.
#include <benchmark/benchmark.h>

#include "bench_run.h"


#include <nlohmann/json.hpp>

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "heap_counter.h"
#include "sample_outbounds.h"
#include "core/config/kernel_config_constants.h"
#include "core/config/target_kernel_config_builder.h"
#include "core/model/canonical_json.h"


namespace {

using namespace vantor;

enum class Input { stored, joined, otherKeyOrder };

KernelConfigOptions makeOptions(int nodes, Input input) {
  const int pieces = input == Input::joined ? 20 : 1;
  QList<OutboundsText> texts;
  QStringList tags;
  for (int piece = 0; piece < pieces; ++piece) {
    nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
    for (int i = piece * nodes / pieces; i < (piece + 1) * nodes / pieces; ++i) {
      outbounds.push_back(vantor::bench::sampleOutbound(i));
      tags << vantor::bench::sampleTag(i);
    }
    if (piece == pieces - 1) outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    const std::string text = input == Input::otherKeyOrder ? outbounds.dump() : canonicalJsonEncode(outbounds);
    texts.append(OutboundsText::fromUtf8(QByteArray::fromStdString(text)));
  }

  KernelConfigOptions options;
  options.outboundsJson = *OutboundsText::join(texts);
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

// The same outbounds in bytes of their own, as a text the builder has never
// seen: what a first connect after an import or a start gets.
OutboundsText freshCopy(const OutboundsText& text) {
  QList<OutboundsText> arrays;
  for (const QByteArrayView array : text.arrays()) arrays.append(OutboundsText::fromUtf8(array.toByteArray()));
  return *OutboundsText::join(arrays);
}

void BM_BuildConnectDocument(benchmark::State& state, Input input) {
  // The allocator as the client's workers set it while they build
  // (base/async/worker_pool.cpp): with fixed thresholds, neither figure
  // depends on where earlier cases left glibc's moving mmap threshold, which
  // decides whether a growing 5 MB text is copied or remapped as it grows.
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  KernelConfigOptions options = makeOptions(static_cast<int>(state.range(0)), input);
  const ControlEndpoint controller{54321, QStringLiteral("0123456789abcdef0123456789abcdef")};
  const TargetKernelConfigBuilder builder;
  long long peakGrowth = 0;
  std::size_t outputBytes = 0;
  // One canonical encode of the same outbounds, in turn with each build, so
  // that load falls on both alike.
  const nlohmann::ordered_json outbounds = nlohmann::ordered_json::parse(options.outboundsJson.toUtf8().toStdString());
  const auto build = [&] {
    // UTF-8, the form the platform hands to the kernel.
    return builder.buildUtf8(options, controller, KernelConfigPurpose::connect, KernelConfigTarget::windowsQuick);
  };
  double firstSeconds = 0;
  double buildSeconds = 0;
  double encodeSeconds = 0;
  for (auto _ : state) {
    // A first build, from outbounds the builder has not read yet.
    options.outboundsJson = freshCopy(options.outboundsJson);
    const auto firstStart = std::chrono::steady_clock::now();
    QByteArray first = build();
    const auto firstEnd = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(first);
    first.clear();

    // The iteration's time: the same document built again, as later
    // connects and latency rounds on the same subscriptions build it.
    const long long before = vantor::bench::restartHeapPeak();
    const auto start = std::chrono::steady_clock::now();
    QByteArray text = build();
    const auto built = std::chrono::steady_clock::now();
    peakGrowth = std::max(peakGrowth, vantor::bench::heapPeakBytes() - before);
    outputBytes = static_cast<std::size_t>(text.size());
    benchmark::DoNotOptimize(text);
    text.clear();

    const auto encodeStart = std::chrono::steady_clock::now();
    std::string encoded = canonicalJsonEncode(outbounds);
    const auto encodeEnd = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(encoded);
    firstSeconds += std::chrono::duration<double>(firstEnd - firstStart).count();
    buildSeconds += std::chrono::duration<double>(built - start).count();
    encodeSeconds += std::chrono::duration<double>(encodeEnd - encodeStart).count();
    state.SetIterationTime(std::chrono::duration<double>(built - start).count());
  }
  // Each build, from its outbounds to the document's UTF-8 text, against one
  // canonical encode of the same outbounds from their tree.
  state.counters["over_canonical_encode"] = buildSeconds / encodeSeconds;
  state.counters["first_over_canonical_encode"] = firstSeconds / encodeSeconds;
  state.counters["first_build_ms"] = firstSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["encode_ms"] = encodeSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["input_MB"] = static_cast<double>(options.outboundsJson.size()) / 1e6;
  state.counters["output_MB"] = static_cast<double>(outputBytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peakGrowth) / 1e6;
  // Against the outbounds' own text in UTF-8, the form the kernel gets.
  state.counters["peak_per_outbound_text"] =
      static_cast<double>(peakGrowth) / static_cast<double>(options.outboundsJson.size());
}
BENCHMARK_CAPTURE(BM_BuildConnectDocument, stored_text, Input::stored)
    ->Arg(10000)
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildConnectDocument, joined_from_20, Input::joined)
    ->Arg(10000)
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildConnectDocument, other_key_order, Input::otherKeyOrder)
    ->Arg(10000)
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTOR_BENCHMARK_MAIN()
