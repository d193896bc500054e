// The helper pipe protocol at its limits: encoding a "start" request with a
// 3 MiB configuration and decoding an 8 MiB reply whose unknown member holds
// a large nested value. Prints MB/s and the peak heap of one call relative
// to its input.
#include <benchmark/benchmark.h>

#include "bench_run.h"

#include <string>

#include "heap_counter.h"
#include "host/bridge/helper_protocol.h"
#include "host/bridge/reply_reader.h"

namespace {

// Builds valid JSON of exactly size bytes. An entry is shorter than the 200 bytes kept free, so
// the text stays below size after the last one and the unsigned subtraction for the padding can't
// wrap. The size must leave room for at least one entry, or the closing bracket would replace the
// opening one.
std::string sampleConfig(std::size_t size) {
  std::string config = "{\"outbounds\":[";
  while (config.size() + 200 < size) {
    config += "{\"type\":\"vless\",\"tag\":\"香港 01\",\"server\":\"hk.example.com\",\"server_port\":443,"
              "\"uuid\":\"0f4b1c2a-9d7e\",\"tls\":{\"enabled\":true}},";
  }
  config.back() = ']';
  config += "}";
  // Spaces after the closing brace are still valid JSON.
  config.append(size - config.size(), ' ');
  return config;
}

void BM_EncodeStartRequest(benchmark::State& state) {
  vantor::helper::Request request{"start", sampleConfig(3145728), {}, 2};
  long long peak = 0;
  for (auto _ : state) {
    const long long base = vantor::bench::restartHeapPeak();
    // Fresh on each pass, so the growth of its buffer counts towards the peak.
    std::string line;
    const auto status = vantor::helper::EncodeRequest(request, &line, nullptr);
    peak = vantor::bench::heapPeakBytes() - base;
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(request.config.size()) * state.iterations());
  // A peak of 6,291,456 bytes for the 3,145,728-byte configuration would read 2.0.
  state.counters["peak_heap_per_config"] = static_cast<double>(peak) / static_cast<double>(request.config.size());
}
BENCHMARK(BM_EncodeStartRequest)->Unit(benchmark::kMillisecond);

// Repeats a nested item inside the "extra" array. The 16 bytes kept free are exactly the length of
// the closing data member and brace, so the reply stays under size: below 8,388,000 here, and so
// below 8 MiB (8,388,608).
std::string sampleReply(std::size_t size) {
  std::string reply = "{\"ok\":true,\"status\":\"running\",\"proto\":2,\"helper\":\"5\",\"extra\":[";
  const std::string item = "{\"a\":[1,2.5,-3e2,true,false,null],\"b\":{\"c\":\"\\u4e2d\\ud83d\\ude00 text\"}},";
  while (reply.size() + item.size() + 16 < size) reply += item;
  reply.back() = ']';
  reply += ",\"data\":\"12,34\"}";
  return reply;
}

void BM_DecodeLargeReply(benchmark::State& state) {
  const std::string line = sampleReply(8388000);
  long long peak = 0;
  for (auto _ : state) {
    const long long base = vantor::bench::restartHeapPeak();
    vantor::helper::HelperReply reply;
    const auto status = vantor::helper::DecodeResponse(line, &reply, nullptr);
    peak = vantor::bench::heapPeakBytes() - base;
    // Without this check, a reply refused early would count as a very fast decode.
    if (status != vantor::helper::DecodeStatus::Ok) state.SkipWithError("reply did not decode");
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(line.size()) * state.iterations());
  state.counters["peak_heap_per_line"] = static_cast<double>(peak) / static_cast<double>(line.size());
}
BENCHMARK(BM_DecodeLargeReply)->Unit(benchmark::kMillisecond);

}  // namespace

VANTOR_BENCHMARK_MAIN()
