// The host's "bridge/vpn" dispatch under load: 1,000 "status" calls sent at
// once (they share one helper round trip) and 1,000 inline "appVersion"
// calls through the messenger; the longest stall of the platform thread while
// a "start" holds the "long" lane; and "neLog" over three 2 MiB logs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "heap_counter.h"
#include "host/common/app_log.h"
#include "host/channel/channel_module.h"
#include "host/channel/diagnostics_bundle.h"
#include "host/bridge/helper_transport.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/linux/qt_platform_loop.h"
#include "host/os/log_sink.h"
#include "support/loop_probe.h"

namespace {

using namespace vantor;

class QuietSink final : public os::LogSink {
 public:
  void WriteLine(std::string_view) override {}
};

// Answers at once ("status" after a short round trip), except "start" while held.
class BenchTransport final : public HelperTransport {
 public:
  HelperCallResult Call(const std::string& verb, const std::string&, const std::string&, std::int32_t) override {
    // A pipe round trip takes a moment; that is what concurrent polls share.
    if (verb == "status") std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The lock is taken only after the sleep, so a sleeping "status" keeps neither another call
    // nor HoldStart waiting.
    std::unique_lock lock(m_mutex);
    ++calls;
    // The wait gives up the mutex while it blocks, which lets HoldStart(false) get in. Any verb
    // but "start" passes at once, so polls are answered even while a start is held.
    m_cv.wait(lock, [&] { return verb != "start" || !m_holdStart; });
    HelperCallResult r;
    r.kind = CallOutcomeKind::Answered;
    r.reply.ok = true;
    r.reply.status = "running";
    return r;
  }
  HelperInspection Inspect(std::int32_t) override { return {}; }
  bool SubmitStop() override { return true; }
  // The flag changes under the mutex the wait tests it with, so no wake-up is lost between test
  // and sleep.
  void HoldStart(bool hold) {
    std::lock_guard lock(m_mutex);
    m_holdStart = hold;
    m_cv.notify_all();
  }
  int calls = 0;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_holdStart = false;
};

struct Rig {
  Rig() {
    host::SetLogSink(std::make_shared<QuietSink>());
    host::ChannelModuleDeps deps;
    deps.services = fakes.services();
    deps.platformLoop = std::make_shared<os::QtPlatformLoop>();
    module = std::make_unique<host::ChannelModule>(deps);
    module->RegisterBridgeChannels(&messenger.host(), &transport);
  }
  ~Rig() { module.reset(); }

  os::FakeHostServices fakes;
  Messenger messenger;
  BenchTransport transport;
  // Declared last and so destroyed first: the module was handed pointers to the messenger's host
  // side and to the transport, which must outlive it.
  std::unique_ptr<host::ChannelModule> module;
};

// Channel and method are taken by value because the coroutine outlives the statement that starts
// it. The counter and the loop are pointers, so the caller keeps both alive until the answer is
// in.
QCoro::Task<void> callAndCount(MethodChannel channel, std::string method, int* answered, int total, QEventLoop* loop) {
  Value arguments = method == "start" ? Value(Value::Map{{"config", Value("{}")}}) : Value();
  const MethodResult result = co_await channel.invokeMethod(method, std::move(arguments));
  // Only a success counts, so the loop is quit once, when the last of `total` calls has succeeded.
  if (result.isSuccess() && ++*answered == total) loop->quit();
}

// Sends `count` calls of `method` at once and waits for every answer.
void burst(Rig& rig, const std::string& method, int count) {
  MethodChannel vpn(rig.messenger.module(), "bridge/vpn");
  QEventLoop loop;
  int answered = 0;
  // The returned task is dropped, not awaited: a QCoro task starts at once and carries on
  // detached, so all the calls are sent before this loop first turns.
  for (int i = 0; i < count; ++i) callAndCount(vpn, method, &answered, count, &loop);
  // If the last answer came during sending, quit() met a loop that was not running and had no
  // effect; exec() would then wait for ever.
  if (answered < count) loop.exec();
}

void BM_CoalescedStatusBurst(benchmark::State& bench) {
  Rig rig;
  for (auto _ : bench) burst(rig, "status", 1000);
  // kIsRate divides by the measured wall time: 10 bursts in 0.04 s give 10,000 / 0.04 = 250,000
  // calls per second.
  bench.counters["calls_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(bench.iterations()),
                                                      benchmark::Counter::kIsRate);
  // The rig is new in each run, so its count starts at zero. 1 means all 1,000 polls shared one
  // trip; 5 trips over 2 bursts give 2.5.
  bench.counters["round_trips_per_burst"] =
      static_cast<double>(rig.transport.calls) / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_CoalescedStatusBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppVersionBurst(benchmark::State& bench) {
  Rig rig;
  for (auto _ : bench) burst(rig, "appVersion", 1000);
  bench.counters["calls_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(bench.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppVersionBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlatformThreadWhileStartHoldsTheLongLane(benchmark::State& bench) {
  Rig rig;
  MethodChannel vpn(rig.messenger.module(), "bridge/vpn");
  long long longest = 0;
  for (auto _ : bench) {
    // Set before the call goes out; otherwise the fake would answer the start at once and nothing
    // would occupy the lane during the bursts.
    rig.transport.HoldStart(true);
    QEventLoop started;
    int startAnswered = 0;
    callAndCount(vpn, "start", &startAnswered, 1, &started);
    // The probe runs only around the two bursts, so neither sending the start nor waiting for its
    // end counts as a gap.
    test::LoopProbe probe(1);
    probe.start();
    burst(rig, "status", 1000);
    burst(rig, "appVersion", 1000);
    probe.stop();
    longest = std::max<long long>(longest, probe.longestGapMs());
    rig.transport.HoldStart(false);
    // The start must be answered before this turn ends, because its coroutine points at `started`
    // and `startAnswered`. The test avoids entering a loop whose quit() has already passed.
    if (startAnswered == 0) started.exec();
  }
  bench.counters["longest_block_ms"] = static_cast<double>(longest);
}
BENCHMARK(BM_PlatformThreadWhileStartHoldsTheLongLane)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_NeLogOverThreeBigLogs(benchmark::State& bench) {
  QTemporaryDir machine;
  QTemporaryDir user;
  Rig rig;
  rig.fakes.knownFolders->programData = machine.path().toStdString();
  rig.fakes.environment->vars["LOCALAPPDATA"] = user.path().toStdString();
  std::string line = "2026-12-14 16:00:00.000 [INFO] outbound/vless[香港 01]: connection to example.com:443 ok\n";
  // Whole lines are added until 2 MiB is reached, so the text overshoots by less than one line.
  std::string big;
  while (big.size() < 2 * 1024 * 1024) big += line;
  const std::string logs = machine.path().toStdString() + "/Vantor/logs";
  QDir().mkpath(QString::fromStdString(logs));
  QDir().mkpath(user.path() + "/Vantor/fastmode");
  for (const std::string& path : {logs + "/orvo-core.log", logs + "/helper.log",
                                  user.path().toStdString() + "/Vantor/fastmode/core.log"}) {
    // The stream is a temporary, closed at the end of the statement, so each log is fully written
    // before the measuring begins.
    std::ofstream(path, std::ios::binary) << big;
  }
  // The module as the runners see it, without its lanes.
  host::ChannelModuleDeps deps;
  deps.services = rig.fakes.services();
  host::ChannelModule module(deps);
  long long peak = 0;
  std::size_t size = 0;
  for (auto _ : bench) {
    // The live bytes are the baseline taken off the peak, so only what the call adds is counted,
    // the returned text included. That text is freed at the end of each turn and does not raise
    // the next baseline.
    const long long before = bench::liveHeapBytes();
    bench::restartHeapPeak();
    const std::string text = host::DiagnosticsBundle(module);
    peak = std::max(peak, bench::heapPeakBytes() - before);
    size = text.size();
  }
  bench.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024.0;
  bench.counters["text_KiB"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_NeLogOverThreeBigLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
