/*
 * Turns requests to connect, disconnect, reload or change the mode into calls on the tunnel
 * platform, and publishes the result as snapshots and incidents. A connect takes a new generation
 * number, works through its preparation and only then creates an Attempt and sends the platform's
 * start call; the attempt stays open until a status report, a failed start or the deadline settles
 * it. Code that resumes after a wait compares its generation with the current one before it
 * touches shared state. The running configuration is remembered together with the generation that
 * recorded it, so a failing attempt forgets only its own.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "base/async/serial_queue.h"
#include "core/contracts/clock_calibrator.h"
#include "core/contracts/connection_host.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/vantor_failure.h"
#include "core/runtime/auto_reconnect_policy.h"
#include "core/runtime/drop_verdict.h"
#include "core/runtime/reconnect_guard_ledger.h"
#include "core/runtime/traffic_meter.h"
#include "core/storage/key_value_store.h"

namespace vantor {

// Held here only through shared_ptr, which accepts an incomplete type, so the definition is needed
// only where a Deadline is created or used.
class Deadline;

// The durations of the connection layer, chosen once from the platform kind.
struct ConnectionTimings {
  std::chrono::milliseconds heartbeat{1000};
  std::chrono::milliseconds statusTimeout{10000};
  // A new connect waits this long for the tunnel of an aborted start to go down, then takes that
  // tunnel over.
  std::chrono::milliseconds stopTimeout{8000};
  // How long a connect waits for the start call to end. Running out is no failure: the attempt
  // then counts as accepted and status polling decides. With a 60 s deadline the deadline normally
  // comes first, and the step suspended here later finds its generation overtaken.
  std::chrono::milliseconds startBudget{170000};
  std::chrono::milliseconds acceptGrace{3000};
  // Counted from acceptance, not from the beginning of the connect. When it runs out the outcome
  // is pending and the attempt stays open.
  std::chrono::milliseconds upWait{75000};
  std::chrono::milliseconds callTimeout{10000};
  std::chrono::milliseconds dropGap{3000};
  std::chrono::milliseconds setModeRetryDelay{1500};
  std::array<std::chrono::milliseconds, 3> modePushDelays{std::chrono::milliseconds(0), std::chrono::milliseconds(1500),
                                                          std::chrono::milliseconds(4000)};
  // Pause between status queries while an aborted tunnel goes down; with the 8 s stop timeout that
  // makes at most 8000 / 250 = 32 queries.
  std::chrono::milliseconds pollInterval{250};
  // Without a value no Deadline is created: the caller then awaits the steps themselves, and the
  // separate platform preparation is skipped.
  std::optional<std::chrono::milliseconds> connectDeadline{std::chrono::seconds(60)};

  // Windows and macOS: a 60 s deadline, 170 s start budget, 75 s up-wait;
  // Android and the fake platform: no deadline, 90 s and 20 s.
  static ConnectionTimings forKind(PlatformKind kind);
};

// The connection state machine between the engine and the tunnel platform.
// It never trusts its own view of the tunnel: a heartbeat asks the platform
// once a second, and generation counters neutralise continuations that were
// overtaken. Logs under "connection". Every collaborator must outlive it.
// Event-loop thread only.
class DefaultConnectionService final : public ConnectionService {
 public:
  static constexpr const char* kNoteKey = "vantor.connection.lastDisconnectNote";
  static constexpr const char* kConnectedSinceKey = "vantor.connection.connectedSinceMs";
  static constexpr const char* kClockOffsetKey = "vantor.clock.offsetMs";
  static constexpr const char* kAutoReconnectKey = "vantor.network.autoReconnect";

  // ignored means the call was not admitted and changed nothing. aborted means the attempt was
  // overtaken or cancelled and set no failure. pending means the tunnel was not seen up within
  // upWait, so the attempt is still open.
  enum class Outcome { connected, failed, aborted, ignored, pending };

  DefaultConnectionService(ClockCalibrator& calibrator, ConnectionHost& host, RoutingMode initialMode,
                           DiagnosticLog& log, Clock& clock, TunnelPlatform& platform, KeyValueStore& store);
  ~DefaultConnectionService() override;
  // Coroutines and callbacks hold the this pointer across waits, so the object has to stay at one
  // address.
  DefaultConnectionService(const DefaultConnectionService&) = delete;
  DefaultConnectionService& operator=(const DefaultConnectionService&) = delete;

  const ConnectionTimings& timings() const { return m_timings; }

  QCoro::Task<void> connect(StartReason reason) override;
  QCoro::Task<bool> disconnect(StopReason reason) override;
  QCoro::Task<void> reload(ReloadTrigger trigger) override;
  QCoro::Task<bool> selectNode(QString tag, bool userInitiated) override;
  QCoro::Task<void> setMode(RoutingMode mode) override;
  QCoro::Task<bool> refreshRestoreConfig() override;
  QCoro::Task<void> refreshFromSystem() override;
  void setForeground(bool foreground) override;
  void acknowledgeFailure() override;
  std::optional<bool> runningKnows(const QString& tag) const override;
  // The tags of the configuration the tunnel runs: the very set it was
  // prepared with, shared and never copied; none before one ran.
  const std::optional<QSet<QString>>& runningTags() const { return m_runningTags; }

  TrafficSeries traffic() const override { return m_meter.series(); }
  Broadcaster<TrafficSeries>& trafficChanges() override { return m_meter.changes(); }
  // Hands out the stored snapshot without recomputing it, so a field changed since then is not
  // visible before the next publication.
  ConnectionSnapshot snapshot() const override { return m_lastSnapshot; }
  Broadcaster<ConnectionSnapshot>& snapshots() override { return m_snapshots; }
  Broadcaster<ConnectionIncident>& incidents() override { return m_incidents; }

  // The attempt behind connect(), with its outcome (for the paths that
  // reconnect on their own, and for tests).
  QCoro::Task<Outcome> connectWithOutcome(StartReason reason, std::optional<QString> targetTag = std::nullopt);

 private:
  struct Attempt;
  // The platform's start call in flight: completes when it ends, with its failure if any.
  struct StartCall {
    // Completed with true on success and failure alike. The error is stored beforehand, so whoever
    // wakes on this can read it.
    Completer<bool> ended;
    std::exception_ptr error;
  };
  struct Beat {
    qint64 wallMs = 0;
    std::chrono::microseconds monotonic{};
  };
  using Life = LifetimeToken;

  // Publication and small state.
  ConnectionSnapshot compute() const;
  void emitSnapshot();
  static bool sameSnapshot(const ConnectionSnapshot& a, const ConnectionSnapshot& b);
  void incident(const ConnectionIncident& incident);
  void setNote(std::optional<QString> note);
  void persistInt(const QString& key, qint64 value);
  void persistString(const QString& key, const QString& value);
  void persistRemove(const QString& key);
  void onPlatformEvent(const PlatformEvent& event);
  bool reconnectBlockedForNow() const;
  static QCoro::Task<std::optional<TrafficSample>> sampleTraffic(Clock& clock, TunnelPlatform& platform,
                                                                 std::chrono::milliseconds limit);
  void info(const QString& text);
  void warn(const QString& text);
  TimePoint wallNow() const;
  std::optional<qint64> storedClockOffset() const;

  // Connect attempt and deadline.
  QCoro::Task<Outcome> runConnect(StartReason reason, quint64 generation, std::optional<QString> targetTag,
                                  std::shared_ptr<Deadline> deadline);
  // Tells how an overtaken generation ended: failed when the deadline ended it, otherwise it is
  // wound up as aborted.
  Outcome staleOutcome(StartReason reason, quint64 generation);
  void finishRun(quint64 generation);
  // The owner names the generation whose recorded configuration may be forgotten; without one the
  // configuration is left alone.
  Outcome fail(FailurePtr failure, StartReason reason, std::optional<quint64> owner);
  Outcome abort(StartReason reason, quint64 generation, bool resave = true);
  // Returns true only when it ended the attempt; false means that the generation was overtaken,
  // the tunnel is up or the attempt is already settled.
  bool expire(quint64 generation, StartReason reason);
  QString stuckAt() const;
  QCoro::Task<void> settleAbortedStart(quint64 generation);
  void forgetRunningConfig(std::optional<quint64> owner);
  QCoro::Task<void> noteConflictingApps(FailurePtr failure);
  void cancelDeadline();
  QCoro::Task<bool> networkAvailable();
  QCoro::Task<void> driveRun(StartReason reason, quint64 generation, std::optional<QString> targetTag,
                             std::shared_ptr<Deadline> deadline, Completer<Outcome> first);
  QCoro::Task<Outcome> runSteps(StartReason reason, quint64 generation, std::optional<QString> targetTag,
                                std::shared_ptr<Deadline> deadline);
  bool startPending() const;
  QString timeoutMessage(TunnelMethod method, const std::optional<QString>& phase) const;

  // Heartbeat, tunnel up and drops.
  std::chrono::milliseconds beat();
  void onHeartbeat();
  QCoro::Task<void> heartbeatQuery(std::chrono::milliseconds gap);
  QCoro::Task<std::optional<TunnelStatusReport>> queryAndApply(std::chrono::milliseconds gap);
  void observe(const TunnelStatusReport& report, std::chrono::milliseconds gap, quint64 seq);
  void noteStillConnected(const TunnelStatusReport& report);
  void onCameUp(const TunnelStatusReport& report, std::shared_ptr<Attempt> attempt);
  TimePoint resolveConnectedSince(std::optional<TimePoint> reported, TimePoint now) const;
  std::optional<TimePoint> storedConnectedSince() const;
  void maybeFailAttempt(const std::shared_ptr<Attempt>& attempt, const TunnelStatusReport& report, quint64 seq);
  FailurePtr startFailure(const FailurePtr& failure) const;
  static QString fatalSentence(const VantorFailure& failure, bool background);
  void onDropped(const TunnelStatusReport& report, std::chrono::milliseconds gap);
  void clearConnectedState();
  void describeDrop(DropVerdict verdict, const FailurePtr& failure, bool background,
                    std::optional<std::chrono::microseconds> ranFor);
  void appendNote();
  void consumeColdStartLeftovers(const TunnelStatusReport& report);
  QCoro::Task<void> stopAbortedTunnel();
  void settleAbort(bool wasUpBefore);

  // Disconnect and start abort.
  QCoro::Task<bool> runDisconnect(StopReason reason, std::shared_ptr<Completer<bool>> done);
  QCoro::Task<bool> stopAndConfirm(StopReason reason);
  QCoro::Task<void> abortStart();
  bool abortsStartOnUserStop(StopReason reason) const;

  // Automatic reconnect.
  void scheduleReconnect(std::chrono::milliseconds gap);
  bool mayStillReconnect();
  QCoro::Task<void> fireReconnect(int attempt, std::chrono::milliseconds waited);
  bool recheckReconnectLater(int attempt, std::chrono::milliseconds waited);
  void giveUp(const QString& reason);
  void endReconnect(bool resetTries = true);
  void armReconnectTimer(std::chrono::milliseconds delay, int attempt, std::chrono::milliseconds waited);

  // Reloads, node switches and the restore configuration. Every task that
  // reconfigures a running tunnel runs through the reload queue.
  template <typename T>
  QCoro::Task<T> enqueueReload(std::function<QCoro::Task<T>()> task);
  QCoro::Task<void> queuedReload(ReloadTrigger trigger);
  QCoro::Task<bool> performReload(ReloadTrigger trigger);
  QCoro::Task<bool> reconnectOnto(QString tag, quint64 users0);
  QCoro::Task<void> reloadOnto(QString tag);
  QCoro::Task<void> switchNodeLimited(QString tag);
  QCoro::Task<void> reloadLimited(QByteArray configJson);
  QCoro::Task<void> resaveIfStillStale(QString why, qint64 removalGeneration);
  void recordRunningConfig(const PreparedConfig& config, const QString& fingerprint);
  bool transitionInFlight() const;
  bool kernelKnows(const QString& tag) const;
  void markRestoreDirty();
  bool restoreStale() const;
  QCoro::Task<void> saveRestoreConfig(PreparedConfig config);
  void saveRestoreMode(RoutingMode mode);
  void resaveRestoreIfStale(const QString& why, qint64 removalGeneration);

  // Routing-mode changes.
  RoutingMode kernelModeFor(RoutingMode mode) const;
  QCoro::Task<bool> applyModeChange(RoutingMode mode);
  QCoro::Task<void> reconnectForMode(RoutingMode mode, quint64 serial);
  QCoro::Task<void> setModeLimited(RoutingMode mode);
  void pushModeSeries(quint64 serial);
  struct PushSeries;
  QCoro::Task<void> pushMode(quint64 serial, std::shared_ptr<PushSeries> series, std::chrono::milliseconds delay);
  bool pushSeriesGone(quint64 serial) const;
  QCoro::Task<void> onModePushExhausted(std::exception_ptr lastError);

  ClockCalibrator& m_calibrator;
  ConnectionHost& m_host;
  DiagnosticLog& m_log;
  Clock& m_clock;
  TunnelPlatform& m_platform;
  KeyValueStore& m_store;
  ConnectionTimings m_timings;
  AutoReconnectPolicy m_policy;
  ReconnectGuardLedger m_guard;
  SerialQueue m_reloadChain;
  Broadcaster<ConnectionSnapshot> m_snapshots;
  Broadcaster<ConnectionIncident> m_incidents;
  TrafficMeter m_meter;

  // While this is connected, new connects are refused and forgetRunningConfig() leaves the
  // configuration alone.
  TunnelState m_platformState = TunnelState::disconnected;
  bool m_statusSeen = false;
  // The deadline is ignored while this is set, unless the tunnel belongs to an aborted start.
  bool m_wasUp = false;
  quint64 m_querySeq = 0;
  quint64 m_appliedSeq = 0;
  bool m_heartbeatBusy = false;
  std::optional<Beat> m_lastBeat;
  bool m_foreground = true;
  // Covers preparation and the start call until acceptance; from then on m_attempt keeps further
  // connects out.
  bool m_starting = false;
  bool m_stopping = false;
  bool m_stopRequested = false;
  // Raised by each admitted connect and by an expiring deadline. Example: attempt 7 expires, this
  // becomes 8 and the next connect gets 9, so code resuming with 7 knows that it is stale.
  quint64 m_connectGen = 0;
  // An expired attempt leaves its call here, and the next connect waits for it to end before
  // sending a new start.
  std::shared_ptr<StartCall> m_pendingStart;
  std::optional<SharedResult<bool>> m_disconnectInFlight;
  std::shared_ptr<Completer<bool>> m_disconnectOwner;
  // Null during a connect means that this connect has sent no start yet, so an expiring deadline
  // has nothing of it to abort on the platform.
  std::shared_ptr<Attempt> m_attempt;
  quint64 m_connectionSerial = 0;
  int m_switchesInFlight = 0;
  // Compared by pointer before it is cancelled, so a run that ends late cannot cancel the deadline
  // of a newer one.
  std::shared_ptr<Deadline> m_deadline;
  // Signed, so that -1 matches no generation; the first one handed out is 1.
  qint64 m_expiredGen = -1;
  // Set when the deadline gives up on a start already sent. It admits a new connect although the
  // platform may not report disconnected yet, and that connect clears it once the old start is
  // settled.
  bool m_abortedStart = false;
  // Pointer identity matters: the late answer about conflicting apps is applied only if this is
  // still the very failure it was asked for.
  FailurePtr m_failure;
  std::optional<QString> m_note;
  std::optional<TimePoint> m_connectedSince;
  std::optional<QString> m_runningTag;
  RoutingMode m_desiredMode;
  RoutingMode m_effectiveMode;
  std::optional<QString> m_runningFingerprint;
  // The running configuration's tags: a set, not a joined text, so a tag
  // holding any character stays one tag; it shares the prepared set, so
  // nothing is copied or sorted on the loop.
  std::optional<QSet<QString>> m_runningTags;
  // Cleared together with m_runningTags; after that this is an empty set, while the optional holds
  // no value.
  QSet<QString> m_runningTagSet;
  std::optional<OutboundsText> m_runningOutbounds;
  std::optional<QString> m_runningSignature;
  std::optional<RoutingMode> m_configMode;
  // The generation that recorded the running configuration. If attempt 9 fails while preparing,
  // the owner is still 5, say, and what attempt 5 recorded stays.
  std::optional<quint64> m_runningConfigOwner;
  std::optional<RoutingMode> m_kernelMode;
  // Dropped when a connect runs a configuration with another signature; m_restoreDirty is then set
  // only if there was a signature to drop.
  std::optional<QString> m_restoreSignature;
  bool m_restoreDirty = false;
  // Taken from the host when a connect begins. A different number at a later check means a
  // subscription was removed, and the attempt is abandoned.
  qint64 m_startRemovalGen = 0;
  qint64 m_stopRemovalGen = 0;
  bool m_resaveOnStop = false;
  quint64 m_userStops = 0;
  quint64 m_selectGen = 0;
  quint64 m_modeGen = 0;
  quint64 m_pushTimerSeq = 0;
  std::map<quint64, TimerHandle> m_pushTimers;
  bool m_reconnectPending = false;
  int m_reconnectTries = 0;
  std::optional<ReconnectWait> m_reconnectWait;
  // While active it tells an aborted attempt that the next try is already armed, so the reconnect
  // series is left running.
  TimerHandle m_reconnectTimer;
  ConnectionSnapshot m_lastSnapshot;
  Subscription m_platformEvents;
  TimerHandle m_heartbeat;
  // Declared last and so destroyed first, since members go in reverse order: tokens expire while
  // the other members still exist.
  Lifetime m_lifetime;
};

QString toString(DefaultConnectionService::Outcome outcome);

}  // namespace vantor
