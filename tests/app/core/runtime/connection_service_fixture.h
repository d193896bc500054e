#pragma once

#include <QStringList>

#include <memory>

#include "core/runtime/default_connection_service.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_host.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/run_task.h"

namespace vantor::test {

// The connection service over the fake platform, host and calibrator, the
// real guard ledger over a fake preference store and the real traffic meter,
// on the fake clock. Every published snapshot becomes one line, every
// incident is kept, and the "connection" log lines can be read in order.
class ConnectionServiceFixture {
 public:
  static constexpr qint64 kWallMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
  static inline const QString kTag = QStringLiteral("HK 01");

  ConnectionServiceFixture();
  ~ConnectionServiceFixture();

  DefaultConnectionService& make();
  DefaultConnectionService& service() { return *m_service; }

  // Brings the tunnel up through a user connect (up with the status query that
  // follows the accepted start, then one second passes), with what it
  // published, logged and raised taken.
  void bringUp();

  // What the platform answers to every later status query.
  void reportState(TunnelState state, FailurePtr dropFailure = nullptr, std::optional<QString> phase = std::nullopt);
  static FailurePtr failure(FailureCode code, const QString& message = {}, std::optional<QString> detail = std::nullopt);

  // Snapshots published since the last call, one line each:
  // "<phase>[ busy][ failure=<code>][ note=<text>][ since=+<s>s][ tag=<tag>][ wait=<n>@+<s>s]".
  QStringList takeSnapshots();
  // "connection" log lines logged since the last call.
  QStringList takeLog();
  QStringList takeIncidents();
  static QString line(const ConnectionSnapshot& snapshot);

  FakeClock clock{kWallMs};
  FakeTunnelPlatform platform{&clock};
  FakeConnectionHost host{&clock};
  FakeClockCalibrator calibrator{&clock};
  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
  PreparedConfig config;

 private:
  std::unique_ptr<DefaultConnectionService> m_service;
  QStringList m_snapshots;
  QStringList m_incidents;
  qsizetype m_logRead = 0;
  Subscription m_snapshotSub;
  Subscription m_incidentSub;
};

}  // namespace vantor::test
