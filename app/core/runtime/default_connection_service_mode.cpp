/*
 * Changes the routing mode, both when setMode is called and through a series of pushes for one
 * connection. With hot reload the mode is part of the config: the kernel is told to run rule mode
 * and a change is a queued reload. Without it the mode is sent to the running kernel, and a
 * reconnect is the fallback. m_desiredMode and m_effectiveMode are what was asked for,
 * m_kernelMode and m_configMode what was last applied. Coroutines compare the generation and
 * serial taken at their start after a wait, so an overtaken one leaves newer state alone.
 */
#include <array>

#include "base/async/timeout.h"
#include "core/runtime/default_connection_service_internal.h"
#include "core/runtime/outbounds_fingerprint.h"
#include "core/runtime/runtime_texts.h"

namespace vantor {

using namespace connection_detail;

// One series of mode pushes after the tunnel came up.
struct DefaultConnectionService::PushSeries {
  // Pushes still to finish. It reaches zero at the third one, so modePushDelays has to hold three
  // entries: with two, the count would stop at 1 and onModePushExhausted would not run.
  int remaining = 3;
  bool succeeded = false;
  std::exception_ptr lastError;
};

namespace {

// Accepts a null error. A failure's own message is shown only if it has one; a timeout or a
// foreign exception gets the fixed text.
QString setModeFailureText(const std::exception_ptr& error) {
  const FailurePtr failure = error ? asFailure(error) : nullptr;
  if (failure && !failure->message().isEmpty()) return RuntimeTexts::setModeFailed(failure->message());
  return QStringLiteral("切换分流模式失败：扩展响应异常。");
}

std::optional<QString> setModeFailureDetail(const std::exception_ptr& error) {
  // The null test has to come first, because isCallTimeout rethrows the pointer and rethrowing
  // null is undefined. A timeout gives no detail.
  if (!error || isCallTimeout(error)) return std::nullopt;
  if (const FailurePtr failure = asFailure(error)) return failure->detail();
  return errorText(error);
}

}  // namespace

// With hot reload, global is sent as rule because the config carries the choice; without it,
// global is sent as global.
RoutingMode DefaultConnectionService::kernelModeFor(RoutingMode mode) const {
  return m_platform.capabilities().hotReload ? RoutingMode::rule : mode;
}

QCoro::Task<void> DefaultConnectionService::setModeLimited(RoutingMode mode) {
  const bool inTime = co_await withTimeout(m_clock, m_timings.callTimeout, m_platform.setMode(mode));
  // Turns a missing answer into an exception, so callers handle a timeout in the same catch as a
  // failed call.
  if (!inTime) throw CallTimedOut(m_timings.callTimeout);
}

// Publishes the new mode before the platform has agreed and rolls it back on failure. It throws
// only if this call is still the newest one; cancelled and overtaken calls return quietly.
QCoro::Task<void> DefaultConnectionService::setMode(RoutingMode mode) {
  const Life life = m_lifetime.token();
  const RoutingMode prevDesired = m_desiredMode;
  const RoutingMode prevEffective = m_effectiveMode;
  // A later setMode raises m_modeGen, which bars this call from touching the mode or the failure
  // from then on. The serial does the same for a changed connection.
  const quint64 generation = ++m_modeGen;
  const quint64 serial = m_connectionSerial;
  m_desiredMode = mode;
  m_effectiveMode = mode;
  saveRestoreMode(mode);
  markRestoreDirty();
  const bool inPlace = m_platform.capabilities().hotReload;

  // No usable tunnel to switch, so the mode is only recorded. With hot reload the queued reload
  // can still rewrite the restore config while disconnected. It is not awaited: a QCoro task
  // starts at once and runs on by itself.
  if (m_platformState != TunnelState::connected || m_stopping || m_abortedStart) {
    m_failure.reset();
    emitSnapshot();
    if (inPlace) reload(ReloadTrigger::rulesChanged);
    co_return;
  }
  emitSnapshot();

  std::exception_ptr error;
  if (inPlace) {
    try {
      const bool applied = co_await enqueueReload<bool>([this, mode] { return applyModeChange(mode); });
      if (life.expired()) co_return;
      // Compares modes rather than generations, so a success also counts for a later call that
      // asked for the same mode.
      if (applied && m_desiredMode == mode) {
        m_failure.reset();
        emitSnapshot();
      }
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
    if (life.expired()) co_return;
  } else {
    try {
      co_await setModeLimited(mode);
    } catch (...) {
      error = std::current_exception();
    }
    if (life.expired()) co_return;
    // One retry after a pause; a cancelled call is not repeated.
    if (error && !isCancellation(error)) {
      info(QStringLiteral("setMode ") + enumName(mode) + QStringLiteral(" failed once (") + errorText(error) +
           QStringLiteral("); retrying"));
      co_await m_clock.sleep(m_timings.setModeRetryDelay);
      if (life.expired()) co_return;
      // During the sleep a newer mode, another connection or a stop may have come. Retrying then
      // would push an outdated mode.
      if (m_modeGen != generation || m_connectionSerial != serial || m_platformState != TunnelState::connected ||
          m_stopping) {
        co_return;
      }
      error = nullptr;
      try {
        co_await setModeLimited(mode);
      } catch (...) {
        error = std::current_exception();
      }
      if (life.expired()) co_return;
    }
    if (!error) {
      // What the kernel runs is a fact about the connection, so it is recorded even if a newer
      // setMode has overtaken this one. Example: global succeeds after rule was requested;
      // m_kernelMode becomes global, but clearing the failure is left to the newer call.
      if (m_connectionSerial == serial) m_kernelMode = mode;
      if (m_modeGen == generation) {
        m_failure.reset();
        emitSnapshot();
      }
      co_return;
    }
  }

  if (isCancellation(error)) co_return;
  warn(failureLogLine(QStringLiteral("setMode"), error));
  if (m_modeGen != generation) co_return;

  if (!inPlace) {
    // A push may have brought the kernel to this mode meanwhile, which makes the reconnect
    // needless.
    if (m_connectionSerial != serial || m_kernelMode == mode) co_return;
    std::exception_ptr reconnectError;
    try {
      co_await enqueueReload<void>([this, mode, serial] { return reconnectForMode(mode, serial); });
    } catch (...) {
      reconnectError = std::current_exception();
    }
    // A reconnect task that returns normally ends the call, even if it decided to do nothing. Only
    // an exception leads on to the rollback.
    if (life.expired() || !reconnectError) co_return;
    if (isCancellation(reconnectError) || m_modeGen != generation) co_return;
    warn(QStringLiteral("mode reconnect failed: ") + errorText(reconnectError));
    error = reconnectError;
  }

  // Roll back to what the kernel runs.
  RoutingMode desired = prevDesired;
  RoutingMode effective = prevEffective;
  if (inPlace) {
    // Example: previously global, but the running config was built with rule: both become rule. If
    // the config mode is unknown or equals the previous desired mode, both previous values come
    // back as they were.
    const RoutingMode c = m_configMode.value_or(prevDesired);
    if (c != prevDesired) desired = effective = c;
  } else {
    desired = effective = m_kernelMode.value_or(prevEffective);
  }
  m_desiredMode = desired;
  m_effectiveMode = effective;
  // Replaces the mode that was saved for restore at the start of this call.
  saveRestoreMode(m_desiredMode);
  auto failure = std::make_shared<VantorFailure>(FailureCode::setModeFailed, setModeFailureText(error),
                                                 setModeFailureDetail(error));
  m_failure = failure;
  emitSnapshot();
  throw VantorFailure(*failure);
}

// Runs from the reload queue, so the conditions are tested again when its turn comes. True means
// the platform took the config, false that there was nothing left to apply.
QCoro::Task<bool> DefaultConnectionService::applyModeChange(RoutingMode mode) {
  const Life life = m_lifetime.token();
  if (m_stopping || m_stopRequested || mode != m_desiredMode) co_return false;
  const qint64 removal0 = m_host.removalGeneration();
  if (m_platformState != TunnelState::connected || m_attempt) co_return false;
  // An earlier reload already runs the current rules, so this one would change nothing.
  if (m_runningSignature && *m_runningSignature == m_host.currentRulesSignature()) co_return false;
  const std::optional<QString> target = m_host.connectionTarget();
  if (!target) co_return false;
  const PreparedConfig config = co_await m_host.prepare(*target);
  if (life.expired()) co_return false;
  if (m_host.removalGeneration() != removal0 || m_platformState != TunnelState::connected || mode != m_desiredMode) {
    co_return false;
  }
  co_await reloadLimited(config.configJson);
  if (life.expired()) co_return false;
  // The reload has been accepted, so the result stays true, but after a removal the config must be
  // neither recorded as running nor saved for restore.
  if (m_host.removalGeneration() == removal0) {
    const QString fp = co_await computeOutboundsFingerprint(config.outboundsJson);
    if (life.expired()) co_return false;
    recordRunningConfig(config, fp);
    info(QStringLiteral("reload: applied (mode ") + enumName(mode) + u')');
    co_await saveRestoreConfig(config);
  }
  co_return true;
}

// Drops the tunnel and connects again. It returns quietly when its reason has gone and throws if
// the config does not build or the stop is not confirmed, which lets the callers roll back.
QCoro::Task<void> DefaultConnectionService::reconnectForMode(RoutingMode mode, quint64 serial) {
  const Life life = m_lifetime.token();
  if (m_stopping || m_stopRequested || mode != m_desiredMode) co_return;
  const qint64 removal0 = m_host.removalGeneration();
  const quint64 users0 = m_userStops;
  const std::optional<QString> target = m_host.connectionTarget();
  if (m_platformState != TunnelState::connected || m_attempt || !target) co_return;
  // Only a configuration that builds is worth dropping the tunnel for.
  co_await m_host.prepare(*target);
  if (life.expired()) co_return;
  // Building took time, so everything is tested again just before the tunnel is dropped, including
  // whether the kernel has reached the mode by now.
  if (m_host.removalGeneration() != removal0 || m_platformState != TunnelState::connected || mode != m_desiredMode ||
      m_stopping || m_stopRequested || m_connectionSerial != serial || m_userStops != users0 || m_kernelMode == mode) {
    co_return;
  }
  info(QStringLiteral("mode: runtime switch failed, reconnecting with ") + enumName(mode) +
       QStringLiteral(" written into the config"));
  const bool ok = co_await disconnect(StopReason::reconnecting);
  if (life.expired()) co_return;
  // After a removal or a user stop during the disconnect, the tunnel stays down.
  if (m_host.removalGeneration() != removal0 || m_userStops != users0) co_return;
  if (!ok) {
    throw VantorFailure(FailureCode::setModeFailed, QString(),
                        QStringLiteral("disconnect for the mode switch was not confirmed"));
  }
  co_await connectWithOutcome(StartReason::user);
}

bool DefaultConnectionService::pushSeriesGone(quint64 serial) const {
  return m_connectionSerial != serial || m_stopping || m_platformState != TunnelState::connected;
}

void DefaultConnectionService::pushModeSeries(quint64 serial) {
  auto series = std::make_shared<PushSeries>();
  for (const std::chrono::milliseconds delay : m_timings.modePushDelays) {
    // A zero delay is pushed directly, without a timer; the others wait under their own id in
    // m_pushTimers.
    if (delay.count() == 0) {
      pushMode(serial, series, delay);
      continue;
    }
    const quint64 id = ++m_pushTimerSeq;
    m_pushTimers[id] = m_clock.singleShot(delay, [this, id, serial, series, delay] {
      auto node = m_pushTimers.extract(id);  // keeps the firing timer alive until it returns
      pushMode(serial, series, delay);
    });
  }
}

QCoro::Task<void> DefaultConnectionService::pushMode(quint64 serial, std::shared_ptr<PushSeries> series,
                                                     std::chrono::milliseconds delay) {
  const Life life = m_lifetime.token();
  if (!pushSeriesGone(serial)) {
    // Read when the push fires, not when the series began, so a late push carries the newest
    // choice. k goes to the kernel, while m is saved for restore.
    const RoutingMode m = m_desiredMode;
    const RoutingMode k = kernelModeFor(m);
    std::exception_ptr error;
    try {
      co_await setModeLimited(k);
    } catch (...) {
      error = std::current_exception();
    }
    if (life.expired()) co_return;
    if (error) {
      series->lastError = error;
      info(QStringLiteral("mode push (") + enumName(k) + QStringLiteral(") after ") + QString::number(delay.count()) +
           QStringLiteral("ms failed: ") + errorText(error));
    } else if (!pushSeriesGone(serial)) {
      // One success is enough for the series, but it counts only if the connection it was sent to
      // is still the current one.
      series->succeeded = true;
      m_kernelMode = k;
      saveRestoreMode(m);
    }
  }
  // The decrement stands first so that each push counts, even one skipped because its connection
  // is gone. Three failures go 3, 2, 1, 0, and the last to finish starts the fallback.
  if (--series->remaining == 0 && !series->succeeded && !pushSeriesGone(serial)) {
    co_await onModePushExhausted(series->lastError);
  }
}

QCoro::Task<void> DefaultConnectionService::onModePushExhausted(std::exception_ptr lastError) {
  const Life life = m_lifetime.token();
  QString text;
  if (lastError) {
    const FailurePtr failure = asFailure(lastError);
    text = failure ? failure->message() : errorText(lastError);
  }
  // The mode is in the config here, so a failed push of rule is only logged: no reconnect and no
  // rollback.
  if (m_platform.capabilities().hotReload) {
    warn(QStringLiteral("notice: kernel mode push (rule) failed: ") + text);
    co_return;
  }
  const RoutingMode m = m_desiredMode;
  if (m_kernelMode == m) co_return;
  const quint64 serial = m_connectionSerial;
  warn(QStringLiteral("notice: kernel mode push (") + enumName(m) + QStringLiteral(") failed three times (") + text +
       QStringLiteral("); reconnecting with it in the config"));
  std::exception_ptr reconnectError;
  try {
    co_await enqueueReload<void>([this, m, serial] { return reconnectForMode(m, serial); });
  } catch (...) {
    reconnectError = std::current_exception();
  }
  if (life.expired() || !reconnectError) co_return;
  warn(QStringLiteral("mode reconnect failed: ") + errorText(reconnectError));
  // A newer mode or connection has replaced the one that failed, so its failure is not shown.
  if (m != m_desiredMode || m_connectionSerial != serial) co_return;
  // Falls back to the last mode the kernel confirmed; if none is known, the desired mode stays.
  if (m_kernelMode) {
    m_desiredMode = *m_kernelMode;
    m_effectiveMode = *m_kernelMode;
  }
  m_failure = std::make_shared<VantorFailure>(FailureCode::setModeFailed,
                                              setModeFailureText(lastError ? lastError : reconnectError),
                                              QStringLiteral("push exhausted and the reconnect could not stop the old tunnel"));
  warn(QStringLiteral("notice: ") +
       RuntimeTexts::modePushFailed(m == RoutingMode::global ? QStringLiteral("全局") : QStringLiteral("智能"), text));
  emitSnapshot();
}

}  // namespace vantor
