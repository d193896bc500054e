// Importing a 10,000-node subscription and removing it again, ten times over,
// through the repository: the loopback HTTPS panel (in a forked child, so its
// buffers are not the client's), the stand-in kernel, merging and the
// encrypted state write. Reports the client's resident memory after the first
// and after the tenth cycle, each read once the workers have gone idle and
// handed back what they freed; the goal is the tenth at most 1.15 times the
// first. Beside them: the longest hand-back and how long the loop was kept
// waiting meanwhile. Runs on the C library's own allocator: no heap counting
// here, as a counting allocator's bookkeeping would change what stays resident.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <optional>

#include "base/async/worker_pool.h"
#include "bench_run.h"
#include "forked_server.h"
#include "loop_gap_meter.h"
#include "share_link_panel.h"
#include "support/event_loop.h"
#include "support/run_task.h"
#include "support/subscription/repository_rig.h"

namespace {

using namespace vantor;
using namespace vantor::test;

constexpr int kNodes = 10000;
constexpr int kCycles = 10;

quint16 g_cyclePanelPort = 0;
std::optional<TestCertificate> g_cyclePanelCertificate;

// The child: serves one 10,000-node share-link list at every path.
[[noreturn]] void serveCyclePanel(int argc, char** argv, int pipeFd) {
  static const char* const kRegions[] = {"香港", "日本", "新加坡", "美国", "台湾"};
  QStringList names;
  for (int i = 0; i < kNodes; ++i) {
    names << QStringLiteral("%1 %2").arg(QString::fromUtf8(kRegions[i % 5])).arg(i + 1, 5, 10, QChar(u'0'));
  }
  vantor::bench::serveShareLinkPanel(argc, argv, pipeFd, RepositoryRig::shareLinks(names).toUtf8(),
                                     *g_cyclePanelCertificate);
}

// Resident memory, all of it or only the pages backed by no file (the heaps, stacks and
// other memory the process wrote): the code and data pages of the libraries come and go
// with what ran lately and with the system's reclaim, which moves the whole by a few MiB.
struct Resident {
  double allMiB = 0;
  double anonymousMiB = 0;
};

Resident resident() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return {};
  long long size = 0;
  long long pages = 0;
  long long shared = 0;
  const int read = std::fscanf(file, "%lld %lld %lld", &size, &pages, &shared);
  std::fclose(file);
  if (read != 3) return {};
  const double pageMiB = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  return {static_cast<double>(pages) * pageMiB, static_cast<double>(pages - shared) * pageMiB};
}

double residentMiB() { return resident().allMiB; }

// Waits, as an idle client does, until the workers are done and the pool has
// handed back what they freed. False when no trim came.
bool waitForIdleTrim() {
  drainPostedWork();
  workerPool()->waitForDone();
  const quint64 before = workerPoolTrims().count;
  if (!spinUntil([before] { return workerPoolTrims().count > before; }, 30000)) return false;
  workerPool()->waitForDone();
  return true;
}

void BM_ImportRemoveCycle(benchmark::State& state) {
  if (g_cyclePanelPort == 0) {
    state.SkipWithError("the forked panel did not start");
    return;
  }
  QTemporaryDir dir;
  RepositoryRig rig(dir.path());
  DefaultSubscriptionRepository& repo = rig.repository();
  runTask(repo.load());

  double first = 0;
  double tenth = 0;
  double firstAnonymous = 0;
  double tenthAnonymous = 0;
  double importedMax = 0;
  qint64 trimMaxNs = 0;
  qint64 trimLoopBlockedNs = 0;
  qint64 importBusyFirstNs = -1;
  qint64 importBusyLaterNs = 0;
  for (auto _ : state) {
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
      const QString id = repo.add({}, QStringLiteral("https://%1:%2/c%3?token=T0ken")
                                          .arg(QString::fromLatin1(RepositoryRig::kPanelHost))
                                          .arg(g_cyclePanelPort)
                                          .arg(cycle))
                             .value;
      auto importing = std::make_unique<vantor::bench::LoopGapMeter>();
      TaskWatch<bool> refreshed = watch(repo.refresh(id));
      if (!spinUntil([&refreshed] { return refreshed.isDone(); }, 180000) || refreshed.failed() ||
          !refreshed.value()) {
        state.SkipWithError("the import failed");
        return;
      }
      importing->stop();
      if (importBusyFirstNs < 0) {
        importBusyFirstNs = importing->longestBusyNs();
      } else {
        importBusyLaterNs = std::max(importBusyLaterNs, importing->longestBusyNs());
      }
      importing.reset();
      if (repo.snapshot().merged.nodes.size() != kNodes) {
        state.SkipWithError("unexpected node count");
        return;
      }
      importedMax = std::max(importedMax, residentMiB());
      TaskWatch<void> removed = watch(repo.remove(id));
      if (!spinUntil([&removed] { return removed.isDone(); }, 60000) || removed.failed() ||
          !repo.snapshot().merged.nodes.isEmpty()) {
        state.SkipWithError("the removal failed");
        return;
      }
      // The stand-in platform keeps every text the kernel was given: the
      // rig's record, not the client's memory.
      rig.platform().kernelInputs.clear();
      rig.platform().kernelCalls.clear();
      vantor::bench::LoopGapMeter gaps;
      if (!waitForIdleTrim()) {
        state.SkipWithError("the idle workers handed nothing back");
        return;
      }
      gaps.stop();
      trimLoopBlockedNs = std::max(trimLoopBlockedNs, gaps.longestNs());
      trimMaxNs = std::max(trimMaxNs, workerPoolTrims().lastNs);
      const Resident now = resident();
      if (cycle == 1) {
        first = now.allMiB;
        firstAnonymous = now.anonymousMiB;
      }
      if (cycle == kCycles) {
        tenth = now.allMiB;
        tenthAnonymous = now.anonymousMiB;
      }
    }
  }
  state.counters["rss_after_first_mib"] = first;
  state.counters["rss_after_tenth_mib"] = tenth;
  state.counters["tenth_over_first"] = first > 0 ? tenth / first : 0;
  state.counters["anonymous_after_first_mib"] = firstAnonymous;
  state.counters["anonymous_after_tenth_mib"] = tenthAnonymous;
  // The most resident with a subscription imported, before its removal.
  state.counters["rss_imported_max_mib"] = importedMax;
  // The longest hand-back, on a worker.
  state.counters["trim_max_ms"] = static_cast<double>(trimMaxNs) / 1e6;
  // The longest the loop went without a turn while it waited for the workers
  // to finish and hand back, the hand-back included.
  state.counters["trim_loop_blocked_max_ms"] = static_cast<double>(trimLoopBlockedNs) / 1e6;
  // The loop's longest stretch of its own work while a list of 10,000 was imported
  // into a client with no node selected: the first import, and the worst later one.
  state.counters["import_loop_busy_first_ms"] = static_cast<double>(importBusyFirstNs) / 1e6;
  state.counters["import_loop_busy_later_ms"] = static_cast<double>(importBusyLaterNs) / 1e6;
}
BENCHMARK(BM_ImportRemoveCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Made before the fork, so that parent and child share the authority.
  g_cyclePanelCertificate = sharedTestAuthority().issue({QString::fromLatin1(RepositoryRig::kPanelHost)});
  vantor::bench::ForkedServer panel = vantor::bench::forkServer(argc, argv, serveCyclePanel);
  g_cyclePanelPort = panel.port;
  int status = 1;
  {
    QCoreApplication app(argc, argv);
    status = vantor::bench::runBenchmarks(argc, argv);
  }
  if (!panel.started()) std::fprintf(stderr, "the forked panel did not start\n");
  panel.stop();
  return status;
}
