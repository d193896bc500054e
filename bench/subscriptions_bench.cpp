// The QR service and the subscriptions screen: decoding a 4000 × 3000 JPEG photo of a
// code (time and heap peak), the longest event-loop gap while a pick of that photo
// reads and decodes it (the decoding runs on a worker), and the subscriptions page with
// 20 cards, offscreen with the software renderer: time (and the loop thread's CPU time)
// from the page switch to its first frame (and the loop's longest hold meanwhile, its own
// CPU time between two turns), and the longest the event loop was busy after
// it until every card was built and drawn (the first frame shows the first row; the rows
// after it follow a row per turn until the view is full, the cards below it one per turn).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>

#include <time.h>

#include "app/services/qr_fixture.h"
#include "core/engine/engine_state.h"
#include "heap_counter.h"
#include "loop_gap_meter.h"
#include "services/image_picker.h"
#include "services/qr_service.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/event_loop.h"
#include "support/file_bytes.h"
#include "support/run_task.h"
#include "support/ui/controller_scene.h"
#include "ui/shell_state.h"

namespace {

using namespace vantor;

const QString kLink = QStringLiteral("https://sub.example.com/api/v1/client/subscribe?token=9f2c41d7a0");

const QByteArray& photoJpeg() {
  static const QByteArray bytes = [] {
    QImage photo = test::onCanvas(test::qrCodeImage(kLink, 1600), {4000, 3000});
    // Some texture around the code, as a photo has.
    for (int y = 0; y < photo.height(); y += 7) {
      for (int x = (y * 13) % 11; x < 1000; x += 11) photo.setPixel(x, y, qRgb(200, 190, 170));
    }
    return test::encoded(photo, "JPG");
  }();
  return bytes;
}

void BM_DecodeQr4000x3000Jpeg(benchmark::State& state) {
  const QByteArray& bytes = photoJpeg();
  long long peak = 0;
  for (auto _ : state) {
    const long long base = bench::restartHeapPeak();
    try {
      benchmark::DoNotOptimize(decodeSubscriptionQr(bytes));
    } catch (const std::exception& failure) {
      state.SkipWithError(failure.what());
      return;
    }
    peak = std::max(peak, bench::heapPeakBytes() - base);
  }
  state.counters["jpeg_KiB"] = bytes.size() / 1024.0;
  state.counters["heap_peak_MiB"] = peak / 1024.0 / 1024.0;
}
BENCHMARK(BM_DecodeQr4000x3000Jpeg)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

class FilePicker final : public ImagePicker {
 public:
  explicit FilePicker(QString path) : m_path(std::move(path)) {}
  QCoro::Task<std::optional<QString>> pickImage() override {
    // A local copy: g++ 12 can hand back an emptied value when co_return names a member.
    std::optional<QString> path = m_path;
    co_return path;
  }

 private:
  QString m_path;
};

void BM_PickLongestLoopGap(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("photo.jpg"));
  test::writeBytes(path, photoJpeg());
  FilePicker picker(path);
  QrService service(picker);
  double longestMs = 0;
  for (auto _ : state) {
    bench::LoopGapMeter meter;
    const std::optional<QString> link = test::runTask(service.pickSubscriptionImage(), 60000);
    meter.stop();
    if (link != kLink) state.SkipWithError("the photo did not decode");
    longestMs = std::max(longestMs, meter.longestNs() / 1e6);
  }
  state.counters["longest_loop_gap_ms"] = longestMs;
}
BENCHMARK(BM_PickLongestLoopGap)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

qint64 threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

EngineState twentySubscriptions() {
  EngineState s;
  for (int i = 0; i < 20; ++i) {
    SubscriptionView v;
    v.id = QStringLiteral("SUB-%1").arg(i);
    v.displayName = QStringLiteral("订阅 %1").arg(i);
    v.url = QStringLiteral("https://sub.example.com/%1").arg(i);
    v.totalGb = 100;
    v.usedGb = i * 5.3;
    v.expireAt = timeFromEpochMs(QDateTime::currentMSecsSinceEpoch() + qint64(i) * 86'400'000);
    v.lastRefreshedAt = timeFromEpochMs(QDateTime::currentMSecsSinceEpoch() - 3'600'000);
    for (int n = 0; n < 30; ++n) v.nodes.append(NodeView{v.id + QString::number(n), QStringLiteral("线路"), std::nullopt});
    s.subscriptions.append(v);
  }
  return s;
}

void BM_SubscriptionsPageFirstFrame(benchmark::State& state) {
  test::ControllerScene scene{{1040, 840}};
  test::FakeWindowPlugin window;
  scene.engine.publishState(twentySubscriptions());
  ShellState shell(scene.ui.session(), scene.controller, &window, QList<UiLocale>{});
  shell.install(scene.ui.engine());
  scene.load("import Vantor.Ui\nVantorApp {}");
  scene.ui.settle();
  scene.ui.window().grabWindow();
  double frameMs = 0;
  double frameCpuMs = 0;
  double longestLoopMs = 0;
  double firstLoopMs = 0;
  double worstFirstLoopMs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    auto first = std::make_unique<bench::LoopGapMeter>();
    timer.start();
    const qint64 startCpu = threadCpuNs();
    // The switch and the frame that follows it, as a render loop draws it: polish, sync, render.
    scene.controller.setPage(ui::VantorPage::subscriptions);
    scene.ui.window().grabWindow();
    frameMs += timer.nsecsElapsed() / 1e6;
    frameCpuMs += (threadCpuNs() - startCpu) / 1e6;
    state.PauseTiming();
    // The next tick ends the stretch of the switch and its frame.
    QCoreApplication::processEvents();
    test::spinUntil([&first] { return first->longestBusyNs() > 0; }, 50);
    first->stop();
    firstLoopMs += first->longestBusyNs() / 1e6;
    worstFirstLoopMs = std::max(worstFirstLoopMs, first->longestBusyNs() / 1e6);
    first.reset();
    bench::LoopGapMeter meter;
    // The other cards follow the first frame: a row per turn of the loop while the view
    // is not full, then a card per turn.
    const bool all = test::spinUntil([&] { return scene.ui.find(QStringLiteral("subs-card-19-name")) != nullptr; }, 20000);
    scene.ui.window().grabWindow();
    meter.stop();
    longestLoopMs = std::max(longestLoopMs, meter.longestBusyNs() / 1e6);
    if (!all) {
      state.SkipWithError("the cards are missing");
      return;
    }
    scene.controller.setPage(ui::VantorPage::home);
    scene.ui.settle();
    // The page left behind goes now, as it would on the next turn of the application's
    // loop, not inside the next round's measure.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scene.ui.window().grabWindow();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = frameMs / state.iterations();
  state.counters["first_frame_cpu_ms"] = frameCpuMs / state.iterations();
  state.counters["first_frame_loop_busy_ms"] = firstLoopMs / state.iterations();
  state.counters["first_frame_loop_busy_max_ms"] = worstFirstLoopMs;
  state.counters["later_longest_loop_busy_ms"] = longestLoopMs;
}
BENCHMARK(BM_SubscriptionsPageFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
