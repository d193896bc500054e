// canonicalJsonEncode over a ~5 MB document of 10,000 outbound-like objects.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/model/canonical_json.h"

namespace {

nlohmann::ordered_json makeDocument() {
  nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
  for (int i = 0; i < 10000; ++i) {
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
                {"reality", {{"enabled", true}, {"public_key", std::string(43, 'k')}, {"short_id", "0123abcd"}}},
                {"alpn", {"h2", "http/1.1"}}};
    o["transport"] = {{"type", "ws"}, {"path", "/path/" + std::to_string(i) + "?ed=2048"},
                      {"headers", {{"Host", "cdn.example.org"}}}};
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
