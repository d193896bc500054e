/*
 * Turns platform state and the service's own start, stop and reconnect flags into one connection
 * snapshot. State changes go through compute(), and emitSnapshot() publishes the result only when
 * it differs from the last one. The user-visible note is also written to the store, without
 * waiting, and is read back at construction. Platform events trigger clock recalibration, and two
 * queries tell callers whether a reconnect may start and whether the running configuration knows a
 * tag.
 */
#include "core/runtime/default_connection_service.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/async/timeout.h"
#include "core/diag/failure_kind.h"
#include "core/runtime/default_connection_service_internal.h"

namespace vantor {

using namespace connection_detail;

namespace connection_detail {

QString errorText(const std::exception_ptr& error) { return failureText(error); }

// Returns null for exceptions that are not a VantorFailure. The pointer must not be empty, since
// rethrowing an empty one is undefined. The failure is cloned because the caught reference may not
// outlive the exception.
FailurePtr asFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VantorFailure& failure) {
    return failure.clone();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace connection_detail

// Windows and macOS keep the struct's defaults; other kinds get a 90 s start budget, a 20 s wait
// for the tunnel and no overall connect deadline.
ConnectionTimings ConnectionTimings::forKind(PlatformKind kind) {
  ConnectionTimings t;
  if (kind == PlatformKind::windows || kind == PlatformKind::macos) return t;
  t.startBudget = std::chrono::seconds(90);
  t.upWait = std::chrono::seconds(20);
  t.connectDeadline.reset();
  return t;
}

QString toString(DefaultConnectionService::Outcome outcome) {
  // Indexed by the enum's numeric value, so the names must stay in the order of Outcome, and a new
  // outcome needs an entry here.
  static const char* const kNames[] = {"connected", "failed", "aborted", "ignored", "pending"};
  return QStringLiteral("_Outcome.") + QString::fromLatin1(kNames[static_cast<int>(outcome)]);
}

DefaultConnectionService::DefaultConnectionService(ClockCalibrator& calibrator, ConnectionHost& host,
                                                   RoutingMode initialMode, DiagnosticLog& log, Clock& clock,
                                                   TunnelPlatform& platform, KeyValueStore& store)
    : m_calibrator(calibrator),
      m_host(host),
      m_log(log),
      m_clock(clock),
      m_platform(platform),
      m_store(store),
      m_timings(ConnectionTimings::forKind(platform.capabilities().platformKind)),
      m_guard(store),
      m_meter(clock,
              [this]() -> QCoro::Task<std::optional<TrafficSample>> {
                return sampleTraffic(m_clock, m_platform, m_timings.callTimeout);
              }),
      m_desiredMode(initialMode),
      m_effectiveMode(initialMode) {
  // The saved note is loaded before the first compute(), so the baseline snapshot already holds it
  // and later changes are compared against it.
  m_note = m_store.getString(QString::fromLatin1(kNoteKey));
  m_lastSnapshot = compute();
  m_platformEvents = m_platform.events().subscribe([this](const PlatformEvent& e) { onPlatformEvent(e); });
  m_heartbeat = m_clock.periodic(m_timings.heartbeat, [this] { onHeartbeat(); });
}

DefaultConnectionService::~DefaultConnectionService() = default;

QCoro::Task<std::optional<TrafficSample>> DefaultConnectionService::sampleTraffic(Clock& clock,
                                                                                 TunnelPlatform& platform,
                                                                                 std::chrono::milliseconds limit) {
  // The outer optional is empty on a timeout, the inner one when the platform has no sample;
  // callers see both as no sample.
  std::optional<std::optional<TrafficSample>> sample = co_await withTimeout(clock, limit, platform.trafficRate());
  if (!sample) co_return std::nullopt;
  co_return *sample;
}

void DefaultConnectionService::info(const QString& text) { m_log.info(kTag, text); }
void DefaultConnectionService::warn(const QString& text) { m_log.warn(kTag, text); }

TimePoint DefaultConnectionService::wallNow() const { return timeFromEpochMs(m_clock.wallMs()); }

std::optional<qint64> DefaultConnectionService::storedClockOffset() const {
  return m_store.getInt(QString::fromLatin1(kClockOffsetKey));
}

// Works in two steps: first chooses the tunnel state to show, correcting the platform's state with
// the service's flags, then maps that state to a phase.
ConnectionSnapshot DefaultConnectionService::compute() const {
  TunnelState shown = m_platformState;
  // The platform has not reacted to the attempt yet, so showing its state would make the
  // connection look off.
  if (m_attempt && m_platformState == TunnelState::disconnected) {
    shown = TunnelState::connecting;
  } else if (m_abortedStart) {
    // After an aborted start the platform's connecting and disconnecting states are shown as
    // disconnected. A tunnel that came up anyway stays visible and is mapped to the disconnecting
    // phase below.
    shown = m_platformState == TunnelState::connected ? TunnelState::connected : TunnelState::disconnected;
  }
  ConnectionSnapshot s;
  switch (shown) {
    case TunnelState::connected:
      s.phase = (m_stopping || m_abortedStart) ? ConnectionLayerPhase::disconnecting : ConnectionLayerPhase::on;
      break;
    case TunnelState::disconnecting:
      s.phase = ConnectionLayerPhase::disconnecting;
      break;
    case TunnelState::connecting:
      s.phase = ConnectionLayerPhase::connecting;
      break;
    case TunnelState::disconnected:
      // A pending reconnect keeps the phase at connecting between attempts instead of dropping to
      // off.
      s.phase = (m_starting || m_reconnectPending) ? ConnectionLayerPhase::connecting : ConnectionLayerPhase::off;
      break;
  }
  // A stop counts as busy only until the platform reports disconnected, even if m_stopping is
  // still set.
  s.busy = m_starting || (m_stopping && m_platformState != TunnelState::disconnected);
  s.failure = m_failure;
  s.note = m_note;
  s.connectedSince = m_connectedSince;
  s.runningTag = m_runningTag;
  s.effectiveMode = m_effectiveMode;
  s.desiredMode = m_desiredMode;
  s.reconnectWait = m_reconnectWait;
  return s;
}

bool DefaultConnectionService::sameSnapshot(const ConnectionSnapshot& a, const ConnectionSnapshot& b) {
  // Failures compare by identity: a new failure with equal fields is a change.
  return a == b;
}

void DefaultConnectionService::emitSnapshot() {
  ConnectionSnapshot next = compute();
  if (sameSnapshot(next, m_lastSnapshot)) return;
  // Saved before publishing, so a subscriber that calls back into the service compares against the
  // new state.
  m_lastSnapshot = next;
  m_snapshots.publish(std::move(next));
}

void DefaultConnectionService::incident(const ConnectionIncident& incident) {
  info(QStringLiteral("incident: ") + toString(incident));
  m_incidents.publish(incident);
}

// Updates memory at once and does not wait for the store. It publishes nothing itself; the caller
// must follow with emitSnapshot(), as acknowledgeFailure() does.
void DefaultConnectionService::setNote(std::optional<QString> note) {
  if (note == m_note) return;
  m_note = std::move(note);
  const QString key = QString::fromLatin1(kNoteKey);
  if (m_note) {
    persistString(key, *m_note);
  } else {
    persistRemove(key);
  }
}

namespace {

// Owns the write until it ends. It takes the log and a token instead of the service, so a write
// that finishes after the service is destroyed is not logged.
QCoro::Task<void> watchPersist(QCoro::Task<void> write, DiagnosticLog* log, LifetimeToken life) {
  try {
    co_await std::move(write);
  } catch (...) {
    if (!life.expired()) log->warn(kTag, QStringLiteral("persist failed: ") + errorText(std::current_exception()));
  }
}

}  // namespace

void DefaultConnectionService::persistInt(const QString& key, qint64 value) {
  // Covers a store call that throws before it returns a task; failures inside the task are handled
  // by watchPersist().
  try {
    watchPersist(m_store.setInt(key, value), &m_log, m_lifetime.token());
  } catch (...) {
    warn(QStringLiteral("persist failed: ") + errorText(std::current_exception()));
  }
}

void DefaultConnectionService::persistString(const QString& key, const QString& value) {
  try {
    watchPersist(m_store.setString(key, value), &m_log, m_lifetime.token());
  } catch (...) {
    warn(QStringLiteral("persist failed: ") + errorText(std::current_exception()));
  }
}

void DefaultConnectionService::persistRemove(const QString& key) {
  try {
    watchPersist(m_store.remove(key), &m_log, m_lifetime.token());
  } catch (...) {
    warn(QStringLiteral("persist failed: ") + errorText(std::current_exception()));
  }
}

// Failure and note are cleared together, so subscribers get one snapshot without either.
void DefaultConnectionService::acknowledgeFailure() {
  if (!m_failure && !m_note) return;
  m_failure.reset();
  setNote(std::nullopt);
  emitSnapshot();
}

void DefaultConnectionService::setForeground(bool foreground) {
  // Only real transitions pass, so repeated calls do not cause repeated refreshes.
  if (foreground == m_foreground) return;
  m_foreground = foreground;
  m_meter.setForeground(foreground);
  if (foreground) refreshFromSystem();
}

void DefaultConnectionService::onPlatformEvent(const PlatformEvent& event) {
  // The visitor is compiled per event type; types without a branch are ignored.
  std::visit(
      [this](const auto& e) {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, DeviceWoke> || std::is_same_v<Event, SystemClockChanged>) {
          info(std::is_same_v<Event, DeviceWoke> ? QStringLiteral("device woke") : QStringLiteral("system clock changed"));
          // Both events can make an earlier offset wrong, so a new measurement is requested rather
          // than a freshness check. The result is not awaited.
          if (m_platformState == TunnelState::connected) m_calibrator.recalibrate();
        } else if constexpr (std::is_same_v<Event, NetworkChanged>) {
          info(QStringLiteral("network: ") + enumName(e.network.kind) +
               (e.network.expensive ? QStringLiteral(" (expensive)") : QString()));
        }
      },
      event);
}

bool DefaultConnectionService::reconnectBlockedForNow() const {
  if (m_starting || m_stopping || m_attempt) return true;
  if (m_platformState == TunnelState::disconnected) return false;
  // An aborted start that is still winding down does not block a reconnect, but one whose tunnel
  // reached connected does.
  if (m_abortedStart &&
      (m_platformState == TunnelState::connecting || m_platformState == TunnelState::disconnecting)) {
    return false;
  }
  return true;
}

// Three answers: empty when no running configuration is recorded, false when the host's
// configuration has moved on or lacks the tag, true when the running one still matches and
// contains it.
std::optional<bool> DefaultConnectionService::runningKnows(const QString& tag) const {
  if (!m_runningTags || !m_runningOutbounds) return std::nullopt;
  // Shared texts and sets compare in constant time; the latency service asks for every retest.
  const std::optional<OutboundsText> current = m_host.currentOutboundsJson();
  // The identity test comes first, so the texts are compared in full only when they are not
  // shared.
  if (!current || !(current->isSharedWith(*m_runningOutbounds) || *current == *m_runningOutbounds)) return false;
  // Equal outbounds are not enough: a changed set of connectable tags also makes the answer false,
  // even for a tag that is in both sets.
  if (m_host.connectableTags() != m_runningTagSet) return false;
  return m_runningTags->contains(tag);
}

}  // namespace vantor
