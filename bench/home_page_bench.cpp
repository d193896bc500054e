// The home screen with 20 subscriptions × 500 servers, offscreen with the software
// renderer: expanding a 500-server group (time to the next frame; once the rows that
// follow that frame a batch a turn are all built, the heap it added and the longest the
// event loop was held by the whole opening: its own CPU time between two turns),
// a latency view that changes all 500 cells of that group (time to the next frame and
// how many server rows exist), and the traffic card at one snapshot a second (CPU time
// spent on the chart's painting and on the whole frame, per second).
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "core/engine/engine_state.h"
#include "core/model/latency_view.h"
#include "heap_counter.h"
#include "loop_gap_meter.h"
#include "support/event_loop.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/ui/controller_scene.h"
#include "ui/shell_state.h"
#include "ui/traffic_chart_item.h"

namespace {

using namespace vantor;

constexpr int kSubscriptions = 20;
constexpr int kNodes = 500;

QString nodeTag(int sub, int node) { return QStringLiteral("n%1-%2").arg(sub).arg(node); }

EngineState homeState() {
  static const char* regions[] = {"hk", "jp", "sg", "us", "tw"};
  EngineState s;
  for (int sub = 0; sub < kSubscriptions; ++sub) {
    SubscriptionView v;
    v.id = QStringLiteral("SUB-%1").arg(sub);
    v.displayName = QStringLiteral("订阅 %1").arg(sub);
    v.url = QStringLiteral("https://sub.example.com/%1").arg(sub);
    for (int n = 0; n < kNodes; ++n) {
      v.nodes.append(NodeView{nodeTag(sub, n), QStringLiteral("线路 %1-%2").arg(sub).arg(n),
                              QString::fromLatin1(regions[n % 5])});
    }
    s.subscriptions.append(v);
  }
  s.selectedTag = nodeTag(0, 0);
  s.automaticSelection = false;
  s.phase = DisplayPhase::connected;
  s.connectedSince = timeFromEpochMs(1'767'225'600'000 - 60'000);
  s.prefs.language = AppLanguage::english;
  return s;
}

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The shell with the home page over the sample engine, 1040 × 840.
struct HomeScene {
  HomeScene() {
    scene.ui.system().setReducedMotion(true);  // the group opens in one frame
    scene.engine.publishState(homeState());
    shell = std::make_unique<ShellState>(scene.ui.session(), scene.controller, &window, QList<UiLocale>{});
    shell->install(scene.ui.engine());
    scene.load("import Vantor.Ui\nVantorApp {}");
    frame();
  }
  // Lets bindings and layouts run and renders the next frame.
  void frame() {
    scene.ui.settle();
    scene.ui.window().grabWindow();
  }
  int serverRows() {
    QQuickItem* list = scene.ui.find(QStringLiteral("group-SUB-0-list"));
    if (list == nullptr) return 0;
    int n = 0;
    for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems()) {
      if (item->objectName().startsWith(QStringLiteral("server-"))) ++n;
    }
    return n;
  }

  test::ControllerScene scene{{1040, 840}};
  test::FakeWindowPlugin window;
  std::unique_ptr<ShellState> shell;
};

void BM_ExpandFiveHundredServerGroup(benchmark::State& state) {
  HomeScene home;
  // The rows an opened group ends with (those in view and the few kept beyond them),
  // counted once the opening has had all the turns it wants. This first opening, which
  // also compiles the rows' files, is left out of the figures.
  home.scene.controller.toggleGroup(QStringLiteral("SUB-0"));
  home.frame();
  test::spinUntil([] { return false; }, 300);
  home.frame();
  const int rowsBuilt = home.serverRows();
  home.scene.controller.toggleGroup(QStringLiteral("SUB-0"));
  home.frame();
  double frameMs = 0;
  long long added = 0;
  qint64 busyNs = 0;
  qint64 worstBusyNs = 0;
  for (auto _ : state) {
    auto loop = std::make_unique<bench::LoopGapMeter>();
    const long long before = bench::liveHeapBytes();
    QElapsedTimer timer;
    timer.start();
    home.scene.controller.toggleGroup(QStringLiteral("SUB-0"));
    home.frame();
    frameMs += timer.nsecsElapsed() / 1e6;
    state.PauseTiming();
    // The rows out of the first frame follow it a batch a turn; then a few turns more,
    // so that the meter ticks after the last of them.
    if (!test::spinUntil([&home, rowsBuilt] { return home.serverRows() >= rowsBuilt; }, 20000)) {
      state.SkipWithError("the rows are missing");
      return;
    }
    home.frame();
    added += bench::liveHeapBytes() - before;
    test::spinUntil([] { return false; }, 5);
    loop->stop();
    busyNs += loop->longestBusyNs();
    worstBusyNs = std::max(worstBusyNs, loop->longestBusyNs());
    loop.reset();
    home.scene.controller.toggleGroup(QStringLiteral("SUB-0"));
    home.frame();
    state.ResumeTiming();
  }
  state.counters["frame_ms"] = frameMs / state.iterations();
  state.counters["heap_added_KiB"] = added / 1024.0 / state.iterations();
  state.counters["loop_busy_ms"] = busyNs / 1e6 / state.iterations();
  state.counters["loop_busy_max_ms"] = worstBusyNs / 1e6;
  state.counters["server_rows_built"] = rowsBuilt;
}
BENCHMARK(BM_ExpandFiveHundredServerGroup)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_LatencyOfAWholeGroup(benchmark::State& state) {
  HomeScene home;
  home.scene.controller.toggleGroup(QStringLiteral("SUB-0"));
  home.frame();
  double frameMs = 0;
  int round = 0;
  for (auto _ : state) {
    LatencyView view;
    for (int n = 0; n < kNodes; ++n) view.results.insert(nodeTag(0, n), 40 + (n + round) % 600);
    ++round;
    QElapsedTimer timer;
    timer.start();
    home.scene.engine.publishLatency(view);
    home.frame();
    frameMs += timer.nsecsElapsed() / 1e6;
  }
  state.counters["frame_ms"] = frameMs / state.iterations();
  state.counters["server_rows_built"] = home.serverRows();
}
BENCHMARK(BM_LatencyOfAWholeGroup)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_TrafficCardOneSnapshotASecond(benchmark::State& state) {
  HomeScene home;
  auto* chart = qobject_cast<TrafficChartItem*>(home.scene.ui.find(QStringLiteral("traffic-chart")));
  if (chart == nullptr) {
    state.SkipWithError("no traffic chart");
    return;
  }
  QImage canvas(int(chart->width()), int(chart->height()), QImage::Format_ARGB32_Premultiplied);
  TrafficSeries series;
  series.since = homeState().connectedSince;
  double paintCpu = 0;
  double frameCpu = 0;
  int second = 0;
  for (auto _ : state) {
    series = series.append(TrafficSample{(second * 7919) % 400'000, (second * 104729) % 3'000'000});
    ++second;
    const double start = cpuMs();
    home.scene.engine.publishTraffic(series);
    home.frame();
    frameCpu += cpuMs() - start;
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const double paintStart = cpuMs();
    chart->paint(&painter);
    paintCpu += cpuMs() - paintStart;
  }
  // One snapshot a second: the cost of one is the cost per second.
  state.counters["chart_paint_cpu_ms_per_s"] = paintCpu / state.iterations();
  state.counters["frame_cpu_ms_per_s"] = frameCpu / state.iterations();
}
BENCHMARK(BM_TrafficCardOneSnapshotASecond)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

}  // namespace
