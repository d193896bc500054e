/*
 * Builds a latency service mostly over fakes, with the real memory and key-value store on top of
 * fake preferences, so that tests can steer platform, connection, host and time. The constructor
 * sets default answers, SetUp then calls make() to build the service, and a test adjusts the fakes
 * before or after that. Snapshots flow from the service through one subscription into a list,
 * while log messages from the service and the preference store meet in the same line log.
 */
#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "core/runtime/default_latency_service.h"
#include "core/runtime/latency_memory.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_host.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace vantor::test {

inline constexpr qint64 kLatencyNowMs = 1'772'352'000'000;  // 2026-03-01T08:00:00Z

// A diagnostic log whose latency.log write can be made to fail.
class LatencyTestLog final : public DiagnosticLog {
 public:
  FakeDiagnosticLog lines;
  bool failWrites = false;

  void log(LogLevel level, const QString& tag, const QString& message) override { lines.log(level, tag, message); }
  QCoro::Task<void> flush() override { co_return; }
  QCoro::Task<void> rotateForNewConnection() override { co_return; }
  QCoro::Task<void> writeLatencyLog(QString text) override {
    // The throw happens inside a coroutine body, so it surfaces when the task is awaited.
    // latencyLog and latencyLogWrites then keep their values from the last write that worked.
    if (failWrites) throw std::runtime_error("disk full");
    latencyLog = text;
    ++latencyLogWrites;
    co_return;
  }
  QCoro::Task<QString> screenText() override { co_return QString(); }
  QCoro::Task<QString> exportLog(AppInfo) override { co_return QString(); }

  QString latencyLog;
  int latencyLogWrites = 0;
};

// The latency service over fakes: the Windows capability value, three
// connectable nodes a, b and c (fingerprints "fp-<tag>"), a disconnected
// connection, an expensive Wi-Fi network, and a fake clock at
// 2026-03-01T08:00:00Z. Every published snapshot is kept in `published`.
class LatencyServiceFixture : public ::testing::Test {
 protected:
  LatencyServiceFixture() {
    platform.caps = TunnelCapabilities::windows();
    platform.script.currentNetwork.setFallback(NetworkSnapshot{NetworkKind::wifi, true, false, QStringLiteral("wlan0")});
    platform.script.preconnectUrlTestSetup.setFallback(QStringLiteral("vantor-core subprocess -urltest"));
    // An unscripted poll yields no results and done=false, so a test that wants polling to reach
    // its end has to script a progress with done set.
    platform.script.pollPreconnectUrlTest.setFallback(PreconnectUrlTestProgress{{}, false});
    platform.script.pollConnectedUrlTest.setFallback(PreconnectUrlTestProgress{{}, false});
    host.tags = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (const QString& tag : host.tags) host.fingerprints.insert(tag, QStringLiteral("fp-") + tag);
    host.outbounds = QStringLiteral(R"([{"tag":"a"},{"tag":"b"},{"tag":"c"}])");
    PreparedConfig prepared;
    prepared.configJson = "{\"urltest\":true}";
    prepared.tags = host.tags;
    host.script.prepareUrlTest.setFallback(prepared);
    calibrator.storedOffset = 12;
    calibrator.summaryText = QStringLiteral("ntp ok offset=12ms");
    // These lambdas read the fixture's members at the time of the call, so flipping refreshing or
    // windowsTun takes effect without another make().
    ports.busySubscriptions = [this] { return refreshing; };
    ports.runningKnows = [this](const QString& tag) { return connection.runningKnows(tag); };
    ports.isWindowsTun = [this] { return windowsTun; };
  }

  void SetUp() override { make(); }

  // A second call acts as a restart: the old service is destroyed before its successor is built
  // over the same memory, store and fakes. published is not emptied, so snapshots of the earlier
  // service stay at its front.
  void make() {
    service.reset();
    service = std::make_unique<DefaultLatencyService>(calibrator, host, connection, log, memory, clock, platform, ports);
    subscription = service->snapshots().subscribe([this](const LatencySnapshot& s) { published << s; });
  }

  void advance(std::chrono::milliseconds d) { clock.advance(d); }
  void settle() { clock.advance(std::chrono::milliseconds(0)); }

  // Starts from the current snapshot, so fields other than phase, busy and runningTag keep their
  // values. A running tag, always "a", exists only in phase on; any other phase clears it.
  void setPhase(ConnectionLayerPhase phase, bool busy = false) {
    ConnectionSnapshot s = connection.snapshot();
    s.phase = phase;
    s.busy = busy;
    s.runningTag = phase == ConnectionLayerPhase::on ? std::optional<QString>(QStringLiteral("a")) : std::nullopt;
    connection.publish(s);
  }

  static PreconnectUrlTestProgress progress(QMap<QString, int> results, bool done) {
    return PreconnectUrlTestProgress{std::move(results), done};
  }

  static LatencyRoundState state(bool running, std::optional<LatencyRoundKind> kind,
                                 std::optional<QString> requestedBy = std::nullopt, bool pending = false,
                                 bool truncated = false) {
    return LatencyRoundState{running, kind, std::move(requestedBy), pending, truncated};
  }

  // The messages logged so far, emptied.
  QStringList lines() {
    QStringList out;
    for (const auto& e : log.lines.entries()) out << e.message;
    log.lines.clear();
    return out;
  }

  std::optional<QString> storedMemory() const { return store.getString(QString::fromLatin1(LatencyMemory::kKey)); }

  // Declaration order matters here: the clock comes first because the fakes below take its
  // address, and the service follows everything it is built from, so it is destroyed before them.
  FakeClock clock{kLatencyNowMs};
  FakeTunnelPlatform platform{&clock};
  FakeConnectionService connection{&clock};
  FakeConnectionHost host{&clock};
  FakeClockCalibrator calibrator{&clock};
  LatencyTestLog log;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  // The store logs straight into log.lines, so its messages turn up in lines() next to those of
  // the service.
  SharedPreferencesKeyValueStore store{prefs, log.lines};
  LatencyMemory memory{store};
  bool refreshing = false;
  bool windowsTun = false;
  RetestOnePorts ports;
  std::unique_ptr<DefaultLatencyService> service;
  Subscription subscription;
  QList<LatencySnapshot> published;
};

}  // namespace vantor::test
