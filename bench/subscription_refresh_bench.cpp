// Refreshing 20 subscriptions of 500 nodes each at once, end to end: the
// loopback HTTPS panel, the stand-in kernel, merging, tagging and the
// encrypted state write. Reports the total time and the longest stretch the
// event loop was kept from a 1 ms timer (it must stay under 16 ms on a quiet
// machine), in wall time and in the loop thread's CPU time, and the most CPU
// time one event delivery took; beside them the longest wait of a thread that
// does nothing, the machine's own share. The panel of that case runs in a forked
// child, as a provider's server runs elsewhere: its TLS handshakes would
// otherwise share the loop that is measured.
// A second case refreshes one healthy subscription while four panels hold
// their answers back: the healthy one must not wait for them. A third loads
// 10,000 nodes (20 subscriptions of 500, and one of 10,000) from the state
// file and reports the heap the repository then holds per node (and held
// after the refreshes that fetched them), against the subscription text a
// node came from and the outbound text it keeps.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/async/worker_pool.h"
#include "bench_run.h"
#include "forked_server.h"
#include "heap_counter.h"
#include "loop_gap_meter.h"
#include "metered_application.h"
#include "share_link_panel.h"
#include "support/event_loop.h"
#include "support/run_task.h"
#include "support/subscription/repository_rig.h"

namespace {

using namespace vantor;
using namespace vantor::test;

constexpr int kSubscriptions = 20;
constexpr int kNodes = 500;

// The forked panel's port; its certificate comes from the shared test
// authority, which the rig's client trusts.
quint16 g_panelPort = 0;
std::optional<TestCertificate> g_panelCertificate;

// Every subscription names its nodes alike, as providers on one panel do:
// merging them numbers every tag after the first subscription's.
QStringList nodeNames(int count = kNodes) {
  static const char* const kRegions[] = {"香港", "日本", "新加坡", "美国", "台湾"};
  QStringList names;
  for (int i = 0; i < count; ++i) {
    names << QStringLiteral("%1 %2").arg(QString::fromUtf8(kRegions[i % 5])).arg(i + 1, 3, 10, QChar(u'0'));
  }
  return names;
}

// The time the calling thread has spent ready to run but waiting for a core.
qint64 loopWaitNs() {
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (!file) return 0;
  long long run = 0;
  long long wait = 0;
  const int read = std::fscanf(file, "%lld %lld", &run, &wait);
  std::fclose(file);
  return read == 2 ? wait : 0;
}

// The child: serves the share-link list at every path.
[[noreturn]] void servePanel(int argc, char** argv, int pipeFd) {
  vantor::bench::serveShareLinkPanel(argc, argv, pipeFd, RepositoryRig::shareLinks(nodeNames()).toUtf8(),
                                     *g_panelCertificate);
}

void BM_RefreshAll(benchmark::State& state) {
  if (g_panelPort == 0) {
    state.SkipWithError("the forked panel did not start");
    return;
  }
  QTemporaryDir dir;
  RepositoryRig rig(dir.path());
  DefaultSubscriptionRepository& repo = rig.repository();
  runTask(repo.load());
  QStringList ids;
  for (int i = 0; i < kSubscriptions; ++i) {
    ids << repo.add({}, QStringLiteral("https://%1:%2/s%3?token=T0ken")
                            .arg(QString::fromLatin1(RepositoryRig::kPanelHost))
                            .arg(g_panelPort)
                            .arg(i))
               .value;
  }

  qint64 worstGapNs = 0;
  vantor::bench::LoopGapMeter::Split worstSplit;
  qint64 worstBusyNs = 0;
  qint64 worstDeliveryNs = 0;
  qint64 worstIdleNs = 0;
  auto* app = vantor::bench::MeteredApplication::instance();
  // Set, it names the deliveries of the longest busy stretch on stderr, with
  // its place on CLOCK_MONOTONIC for a profiler's samples.
  const bool tracing = qEnvironmentVariableIsSet("VANTOR_BENCH_TRACE");
  vantor::bench::LoopGapMeter::Window worstBusyWindow;
  std::vector<vantor::bench::MeteredApplication::Delivery> worstBusyDeliveries;
  std::vector<vantor::bench::MeteredApplication::Delivery> longDeliveries;
  int runNumber = 0;
  for (auto _ : state) {
    // The reference thread is made before the loop's clocks start: making
    // it is the benchmark's own work, not the refresh's.
    vantor::bench::IdleTicker idle;
    vantor::bench::LoopGapMeter gaps;
    app->resetLongestDelivery();
    app->setTracing(tracing);

    const qint64 waitedBefore = tracing ? loopWaitNs() : 0;
    std::vector<TaskWatch<bool>> runs;
    timespec startCpu{};
    timespec startMono{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &startCpu);
    ::clock_gettime(CLOCK_MONOTONIC, &startMono);
    for (const QString& id : ids) runs.push_back(watch(repo.refresh(id)));
    if (tracing) {
      timespec endCpu{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &endCpu);
      std::fprintf(stderr, "starting the refreshes took %.3f ms cpu, from monotonic %ld.%09ld s\n",
                   static_cast<double>((endCpu.tv_sec - startCpu.tv_sec) * 1'000'000'000 + endCpu.tv_nsec - startCpu.tv_nsec) / 1e6,
                   static_cast<long>(startMono.tv_sec), startMono.tv_nsec);
    }
    const bool finished = spinUntil(
        [&runs] { return std::all_of(runs.begin(), runs.end(), [](const TaskWatch<bool>& r) { return r.isDone(); }); },
        120000);
    if (!finished) {
      state.SkipWithError("refresh did not finish");
      return;
    }
    gaps.stop();
    idle.stop();
    if (tracing) {
      std::fprintf(stderr,
                   "run %d: blocked %.3f ms, busy %.3f ms cpu, longest delivery %.3f ms cpu, idle thread %.3f ms, "
                   "loop waited for a core %.3f ms in all\n",
                   ++runNumber, gaps.longestNs() / 1e6, gaps.longestBusyNs() / 1e6, app->longestDeliveryNs() / 1e6,
                   idle.longestNs() / 1e6, (loopWaitNs() - waitedBefore) / 1e6);
    }
    worstIdleNs = std::max(worstIdleNs, idle.longestNs());
    if (gaps.longestNs() > worstGapNs) {
      worstGapNs = gaps.longestNs();
      worstSplit = gaps.longestSplit();
    }
    if (gaps.longestBusyNs() > worstBusyNs) {
      worstBusyNs = gaps.longestBusyNs();
      worstBusyWindow = gaps.longestBusyWindow();
      worstBusyDeliveries.clear();
      for (const auto& delivery : app->trace()) {
        if (delivery.endNs > worstBusyWindow.startNs && delivery.startNs < worstBusyWindow.endNs) {
          worstBusyDeliveries.push_back(delivery);
        }
      }
    }
    for (const auto& delivery : app->trace()) {
      if (delivery.cpuNs > 1'000'000) longDeliveries.push_back(delivery);
    }
    app->setTracing(false);
    worstDeliveryNs = std::max(worstDeliveryNs, app->longestDeliveryNs());
    for (const TaskWatch<bool>& r : runs) {
      if (r.failed() || !r.value()) state.SkipWithError("a refresh failed");
    }
    if (repo.snapshot().merged.nodes.size() != kSubscriptions * kNodes) state.SkipWithError("unexpected node count");
  }
  if (tracing) {
    std::fprintf(stderr, "longest busy stretch %.3f ms cpu, monotonic %.6f .. %.6f s\n", worstBusyNs / 1e6,
                 worstBusyWindow.startNs / 1e9, worstBusyWindow.endNs / 1e9);
    for (const auto& delivery : worstBusyDeliveries) {
      std::fprintf(stderr, "  +%7.3f ms  %6.3f ms cpu  %s event %d\n",
                   (delivery.startNs - worstBusyWindow.startNs) / 1e6, delivery.cpuNs / 1e6, delivery.receiverClass,
                   delivery.eventType);
    }
    std::fprintf(stderr, "deliveries over 1 ms cpu: %zu in %lld runs\n", longDeliveries.size(),
                 static_cast<long long>(state.iterations()));
    for (const auto& delivery : longDeliveries) {
      std::fprintf(stderr, "long delivery %.3f ms cpu, monotonic %.6f .. %.6f s, %s event %d\n", delivery.cpuNs / 1e6,
                   delivery.startNs / 1e9, delivery.endNs / 1e9, delivery.receiverClass, delivery.eventType);
    }
  }
  state.counters["merged_nodes"] = static_cast<double>(repo.snapshot().merged.nodes.size());
  state.counters["merged_outbounds_MB"] =
      static_cast<double>(repo.snapshot().merged.outboundsJson.value_or(OutboundsText()).size()) / 1e6;
  state.counters["loop_blocked_max_ms"] = static_cast<double>(worstGapNs) / 1e6;
  // That stretch as the scheduler saw the loop thread: running, ready but
  // waiting for a core, asleep.
  state.counters["blocked_run_ms"] = static_cast<double>(worstSplit.runNs) / 1e6;
  state.counters["blocked_wait_ms"] = static_cast<double>(worstSplit.waitNs) / 1e6;
  state.counters["blocked_sleep_ms"] = static_cast<double>(worstSplit.sleepNs) / 1e6;
  // The reference: the longest a thread that only waits went without waking
  // in the same runs, which no work of the loop's can shorten.
  state.counters["idle_thread_max_ms"] = static_cast<double>(worstIdleNs) / 1e6;
  // The longest stretch counted in the loop thread's own CPU time.
  state.counters["loop_busy_max_ms"] = static_cast<double>(worstBusyNs) / 1e6;
  // The most of that CPU time one event took, with all it ran at once.
  state.counters["loop_delivery_max_ms"] = static_cast<double>(worstDeliveryNs) / 1e6;
}
BENCHMARK(BM_RefreshAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HealthyBesideStalledPanels(benchmark::State& state) {
  constexpr int kStalled = 4;
  QTemporaryDir dir;
  RepositoryRig rig(dir.path());
  DefaultSubscriptionRepository& repo = rig.repository();
  runTask(repo.load());
  QStringList stalledIds;
  for (int i = 0; i < kStalled; ++i) {
    const QString path = QStringLiteral("stalled%1").arg(i);
    rig.serve(path, RepositoryRig::shareLinks({QStringLiteral("SG %1").arg(i)}));
    stalledIds << repo.add({}, rig.link(path)).value;
  }
  rig.serve(QStringLiteral("healthy"), RepositoryRig::shareLinks(nodeNames()));
  const QString healthyId = repo.add({}, rig.link(QStringLiteral("healthy"))).value;

  qint64 worstGapNs = 0;
  double healthyMs = 0;
  for (auto _ : state) {
    std::vector<TaskWatch<bool>> stalled;
    for (int i = 0; i < kStalled; ++i) {
      rig.holdNext(QStringLiteral("stalled%1").arg(i));
      stalled.push_back(watch(repo.refresh(stalledIds[i])));
    }
    QElapsedTimer took;
    took.start();
    vantor::bench::LoopGapMeter gaps;
    TaskWatch<bool> healthy = watch(repo.refresh(healthyId));
    if (!spinUntil([&healthy] { return healthy.isDone(); }, 60000)) {
      state.SkipWithError("the healthy refresh waited for the stalled panels");
      return;
    }
    healthyMs = std::max(healthyMs, static_cast<double>(took.nsecsElapsed()) / 1e6);
    gaps.stop();
    worstGapNs = std::max(worstGapNs, gaps.longestNs());
    if (healthy.failed() || !healthy.value()) state.SkipWithError("the healthy refresh failed");
    if (std::any_of(stalled.begin(), stalled.end(), [](const TaskWatch<bool>& r) { return r.isDone(); })) {
      state.SkipWithError("a stalled panel answered");
    }
    rig.releaseHeld(QStringLiteral("stalled0"));
    if (!spinUntil([&] {
          return std::all_of(stalled.begin(), stalled.end(), [](const TaskWatch<bool>& r) { return r.isDone(); });
        }, 60000)) {
      state.SkipWithError("the stalled panels did not end");
      return;
    }
  }
  state.counters["healthy_refresh_max_ms"] = healthyMs;
  state.counters["loop_blocked_max_ms"] = static_cast<double>(worstGapNs) / 1e6;
}
BENCHMARK(BM_HealthyBesideStalledPanels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Arguments: subscriptions, nodes in each.
// Posted work done, every worker idle, and the pool's idle trim run since:
// what a worker frees has been freed, and the block each worker keeps for the
// trim (96 KiB, taken at its first job after a trim) is given back, so a
// reading holds what the repository holds and nothing of the pool's.
void settleHeap() {
  drainPostedWork();
  vantor::workerPool()->waitForDone();
  drainPostedWork();
  const quint64 trims = workerPoolTrims().count;
  startOnWorker([] {});  // a trim follows even when no job ran since the last one
  if (!spinUntil([trims] { return workerPoolTrims().count > trims; }, 60000)) {
    std::fprintf(stderr, "the worker pool's idle trim did not come\n");
  }
  drainPostedWork();
}

void BM_RepositoryMemoryPerNode(benchmark::State& state) {
  const int subscriptions = static_cast<int>(state.range(0));
  const int perSubscription = static_cast<int>(state.range(1));
  QTemporaryDir dir;
  RepositoryRig rig(dir.path());
  runTask(rig.repository().load());
  const QString list = RepositoryRig::shareLinks(nodeNames(perSubscription));
  std::vector<TaskWatch<bool>> runs;
  for (int i = 0; i < subscriptions; ++i) {
    const QString path = QStringLiteral("s%1").arg(i);
    rig.serve(path, list);
    runs.push_back(watch(rig.repository().refresh(rig.repository().add({}, rig.link(path)).value)));
  }
  if (!spinUntil([&runs] { return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.isDone(); }); },
                 120000)) {
    state.SkipWithError("refresh did not finish");
    return;
  }
  // What the refreshed repository held: the heap its closing gives back. Old
  // states are freed on workers, so the pool is waited on before each reading.
  settleHeap();
  const long long refreshed = vantor::bench::liveHeapBytes();
  rig.reopen();
  settleHeap();
  const long long heldAfterRefresh = refreshed - vantor::bench::liveHeapBytes();

  long long held = 0;
  qsizetype nodes = 0;
  for (auto _ : state) {
    rig.reopen();
    settleHeap();
    const long long before = vantor::bench::liveHeapBytes();
    runTask(rig.repository().load(), 120000);
    settleHeap();
    held = vantor::bench::liveHeapBytes() - before;
    nodes = rig.repository().snapshot().merged.nodes.size();
  }
  if (nodes != subscriptions * perSubscription) {
    state.SkipWithError("unexpected node count");
    return;
  }
  const double perNode = static_cast<double>(held) / static_cast<double>(nodes);
  const double rawPerNode = static_cast<double>(list.toUtf8().size()) / perSubscription;
  const OutboundsText outbounds = rig.repository().snapshot().merged.outboundsJson.value_or(OutboundsText());
  state.counters["bytes_per_node"] = perNode;
  state.counters["after_refresh_bytes_per_node"] = static_cast<double>(heldAfterRefresh) / static_cast<double>(nodes);
  state.counters["raw_text_bytes_per_node"] = rawPerNode;
  // The least a node can take: its outbound and its share link, both kept.
  state.counters["outbound_bytes_per_node"] = static_cast<double>(outbounds.size()) / static_cast<double>(nodes);
  state.counters["ratio"] = perNode / rawPerNode;
}
BENCHMARK(BM_RepositoryMemoryPerNode)
    ->Args({kSubscriptions, kNodes})
    ->Args({1, kSubscriptions * kNodes})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Made before the fork, so that parent and child share the authority.
  g_panelCertificate = sharedTestAuthority().issue({QString::fromLatin1(RepositoryRig::kPanelHost)});
  vantor::bench::ForkedServer panel = vantor::bench::forkServer(argc, argv, servePanel);
  g_panelPort = panel.port;
  int status = 1;
  {
    vantor::bench::MeteredApplication app(argc, argv);
    status = vantor::bench::runBenchmarks(argc, argv);
  }
  if (!panel.started()) std::fprintf(stderr, "the forked panel did not start\n");
  panel.stop();
  return status;
}
