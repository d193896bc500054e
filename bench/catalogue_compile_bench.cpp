// A clean compile of the generated catalogue sources, as the build runs it, two units
// at a time (a two-core machine), beside one of the heavier hand-written units for scale.
// Reads the build's compile_commands.json; the compiler is run without its cache. In a
// unity build a unit is a batch source that includes the wanted files. A set that finds
// no unit, or a compile that fails, fails the benchmark.
#include <benchmark/benchmark.h>

#include "bench_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace {

struct Unit {
  QString file;
  QString directory;
  QString command;
};

// The files a unit compiles: itself, or for a unity batch the sources it includes.
QStringList sourcesOf(const QString& path) {
  if (!path.contains(QStringLiteral("/Unity/"))) return {path};
  QFile batch(path);
  if (!batch.open(QIODevice::ReadOnly)) return {path};
  QStringList out;
  for (const QByteArray& line : batch.readAll().split('\n')) {
    const qsizetype open = line.indexOf('"');
    const qsizetype close = line.lastIndexOf('"');
    if (line.startsWith("#include") && open >= 0 && close > open) {
      out.append(QString::fromUtf8(line.mid(open + 1, close - open - 1)));
    }
  }
  return out;
}

QList<Unit> units(const std::function<bool(const QString&)>& wanted) {
  QFile file(QStringLiteral(VANTOR_COMPILE_COMMANDS));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const nlohmann::json all = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  QList<Unit> out;
  if (!all.is_array()) return out;
  for (const auto& entry : all) {
    const QString path = QString::fromStdString(entry.value("file", ""));
    const QStringList sources = sourcesOf(path);
    if (std::none_of(sources.begin(), sources.end(), wanted)) continue;
    QString command = QString::fromStdString(entry.value("command", ""));
    const qsizetype cache = command.indexOf(QStringLiteral("ccache "));
    if (cache >= 0) command = command.mid(cache + 7);
    out.append({path, QString::fromStdString(entry.value("directory", "")), command});
  }
  return out;
}

// Seconds for each unit when run `lanes` at a time; the wall time of the whole set in total,
// or -1 when a unit did not compile.
double compile(const QList<Unit>& list, int lanes, double* slowest) {
  QTemporaryDir out;
  QElapsedTimer wall;
  wall.start();
  *slowest = 0;
  for (qsizetype next = 0; next < list.size(); next += lanes) {
    QList<QProcess*> running;
    QList<QElapsedTimer> timers;
    for (qsizetype i = next; i < std::min<qsizetype>(next + lanes, list.size()); ++i) {
      QString command = list[i].command;
      const qsizetype o = command.indexOf(QStringLiteral(" -o "));
      const qsizetype end = command.indexOf(u' ', o + 4);
      command.replace(o, end - o, QStringLiteral(" -o ") + out.filePath(QString::number(i) + QStringLiteral(".o")));
      auto* p = new QProcess;
      p->setWorkingDirectory(list[i].directory);
      timers.append(QElapsedTimer());
      timers.back().start();
      p->start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
      running.append(p);
    }
    bool failed = false;
    for (qsizetype i = 0; i < running.size(); ++i) {
      const bool finished = running[i]->waitForFinished(600000);
      failed = failed || !finished || running[i]->exitStatus() != QProcess::NormalExit || running[i]->exitCode() != 0;
      *slowest = std::max(*slowest, timers[i].elapsed() / 1000.0);
      delete running[i];
    }
    if (failed) return -1;
  }
  return wall.elapsed() / 1000.0;
}

void BM_CatalogueCleanCompile(benchmark::State& state) {
  const QList<Unit> catalogue =
      units([](const QString& path) { return path.contains(QStringLiteral("/l10n/generated/")); });
  const QList<Unit> reference = units(
      [](const QString& path) { return path.endsWith(QStringLiteral("core/subscription/default_subscription_repository.cpp")); });
  if (catalogue.isEmpty() || reference.isEmpty()) {
    state.SkipWithError("no catalogue or reference unit in " VANTOR_COMPILE_COMMANDS);
    return;
  }
  double slowest = 0, referenceSeconds = 0, total = 0;
  for (auto _ : state) {
    total = compile(catalogue, 2, &slowest);
    if (total < 0 || compile(reference, 1, &referenceSeconds) < 0) {
      state.SkipWithError("a unit did not compile");
      return;
    }
  }
  state.counters["units"] = static_cast<double>(catalogue.size());
  state.counters["two_core_seconds"] = total;
  state.counters["slowest_catalogue_unit_s"] = slowest;
  state.counters["repository_unit_s"] = referenceSeconds;
}
BENCHMARK(BM_CatalogueCleanCompile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

VANTOR_BENCHMARK_MAIN()
