#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/contracts/latency_service.h"
#include "core/contracts/tunnel_platform_records.h"
#include "core/model/connection_snapshot.h"
#include "core/model/network_snapshot.h"

namespace vantor {

class CheckProbe;
class ClockCalibrator;
class ConnectionHost;
class ConnectionService;
class DiagnosticLog;
class LatencyMemory;
class RetestQueue;
class TunnelPlatform;

// Measures every connectable node through the platform's URL test, in rounds
// before connecting or through the running tunnel, publishes the table as it
// fills, remembers finished rounds, writes latency.log after every round
// that reached its test, and owns the single-node retest queue and the
// connection check's probe. Stale work is recognised by generation counters
// compared after every await. Logs under "latency". Every collaborator must
// outlive it; timers and waits run on `clock`. Event-loop thread only.
class DefaultLatencyService final : public LatencyService {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{180};
  static constexpr std::chrono::seconds kSettleLimit{60};
  static constexpr std::chrono::seconds kPollLimit{10};
  static constexpr std::chrono::seconds kNetworkLimit{3};

  DefaultLatencyService(ClockCalibrator& calibrator, ConnectionHost& host, ConnectionService& connection,
                        DiagnosticLog& log, LatencyMemory& memory, Clock& clock, TunnelPlatform& platform,
                        RetestOnePorts ports);
  ~DefaultLatencyService() override;
  DefaultLatencyService(const DefaultLatencyService&) = delete;
  DefaultLatencyService& operator=(const DefaultLatencyService&) = delete;

  LatencySnapshot latest() const override { return m_latest; }
  Broadcaster<LatencySnapshot>& snapshots() override { return m_snapshots; }
  QCoro::Task<void> runRound(std::optional<QString> requestedBy) override;
  QCoro::Task<QMap<QString, int>> probe(QStringList tags, CancelToken cancel,
                                        std::chrono::milliseconds timeout) override;
  QCoro::Task<std::optional<RetestNote>> retestOne(QString tag, bool background) override;
  std::optional<RetestNote> retestBlockedReason(const QString& tag) const override;
  void cancelRetests() override;
  void clearResults() override;
  QCoro::Task<void> forgetRemembered(QMap<QString, QString> fingerprintByTag) override;
  QMap<QString, int> remembered(TimePoint now) const override;
  QSet<QString> retesting() const override;
  QSet<QString> backgroundOnly() const override { return m_backgroundOnly; }
  qint64 appliedCount() const override { return m_appliedCount; }

 private:
  struct InFlight {
    quint64 id = 0;
    qint64 generation = 0;
    SharedResult<void> done;
  };
  struct RoundLog {
    LatencyRoundKind kind = LatencyRoundKind::preconnect;
    QMap<QString, QString> reasons;
    QMap<QString, int> results;
    QString setup;
    bool truncated = false;
    std::optional<NetworkSnapshot> network;
  };
  struct UrlTestOps;

  void publish(LatencyRoundState round, QMap<QString, int> results);
  void republish() { publish(m_latest.round, m_latest.results); }
  bool roundInFlight() const;
  // A round or a probe runs or is asked for.
  bool measuring() const;
  void applyRetestValue(const QString& tag, int value, bool background);
  ConnectionLayerPhase phase() const;
  std::optional<QString> fingerprintOf(const QString& tag) const;
  void cancelUrlTest(LatencyRoundKind kind);
  void abandon();
  void onConnectionChanged(const ConnectionSnapshot& snapshot);
  void remember(QMap<QString, int> results, bool complete);

  QCoro::Task<void> run(std::optional<QString> requestedBy, quint64 id, Completer<void> done);
  QCoro::Task<void> round(std::optional<QString> requestedBy);
  QCoro::Task<bool> settled(qint64 generation);
  QCoro::Task<void> preconnect(qint64 generation, bool switched);
  QCoro::Task<void> viaTunnel(qint64 generation, bool switched);
  QCoro::Task<void> stream(qint64 generation, LatencyRoundKind kind, PreconnectUrlTestRequest request,
                           std::optional<NetworkSnapshot> network);
  QCoro::Task<QMap<QString, QString>> reasons(LatencyRoundKind kind);
  QCoro::Task<void> writeRoundLog(RoundLog entry);
  QCoro::Task<std::optional<NetworkSnapshot>> network();

  ClockCalibrator& m_calibrator;
  ConnectionHost& m_host;
  ConnectionService& m_connection;
  DiagnosticLog& m_log;
  LatencyMemory& m_memory;
  Clock& m_clock;
  TunnelPlatform& m_platform;
  RetestOnePorts m_ports;

  Broadcaster<LatencySnapshot> m_snapshots;
  LatencySnapshot m_latest;
  qint64 m_roundGeneration = 0;
  std::optional<InFlight> m_inFlight;
  quint64 m_rounds = 0;
  qint64 m_startedGeneration = -1;
  bool m_hideRemembered = false;
  QSet<QString> m_backgroundOnly;
  qint64 m_appliedCount = 0;
  std::unique_ptr<RetestQueue> m_retest;
  std::unique_ptr<CheckProbe> m_probe;
  Subscription m_connectionChanges;
  Subscription m_platformEvents;
  Lifetime m_lifetime;
};

// Plain text of one round for latency.log: the header, settings, network,
// clock, error and truncation lines, the counts, the ok nodes fastest first
// and the failed ones by tag. Control characters in tags and reasons are
// escaped so one node stays one line.
QString latencyRoundLogText(qint64 wallMs, bool viaTunnel, const QString& setup,
                            const std::optional<NetworkSnapshot>& network, const QString& clockSummary,
                            const QMap<QString, QString>& reasons, bool truncated, const QMap<QString, int>& results);

}  // namespace vantor
