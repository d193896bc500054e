// One "bridge/vpn" "start" call carrying a 5 MB kernel configuration from the
// module to the host and back (encode, hand over, decode, answer), as every
// connect of a large subscription (about 10,000 nodes) makes it. Everything
// runs on the event loop, so the time per call is time the loop is busy.
#include <benchmark/benchmark.h>

#include <QEventLoop>

#include <string>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "support/fake_host.h"

namespace {

using namespace vantor;
using vantor::test::FakeHost;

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
  FakeHost host(messenger);
  host.setFallback("bridge/vpn", "start", [](const Value& arguments) {
    const std::string* text = arguments.find("config") ? arguments.find("config")->asString() : nullptr;
    return FakeHost::Answer::value(Value::int64(text ? static_cast<long long>(text->size()) : -1));
  });
  MethodChannel vpn(messenger.module(), "bridge/vpn");

  for (auto _ : bench) {
    QEventLoop loop;
    MethodResult result;
    Value arguments = Value::Map{{"config", Value(config)}, {"method", Value("tun")}};
    [](MethodChannel channel, Value args, MethodResult& out, QEventLoop& l) -> QCoro::Task<void> {
      out = co_await channel.invokeMethod("start", std::move(args));
      l.quit();
    }(vpn, std::move(arguments), result, loop);
    loop.exec();
    if (result.result != Value::int64(static_cast<long long>(config.size()))) bench.SkipWithError("wrong reply");
  }
  bench.counters["config_MB"] = static_cast<double>(config.size()) / 1e6;
}
BENCHMARK(BM_StartCallWithBigConfig)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
