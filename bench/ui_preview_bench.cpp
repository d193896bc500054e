// The interface in a real window: the preview over the connected sample scenario
// under Xvfb. Reports the time from process start to the window's first frame and the
// resident memory (RSS and PSS) after 5 s idle with the window shown.
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

struct PreviewFigures {
  double firstFrameMs = -1;
  double rssKb = -1;
  double pssKb = -1;
};

PreviewFigures runPreview(int idleMs) {
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QStringLiteral("xvfb-run"),
                {"-a", "-s", "-screen 0 1600x1200x24", QStringLiteral(VANTOR_PREVIEW_PATH), "--scenario",
                 QStringLiteral(VANTOR_SCENARIO_DIR "/connected.json"), "--report", "--idle-ms",
                 QString::number(idleMs)});
  PreviewFigures out;
  if (!process.waitForFinished(idleMs + 60'000)) {
    process.kill();
    process.waitForFinished();
    return out;
  }
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 2) continue;
    const double value = parts[1].toDouble();
    if (parts[0] == "first-frame-ms") out.firstFrameMs = value;
    if (parts[0] == "rss-kb") out.rssKb = value;
    if (parts[0] == "pss-kb") out.pssKb = value;
  }
  return out;
}

void BM_PreviewFirstFrameAndIdleMemory(benchmark::State& state) {
  if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
    state.SkipWithError("xvfb-run is missing (scripts/setup installs it)");
    return;
  }
  PreviewFigures figures;
  for (auto _ : state) {
    figures = runPreview(5000);
    if (figures.firstFrameMs < 0 || figures.pssKb < 0) {
      state.SkipWithError("the preview did not report");
      return;
    }
  }
  state.counters["first_frame_ms"] = figures.firstFrameMs;
  state.counters["rss_MiB"] = figures.rssKb / 1024;
  state.counters["pss_MiB"] = figures.pssKb / 1024;
}
BENCHMARK(BM_PreviewFirstFrameAndIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
