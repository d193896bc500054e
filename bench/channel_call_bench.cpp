// One "bridge/vpn" "start" call carrying a large kernel configuration from the
// module to the host and back (build the arguments, encode, hand over, decode,
// answer), as every connect of a large subscription (about 10,000 nodes, 5 MB)
// makes it; 3 MiB is the largest the host takes. The module's own call is
// measured, so the copying it leaves to worker threads is not loop time. Each
// turn of the loop (the call going out, its delivery to the host, the answer
// back) is one block of the loop, and the longest of them is the figure the
// goal (< 16 ms) is about; the first call of a run, which touches fresh memory,
// is reported on its own. A second case sends a large answer back.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QEventLoop>

#include <algorithm>
#include <string>
#include <vector>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "loop_gap_meter.h"
#include "platform/channel_call.h"

namespace {

using namespace vantor;

// A configuration of at most `bytes` bytes, as many nodes as fit.
QByteArray bigConfig(std::size_t bytes) {
  std::string config = R"({"outbounds":[)";
  for (int n = 0;; ++n) {
    const std::string node =
        (n > 0 ? "," : "") + std::string(R"({"type":"vless","tag":"🇭🇰 香港 )") + std::to_string(n) +
        R"( IPLC","server":"node.example.net","server_port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
        R"("tls":{"enabled":true,"server_name":"cdn.example.org"}})";
    if (config.size() + node.size() + 2 > bytes) break;
    config += node;
  }
  config += "]}";
  return QByteArray(config.data(), static_cast<qsizetype>(config.size()));
}

// The loop's longest wall block and its own CPU per delivery, median and worst,
// beside the goal.
// The longest block and the loop thread's own CPU in it, for each call.
struct LoopFigures {
  std::vector<double> blocks;
  std::vector<double> busy;

  // Runs a loop until the call `start` begins quits it, under a fresh meter.
  template <typename Start>
  void measure(Start start) {
    vantor::bench::LoopGapMeter meter;
    QEventLoop loop;
    start(loop);
    loop.exec();
    meter.stop();
    blocks.push_back(static_cast<double>(meter.longestNsUntilNow()) / 1e6);
    busy.push_back(static_cast<double>(meter.longestBusyNs()) / 1e6);
  }

  void report(benchmark::State& bench) const {
    if (blocks.empty()) return;
    std::vector<double> b = blocks;
    std::vector<double> u = busy;
    std::sort(b.begin(), b.end());
    std::sort(u.begin(), u.end());
    bench.counters["block_ms_median"] = b[b.size() / 2];
    bench.counters["block_ms_max"] = b.back();
    bench.counters["busy_ms_median"] = u[u.size() / 2];
    bench.counters["busy_ms_max"] = u.back();
    bench.counters["goal_ms"] = 16;
  }
};

void BM_StartCallWithBigConfig(benchmark::State& bench) {
  const QByteArray config = bigConfig(static_cast<std::size_t>(bench.range(0)));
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

  LoopFigures figures;
  for (auto _ : bench) {
    Value result;
    figures.measure([&](QEventLoop& loop) {
      [](MethodChannel channel, QByteArray text, Value& out, QEventLoop& l) -> QCoro::Task<void> {
        out = co_await callChannelWithText(channel, "start", "config", std::move(text));
        l.quit();
      }(vpn, config, result, loop);
    });
    if (result != Value::int64(static_cast<long long>(config.size()))) bench.SkipWithError("wrong reply");
  }
  bench.counters["config_MB"] = static_cast<double>(config.size()) / 1e6;
  // The longest single delivery of a call: its wall time and the loop thread's own CPU in it.
  if (!figures.blocks.empty()) {
    bench.counters["first_block_ms"] = figures.blocks.front();
    bench.counters["first_busy_ms"] = figures.busy.front();
  }
  figures.report(bench);
}
// A first call is first only once per process: run one size per process
// (--benchmark_filter=/5000000 or /3145728) to see each one's.
BENCHMARK(BM_StartCallWithBigConfig)
    ->Arg(5'000'000)
    ->Arg(3 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The other way: a call whose answer is a text of megabytes (a log or a file
// the host read), from the host's handler to the module's awaiting task. The
// longest block of the loop, which both sides share here, is the figure.
void BM_LargeAnswer(benchmark::State& bench) {
  const QByteArray text = bigConfig(static_cast<std::size_t>(bench.range(0)));
  Messenger messenger;
  // Made before the clock runs: building the host's value is not the channel's work.
  std::vector<Value> answers;
  for (int i = 0; i < 10; ++i) answers.emplace_back(text.toStdString());
  MethodChannel(messenger.host(), "bridge/test").setMethodCallHandler([&answers](MethodCall, MethodReply reply) {
    if (answers.empty()) {
      reply.error("exhausted");
      return;
    }
    reply.success(std::move(answers.back()));
    answers.pop_back();
  });
  MethodChannel channel(messenger.module(), "bridge/test");

  LoopFigures figures;
  for (auto _ : bench) {
    MethodResult result;
    figures.measure([&](QEventLoop& loop) {
      [](MethodChannel on, MethodResult& out, QEventLoop& l) -> QCoro::Task<void> {
        out = co_await on.invokeMethod("read");
        l.quit();
      }(channel, result, loop);
    });
    const std::string* got = result.isSuccess() ? result.result.asString() : nullptr;
    if (!got || got->size() != static_cast<std::size_t>(text.size())) bench.SkipWithError("wrong reply");
  }
  bench.counters["answer_MB"] = static_cast<double>(text.size()) / 1e6;
  figures.report(bench);
}
BENCHMARK(BM_LargeAnswer)->Arg(5'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
