// Saving and loading the encrypted state file holding 20 subscriptions of 500
// nodes each (10,000 nodes, a few MB of outbound JSON), and how long the event
// loop goes without running while that happens: the longest gap between two
// ticks of a 1 ms timer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "loop_gap_meter.h"
#include "base/async/clock.h"
#include "core/storage/encrypted_file_state_store.h"

namespace {

using namespace vantor;

// Keeps the keys in memory for as long as the fixture lives, so a store made later can decrypt
// what an earlier one wrote.
class MemoryKeyStore final : public SecureKeyStore {
 public:
  QCoro::Task<std::optional<QByteArray>> read(QString name) override {
    // A missing name gives nullopt, which a caller can tell from a key that is stored but empty.
    if (!m_keys.contains(name)) co_return std::nullopt;
    co_return m_keys.value(name);
  }
  QCoro::Task<void> write(QString name, QByteArray bytes) override {
    m_keys.insert(name, bytes);
    co_return;
  }

 private:
  QMap<QString, QByteArray> m_keys;
};

class QuietLog final : public DiagnosticLog {
 public:
  void log(LogLevel, const QString&, const QString&) override {}
  QCoro::Task<void> flush() override { co_return; }
  QCoro::Task<void> rotateForNewConnection() override { co_return; }
  QCoro::Task<void> writeLatencyLog(QString) override { co_return; }
  QCoro::Task<QString> screenText() override { co_return QString(); }
  QCoro::Task<QString> exportLog(AppInfo) override { co_return QString(); }
};

// Builds the state from fixed patterns; only the subscription ids come from randomId.
PersistedState bigState() {
  PersistedState state;
  for (int s = 0; s < 20; ++s) {
    SubscriptionSource source;
    source.id = EncryptedFileStateStore::randomId();
    source.url = QStringLiteral("https://sub%1.example.com/api/v1/client/subscribe?token=%2")
                     .arg(s)
                     .arg(QString(32, QChar(u'a' + s)));
    QString outbounds = QStringLiteral("[");
    for (int n = 0; n < 500; ++n) {
      // Both the subscription and the node number go into the tag, so no two of the 10,000 nodes
      // share one.
      const QString tag = QStringLiteral("🇭🇰 香港 %1-%2 IPLC").arg(s).arg(n);
      source.nodes.append(NodeEntry{tag, tag, QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@node%1.example.net:443?security=reality#%2").arg(n).arg(n)});
      if (n > 0) outbounds += u',';
      // The first arg fills %1 with the tag and the second fills both places marked %2 with the
      // node number. This relies on the tag holding no percent marker of its own, which the second
      // arg would also replace.
      outbounds += QStringLiteral(
                       R"({"type":"vless","name":"%1","server":"node%2.example.net","server_port":443,)"
                       R"("uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision",)"
                       R"("tls":{"enabled":true,"server_name":"cdn%2.example.org","reality":{"enabled":true,)"
                       R"("public_key":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk","short_id":"0123abcd"}}})")
                       .arg(tag)
                       .arg(n);
    }
    source.outboundsJson = outbounds + u']';
    // The total is 1,099,511,627,776, too large for a 32-bit int, hence the 1LL.
    source.userInfo = SubscriptionUserInfo{.upload = 1, .download = 2, .total = 1LL << 40};
    state.subscriptions.append(source);
  }
  return state;
}

// Runs the loop until `task` finishes, noting the longest stretch without a
// tick of a 1 ms timer.
template <typename T>
double runMeasuringGaps(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  // The awaited value is dropped and a flag marks the end, so this also works for a task that
  // returns void. As parameters, the task and the references stay valid after the lambda object is
  // gone.
  [](QCoro::Task<T> t, bool& flag, QEventLoop& l) -> QCoro::Task<void> {
    co_await std::move(t);
    flag = true;
    l.quit();
  }(std::move(task), done, loop);
  vantor::bench::LoopGapMeter gaps;
  // A task that is already done has called quit too early to stop this loop, so exec must not be
  // entered.
  if (!done) loop.exec();
  return static_cast<double>(gaps.longestNsUntilNow()) / 1e6;
}

struct Fixture {
  QTemporaryDir dir;
  QtClock clock;
  MemoryKeyStore keys;
  QuietLog log;
  PersistedState state = bigState();

  // Each call gives a new store over the same directory, keys, log and clock, so one store can
  // load the file another saved. The rule check passed in accepts every rule.
  std::unique_ptr<EncryptedFileStateStore> store() {
    return std::make_unique<EncryptedFileStateStore>(dir.path(), keys, log, clock, &EncryptedFileStateStore::randomId,
                                                      [](const UserRule&) { return true; });
  }
};

// Built on first use and shared by both benchmarks, so the large state is generated once and
// outside the timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_StateSave(benchmark::State& bench) {
  Fixture& f = fixture();
  auto store = f.store();
  double worstGap = 0;
  for (auto _ : bench) {
    const PersistedState next = f.state;
    // The update ignores the stored state and returns the full one, so every pass saves the same
    // content, the first into an empty directory and the later ones over the existing file.
    worstGap = std::max(worstGap, runMeasuringGaps(store->update([next](const PersistedState&) { return next; })));
  }
  bench.counters["file_MB"] = static_cast<double>(QFileInfo(store->filePath()).size()) / 1e6;
  bench.counters["longest_loop_gap_ms"] = worstGap;
}
BENCHMARK(BM_StateSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StateLoad(benchmark::State& bench) {
  Fixture& f = fixture();
  {
    // Saves the file first, so that this benchmark also works when run without the save benchmark.
    // The writer is gone before the first load.
    auto writer = f.store();
    const PersistedState next = f.state;
    runMeasuringGaps(writer->update([next](const PersistedState&) { return next; }));
  }
  double worstGap = 0;
  for (auto _ : bench) {
    // A new store for each pass, so the load cannot be answered from what an earlier pass left in
    // a store's memory.
    auto store = f.store();
    worstGap = std::max(worstGap, runMeasuringGaps(store->load()));
  }
  bench.counters["longest_loop_gap_ms"] = worstGap;
}
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

