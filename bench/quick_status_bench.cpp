// The once-a-second work of a connected quick-mode tunnel: the status query
// ("fastModeStatus" through the messenger to the host) and the traffic
// reading (GET /traffic on the stand-in kernel's controller), µs per call.
#include <benchmark/benchmark.h>

#include <QEventLoop>

#include "base/async/clock.h"
#include "channels/messenger.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/fake_host.h"
#include "support/net/quick_kernel.h"

namespace {

using namespace vantor;
using vantor::test::FakeHost;
using vantor::test::QuickKernelProcess;

// Turns an asynchronous call into a blocking one by running a local event loop until the task has
// delivered its value.
template <typename T>
T runOnLoop(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> out;
  // The task and the references are parameters, not captures: the lambda object is gone after this
  // statement, while the coroutine's frame keeps its parameters across suspensions.
  [](QCoro::Task<T> t, std::optional<T>& result, QEventLoop& l) -> QCoro::Task<void> {
    result = co_await std::move(t);
    l.quit();
  }(std::move(task), out, loop);
  // A task that finished without suspending has already called quit, which has no effect on a loop
  // that is not running yet; exec would then wait for a quit that never comes.
  if (!out) loop.exec();
  return std::move(*out);
}

void BM_QuickQueryStatus(benchmark::State& bench) {
  QtClock clock;
  Messenger messenger;
  FakeHost host(messenger);
  host.setFallback("bridge/vpn", "fastModeStatus",
                   [](const Value&) { return FakeHost::Answer::value(Value(R"({"running":true,"port":7890})")); });
  WindowsQuickControl quick(clock);
  WindowsTunnelPlatform platform(messenger.module(), clock, quick, QString());
  // Done once before timing, so the measured calls see the state after adoption.
  runOnLoop(platform.queryStatus());  // adopts quick
  for (auto _ : bench) {
    if (runOnLoop(platform.queryStatus())->state != TunnelState::connected) bench.SkipWithError("not connected");
  }
}
// Wall time, because CPU time would leave out what a call spends waiting in the event loop.
BENCHMARK(BM_QuickQueryStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QuickTrafficRate(benchmark::State& bench) {
  QtClock clock;
  QuickKernelProcess kernel;
  const QString secret = QStringLiteral("00112233445566778899aabbccddeeff");
  if (!kernel.start(QuickKernelProcess::document(nlohmann::ordered_json::array(), secret))) {
    bench.SkipWithError("the stand-in kernel did not start");
    return;
  }
  WindowsQuickControl quick(clock);
  quick.activate(ControlEndpoint{kernel.controllerPort(), secret});
  for (auto _ : bench) {
    if (!runOnLoop(quick.trafficRate())) bench.SkipWithError("no reading");
  }
}
BENCHMARK(BM_QuickTrafficRate)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
