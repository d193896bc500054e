// The settings screen and the diagnostics sheet, offscreen with the software renderer
// at 1040 × 840: the time from the switch to the settings page to its first frame (and
// the longest the event loop was held meanwhile: its own CPU time between two turns); the
// time from the diagnostics sheet's opening tap (Shift+Enter on the version line) to
// the first frame that shows a 600 KB log; and the frame time while that log scrolls.
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <time.h>

#include "loop_gap_meter.h"
#include "support/event_loop.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/ui/controller_scene.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace {

using namespace vantor;

// About 600 KB of log lines under the log's section titles.
QString bigLog() {
  QString text = QStringLiteral("==== 应用日志 ====\n");
  int n = 0;
  while (text.toUtf8().size() < 600 * 1024) {
    for (int i = 0; i < 200; ++i, ++n) {
      text += QStringLiteral("2026-12-14 09:%1:%2 INFO engine latency round %3: 18 nodes, fastest sky-hk-02 64 ms\n")
                  .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                  .arg(n % 60, 2, 10, QLatin1Char('0'))
                  .arg(n);
    }
  }
  return text + QStringLiteral("==== 延迟 ====\n(空)\n");
}

qint64 threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct SettingsScene {
  SettingsScene() {
    scene.ui.system().setReducedMotion(true);
    scene.engine.screenText = bigLog();
    shell = std::make_unique<ShellState>(scene.ui.session(), scene.controller, &window, QList<UiLocale>{});
    shell->install(scene.ui.engine());
    scene.load("import Vantor.Ui\nVantorApp {}");
    frame();
  }
  void frame() {
    scene.ui.settle();
    scene.ui.window().grabWindow();
  }
  void closeSheets() {
    while (scene.ui.sheets().depth() > 0) {
      scene.ui.sheets().closeTop();
      frame();
    }
  }

  test::ControllerScene scene{{1040, 840}};
  test::FakeWindowPlugin window;
  std::unique_ptr<ShellState> shell;
};

void BM_SettingsPageFirstFrame(benchmark::State& state) {
  SettingsScene s;
  double frameMs = 0;
  qint64 busyNs = 0;
  qint64 worstBusyNs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    auto loop = std::make_unique<bench::LoopGapMeter>();
    timer.start();
    s.scene.controller.setPage(ui::VantorPage::settings);
    s.frame();
    frameMs += timer.nsecsElapsed() / 1e6;
    state.PauseTiming();
    // A few turns more, so that the meter ticks after the frame.
    test::spinUntil([] { return false; }, 5);
    loop->stop();
    busyNs += loop->longestBusyNs();
    worstBusyNs = std::max(worstBusyNs, loop->longestBusyNs());
    loop.reset();
    s.scene.controller.setPage(ui::VantorPage::home);
    s.frame();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = frameMs / state.iterations();
  state.counters["loop_busy_ms"] = busyNs / 1e6 / state.iterations();
  state.counters["loop_busy_max_ms"] = worstBusyNs / 1e6;
}
BENCHMARK(BM_SettingsPageFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_DiagnosticsSheetWith600KbLog(benchmark::State& state) {
  SettingsScene s;
  double openMs = 0;
  double longestLoopMs = 0;
  double sheetFrameMs = 0;
  double textFrameMs = 0;
  double scrollMs = 0;
  int scrollFrames = 0;
  for (auto _ : state) {
    s.shell->openTool(QStringLiteral("about"));
    s.frame();
    s.scene.ui.find(QStringLiteral("about-version"))->forceActiveFocus(Qt::TabFocusReason);
    QElapsedTimer timer;
    timer.start();
    bench::LoopGapMeter meter;
    const qint64 startCpu = threadCpuNs();
    s.scene.ui.key(Qt::Key_Return, Qt::ShiftModifier);
    s.frame();
    sheetFrameMs += (threadCpuNs() - startCpu) / 1e6;
    // The lines of a long log are cut on a worker: wait for them, then draw.
    const bool shown = test::spinUntil(
        [&] {
          QQuickItem* lines = s.scene.ui.find(QStringLiteral("diag-scroller"));
          return lines != nullptr && lines->isVisible() && lines->property("count").toInt() > 5000;
        },
        20000);
    const qint64 textCpu = threadCpuNs();
    s.frame();
    textFrameMs += (threadCpuNs() - textCpu) / 1e6;
    openMs += timer.nsecsElapsed() / 1e6;
    meter.stop();
    longestLoopMs = std::max(longestLoopMs, meter.longestBusyNs() / 1e6);
    if (!shown) {
      state.SkipWithError("the log is not shown");
      return;
    }
    QQuickItem* scroller = s.scene.ui.find(QStringLiteral("diag-scroller"));
    for (int step = 1; step <= 30; ++step) {
      timer.restart();
      // A list's content height is an estimate until its end is built: aim at the end each time.
      const double most = scroller->property("contentHeight").toDouble() - scroller->height();
      scroller->setProperty("contentY", most * step / 30);
      s.frame();
      scrollMs += timer.nsecsElapsed() / 1e6;
      ++scrollFrames;
    }
    state.PauseTiming();
    s.closeSheets();
    state.ResumeTiming();
  }
  state.counters["tap_to_text_frame_ms"] = openMs / state.iterations();
  state.counters["longest_loop_busy_ms"] = longestLoopMs;
  state.counters["sheet_frame_cpu_ms"] = sheetFrameMs / state.iterations();
  state.counters["text_frame_cpu_ms"] = textFrameMs / state.iterations();
  state.counters["scroll_frame_ms"] = scrollMs / scrollFrames;
}
BENCHMARK(BM_DiagnosticsSheetWith600KbLog)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
