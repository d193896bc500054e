// The host shell's figures: protect and unprotect of 65,536 bytes (both run
// on the platform thread) and a second start's hand-over, from its start to
// its exit 0, both in a private X server.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "host/os/linux/key_file_data_protection.h"
#include "support/xvfb_server.h"

namespace {

// Fills the buffer with a fixed pattern, the same on each run: 0, 31, 62 and so on, cut to a byte,
// so index 9 gives 279 - 256 = 23. As 31 is odd, all 256 values appear before the pattern repeats.
std::vector<std::uint8_t> shellBenchBytes() {
  std::vector<std::uint8_t> bytes(65536);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

void BM_Protect64KiB(benchmark::State& state) {
  QTemporaryDir dir;
  vantor::os::KeyFileDataProtection protection(dir.path().toStdString() + "/vantor");
  const auto plain = shellBenchBytes();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (protection.Protect(plain, &out) != 0) state.SkipWithError("protect failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_Protect64KiB)->Unit(benchmark::kMicrosecond);

void BM_Unprotect64KiB(benchmark::State& state) {
  QTemporaryDir dir;
  vantor::os::KeyFileDataProtection protection(dir.path().toStdString() + "/vantor");
  std::vector<std::uint8_t> blob;
  // Made once, before the loop, by the same object that will undo it, so only Unprotect is timed.
  protection.Protect(shellBenchBytes(), &blob);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (protection.Unprotect(blob, &out) != 0) state.SkipWithError("unprotect failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Unprotect64KiB)->Unit(benchmark::kMicrosecond);

// Keeps a first instance running in private folders and on a private display, then times further
// starts with the same environment. Each must hand its link to the first and exit with 0.
void BM_SecondInstanceHandOver(benchmark::State& state) {
  // The program opens a window and so needs a display, whatever the caller has.
  vantor::test::XvfbServer x;
  if (!x.running()) {
    state.SkipWithError("no private X server (Xvfb; scripts/setup installs it)");
    return;
  }
  QTemporaryDir dir;
  const QString runtime = dir.path() + "/run";
  ::mkdir(runtime.toLocal8Bit().constData(), 0700);
  // Both instances get this one environment: the private folders keep them away from a client the
  // user has running, and let the second find the first.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", dir.path());
  env.insert("XDG_RUNTIME_DIR", runtime);
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.insert("XDG_DATA_HOME", dir.path() + "/data");
  env.insert("DISPLAY", x.display());
  // Either variable, if inherited, could steer Qt away from the private X server.
  env.remove("QT_QPA_PLATFORM");
  env.remove("WAYLAND_DISPLAY");
  // VANTOR_SHELL_BENCH_PROGRAM: another build's program file, timed the same way.
  const QString other = qEnvironmentVariable("VANTOR_SHELL_BENCH_PROGRAM");
  const QString program = other.isEmpty() ? QStringLiteral(VANTOR_PROGRAM_PATH) : other;

  QProcess first;
  first.setProcessEnvironment(env);
  // The line waited for below is then found whichever stream it is printed on.
  first.setProcessChannelMode(QProcess::MergedChannels);
  first.start(program, {});
  QByteArray seen;
  // The output is gathered in seen because a read may end in the middle of the marker, which is 12
  // bytes in UTF-8.
  while (!seen.contains("等待事件")) {
    // The limit is on each silence, not on the whole start: output of any kind begins a new 10 s
    // wait.
    if (!first.waitForReadyRead(10000)) {
      state.SkipWithError("the first instance did not start");
      return;
    }
    seen += first.readAll();
  }
  // The first hand-over and the worst, beside the mean.
  double firstMs = -1;
  double worstMs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    // Started before the process is created, so the figure covers launch, hand-over and exit.
    timer.start();
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {"vantor://import?url=x"});
    if (!second.waitForFinished(10000) || second.exitCode() != 0) state.SkipWithError("the hand-over failed");
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // The -1 marks that nothing is recorded yet. Times of 50, 80 and 60 ms give a first of 50 and
    // a worst of 80.
    if (firstMs < 0) firstMs = ms;
    worstMs = std::max(worstMs, ms);
  }
  state.counters["first_ms"] = firstMs;
  state.counters["worst_ms"] = worstMs;
  first.terminate();
  // Gives the first instance time to end while its folders and X server still exist.
  first.waitForFinished(10000);
}
BENCHMARK(BM_SecondInstanceHandOver)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
