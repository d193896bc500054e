// Opening the preference file at the first start, as an older build left it:
// the time the open takes (read, and trimmed to 4 MiB when larger, on the
// event loop; the settings come through after it) and the time until the
// trimmed file is written (on a worker). Each run is the first open of that
// file. Shapes: the 4 MiB a save may write, of many small members (read as
// it is); 80,000 members in 8 MiB, as an older build's memory of latencies
// spread over keys; and at the 64 MiB an open takes at most, the worst shapes
// for a reader: millions of tiny members, a few huge ones, a member nested to
// the limit around millions of items, millions of small objects, strings of
// escapes, tens of thousands of members nested past the limit, and every key
// written twice.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/desktop/json_file_preferences.h"
#include "support/event_loop.h"
#include "support/fakes/fake_diagnostic_log.h"

namespace {

using namespace vantor;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kSettings = R"("vantor.theme":"dark","vantor.mode":"global","vantor.autoConnect":true,)";

// The members of `member(i)` while the text stays within `bytes`.
std::string fileOf(std::size_t bytes, const std::function<std::string(int)>& member) {
  const std::string last = R"("vantor.language":"en"})";
  std::string text = "{" + kSettings;
  text.reserve(bytes);
  for (int i = 0;; ++i) {
    const std::string next = member(i) + ',';
    if (text.size() + next.size() + last.size() > bytes) break;
    text += next;
  }
  return text + last;
}

std::string key(int i) { return "\"k" + std::to_string(i) + "\":"; }

std::string tinyMembers(std::size_t bytes) {
  return fileOf(bytes, [](int i) { return key(i) + "0"; });
}

std::string eightyThousandMembers() {
  return fileOf(8 * kMiB, [](int i) {
    return "\"latency.node." + std::to_string(i) + "\":\"" + std::string(75, 'a' + i % 26) + "\"";
  });
}

std::string fewHuge() {
  return fileOf(64 * kMiB, [](int i) { return key(i) + "\"" + std::string(12 * kMiB, 'x') + "\""; });
}

// One member: arrays nested to the limit around a run of zeros, each written
// a thousand spaces deep.
std::string deepAndWide() {
  const int levels = 510;
  std::string text = "{" + kSettings + "\"deep\":" + std::string(levels, '[');
  text.reserve(64 * kMiB + 64);
  while (text.size() < 64 * kMiB - levels - 64) text += "0,";
  text += "0" + std::string(levels, ']');
  return text + R"(,"vantor.language":"en"})";
}

std::string smallObjects() {
  return fileOf(64 * kMiB, [](int i) { return key(i) + R"({"a":1,"b":[2],"a":{"c":null}})"; });
}

std::string escapedStrings() {
  std::string escapes;
  for (int i = 0; i < 200; ++i) escapes += i % 2 ? R"(\u00e9)" : R"(\n)";
  return fileOf(64 * kMiB, [&escapes](int i) { return key(i) + "\"" + escapes + "\""; });
}

// No older build wrote a key twice: a file made by hand can write each one twice.
std::string everyKeyTwice() {
  return fileOf(64 * kMiB, [](int i) { return key(i / 2) + std::to_string(i); });
}

std::string pastTheLimit() {
  return fileOf(64 * kMiB, [](int i) { return key(i) + std::string(520, '[') + std::string(520, ']'); });
}

void openPreferenceFile(benchmark::State& state, const std::function<std::string()>& make) {
  const QByteArray bytes = QByteArray::fromStdString(make());
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  qint64 savedNs = 0;
  for (auto _ : state) {
    {
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the file");
        return;
      }
    }
    test::FakeDiagnosticLog log;
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<JsonFilePreferences> store = JsonFilePreferences::open(path, log);
    const qint64 openNs = timer.nsecsElapsed();
    benchmark::DoNotOptimize(store->value(QStringLiteral("vantor.theme")));
    if (bytes.size() > JsonFilePreferences::kMaxFileBytes &&
        !test::spinUntil([&path] { return QFileInfo(path).size() <= JsonFilePreferences::kMaxFileBytes; }, 600000)) {
      state.SkipWithError("the trimmed file was never written");
      return;
    }
    savedNs = timer.nsecsElapsed();
    state.SetIterationTime(static_cast<double>(openNs) / 1e9);
    store.reset();
  }
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / kMiB;
  state.counters["saved_ms"] = static_cast<double>(savedNs) / 1e6;
}

const bool kRegistered = [] {
  const std::pair<const char*, std::function<std::string()>> shapes[] = {
      {"4MiB_tiny_members", [] { return tinyMembers(JsonFilePreferences::kMaxFileBytes); }},
      {"8MiB_80000_members", &eightyThousandMembers},
      {"64MiB_tiny_members", [] { return tinyMembers(JsonFilePreferences::kMaxOldFileBytes); }},
      {"64MiB_few_huge", &fewHuge},
      {"64MiB_deep_and_wide", &deepAndWide},
      {"64MiB_small_objects", &smallObjects},
      {"64MiB_escaped_strings", &escapedStrings},
      {"64MiB_past_the_limit", &pastTheLimit},
      {"64MiB_every_key_twice", &everyKeyTwice},
  };
  for (const auto& [name, make] : shapes) {
    benchmark::RegisterBenchmark((std::string("BM_OpenPreferenceFile/") + name).c_str(), &openPreferenceFile, make)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
