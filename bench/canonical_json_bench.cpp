// canonicalJsonEncode over a ~5 MB document of 10,000 outbound-like objects.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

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

}  // namespace

BENCHMARK_MAIN();
