// canonicalJsonEncode over a ~5 MB document of 10,000 outbound-like objects, beside
// nlohmann's own compact dump of the same document in the same run (the reference:
// the canonical form also sorts every object's keys).
#include <benchmark/benchmark.h>

#include "bench_run.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "core/model/canonical_json.h"
#include "sample_outbounds.h"

namespace {

nlohmann::ordered_json makeDocument() {
  nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
  for (int i = 0; i < 10000; ++i) {
    nlohmann::ordered_json o = vantor::bench::sampleOutbound(i);
    o["tls"]["alpn"] = {"h2", "http/1.1"};
    o["multiplex"] = {{"enabled", false}, {"protocol", "smux"}, {"max_streams", 32}, {"padding", false}};
    o["domain_strategy"] = "prefer_ipv4";
    o["weight"] = 1.5;
    outbounds.push_back(std::move(o));
  }
  return {{"outbounds", std::move(outbounds)}};
}

void BM_CanonicalJsonEncode(benchmark::State& state) {
  const nlohmann::ordered_json doc = makeDocument();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vantor::canonicalJsonEncode(doc);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CanonicalJsonEncode)->Unit(benchmark::kMillisecond);

// Both encoders in turn on each iteration, so that load falls on both alike; the
// iteration's time is the canonical encode's.
void BM_CanonicalJsonEncodeAgainstDump(benchmark::State& state) {
  const nlohmann::ordered_json doc = makeDocument();
  double canonicalSeconds = 0, dumpSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string dumped = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto middle = std::chrono::steady_clock::now();
    std::string canonical = vantor::canonicalJsonEncode(doc);
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(dumped);
    benchmark::DoNotOptimize(canonical);
    if (dumped.size() != canonical.size()) state.SkipWithError("the two texts differ in size");
    const double canonicalTime = std::chrono::duration<double>(end - middle).count();
    canonicalSeconds += canonicalTime;
    dumpSeconds += std::chrono::duration<double>(middle - start).count();
    state.SetIterationTime(canonicalTime);
  }
  state.counters["dump_ms"] = dumpSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["canonical_ms"] = canonicalSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_to_dump"] = canonicalSeconds / dumpSeconds;
}
BENCHMARK(BM_CanonicalJsonEncodeAgainstDump)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

VANTOR_BENCHMARK_MAIN()
