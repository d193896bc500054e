// One "bridge/vpn" "start" call carrying a 5 MB kernel configuration from the
// module to the host and back (encode, hand over, decode, answer), as every
// connect of a large subscription (about 10,000 nodes) makes it. Everything
// runs on the event loop, so the time per call is time the loop is busy; each
// delivery (the call to the host, the answer back) is one block of the loop,
// and the longest of them is the figure the goal (< 16 ms) is about.
#include <benchmark/benchmark.h>

#include <QEventLoop>

#include <algorithm>
#include <string>
#include <vector>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "loop_gap_meter.h"

namespace {

using namespace vantor;

std::string bigConfig() {
  std::string config = R"({"outbounds":[)";
  for (int n = 0; config.size() < 5'000'000; ++n) {
    if (n > 0) config += ',';
    config += R"({"type":"vless","tag":"🇭🇰 香港 )" + std::to_string(n) +
              R"( IPLC","server":"node.example.net","server_port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
              R"("tls":{"enabled":true,"server_name":"cdn.example.org"}})";
  }
  return config + "]}";
}

void BM_StartCallWithBigConfig(benchmark::State& bench) {
  const std::string config = bigConfig();
  Messenger messenger;
  // Like the host's handler: the text is moved out of the decoded call (to
  // its worker), never copied; the answer is small.
  MethodChannel(messenger.host(), "bridge/vpn").setMethodCallHandler([](MethodCall call, MethodReply reply) {
    std::string* text = nullptr;
    if (Value::Map* arguments = call.arguments.asMap(); arguments && arguments->contains("config")) {
      text = arguments->find("config")->second.asString();
    }
    const std::string taken = text ? std::move(*text) : std::string();
    reply.success(Value::int64(text ? static_cast<long long>(taken.size()) : -1));
  });
  MethodChannel vpn(messenger.module(), "bridge/vpn");

  std::vector<double> blocks;
  std::vector<double> busy;
  for (auto _ : bench) {
    vantor::bench::LoopGapMeter meter;
    QEventLoop loop;
    MethodResult result;
    // Built in place as the module builds it (an initializer list would copy the text once more).
    Value::Map map;
    map.emplace("config", Value(config));
    map.emplace("method", Value("tun"));
    Value arguments(std::move(map));
    [](MethodChannel channel, Value args, MethodResult& out, QEventLoop& l) -> QCoro::Task<void> {
      out = co_await channel.invokeMethod("start", std::move(args));
      l.quit();
    }(vpn, std::move(arguments), result, loop);
    loop.exec();
    meter.stop();
    blocks.push_back(static_cast<double>(meter.longestNsUntilNow()) / 1e6);
    busy.push_back(static_cast<double>(meter.longestBusyNs()) / 1e6);
    if (result.result != Value::int64(static_cast<long long>(config.size()))) bench.SkipWithError("wrong reply");
  }
  bench.counters["config_MB"] = static_cast<double>(config.size()) / 1e6;
  // The longest single delivery of a call: its wall time and the loop thread's own CPU in it.
  std::sort(blocks.begin(), blocks.end());
  std::sort(busy.begin(), busy.end());
  if (!blocks.empty()) {
    bench.counters["block_ms_median"] = blocks[blocks.size() / 2];
    bench.counters["block_ms_max"] = blocks.back();
    bench.counters["busy_ms_median"] = busy[busy.size() / 2];
    bench.counters["busy_ms_max"] = busy.back();
    bench.counters["goal_ms"] = 16;
  }
}
BENCHMARK(BM_StartCallWithBigConfig)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
