/*
 * Keeps the running tunnel and the saved restore config in step with the node list and rules, and
 * switches nodes. Reload work goes through enqueueReload into m_reloadChain, and tasks test the
 * state again when they start and after waits. recordRunningConfig notes what the kernel runs once
 * the platform has taken a config; later calls compare against that to choose between doing
 * nothing, switching, reloading and reconnecting. The error helpers shared with the other service
 * files are here too.
 */
#include <algorithm>
#include <stdexcept>

#include "base/async/timeout.h"
#include "core/model/apple_text.h"
#include "core/runtime/default_connection_service_internal.h"
#include "core/runtime/outbounds_fingerprint.h"
#include "core/runtime/runtime_texts.h"

namespace vantor {

using namespace connection_detail;

namespace connection_detail {

QString shortReason(const std::exception_ptr& error) {
  if (const FailurePtr failure = asFailure(error)) {
    // A message of blanks counts as empty, so the detail is used instead.
    const QString message = AppleText::trimWhitespacesAndNewlines(failure->message());
    if (!message.isEmpty()) return message;
    if (failure->detail()) return *failure->detail();
    return enumName(failure->code());
  }
  return errorText(error);
}

bool isCancellation(const std::exception_ptr& error) {
  const FailurePtr failure = asFailure(error);
  return failure && failure->code() == FailureCode::cancelled;
}

// The error must not be null. Rethrowing is the way to learn the type held by an exception_ptr.
bool isCallTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CallTimedOut&) {
    return true;
  } catch (...) {
    return false;
  }
}

QString failureLogLine(const QString& head, const std::exception_ptr& error) {
  const FailurePtr failure = asFailure(error);
  if (!failure) return head + QStringLiteral(" threw: ") + errorText(error);
  QString line = head + QStringLiteral(" failed: ") + enumName(failure->code()) + u' ' + shortReason(error);
  // With an empty message, shortReason has already returned the detail, so adding it here would
  // print it twice.
  if (failure->detail() && !failure->message().isEmpty()) line += QStringLiteral(" (") + *failure->detail() + u')';
  return line;
}

}  // namespace connection_detail

namespace {

QString reloadNotice(ReloadTrigger trigger, const QString& reason) {
  // Every trigger other than rulesChanged gets the subscription wording.
  return trigger == ReloadTrigger::rulesChanged ? RuntimeTexts::rulesReloadFailed(reason)
                                                : RuntimeTexts::subscriptionReloadFailed(reason);
}

// Platform calls that may never answer get the service's call limit; the
// late answer is dropped.
QCoro::Task<void> limitedCall(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<void> call) {
  const bool inTime = co_await withTimeout(clock, limit, std::move(call));
  if (!inTime) throw CallTimedOut(limit);
}

// Runs with nobody awaiting it, so it has to catch the failure itself. The log pointer is used
// only while the life token shows that the service still exists.
QCoro::Task<void> logSaveModeFailure(QCoro::Task<void> save, DiagnosticLog* log, LifetimeToken life) {
  try {
    co_await std::move(save);
  } catch (...) {
    if (!life.expired()) log->warn(kTag, QStringLiteral("saveRestoreMode failed: ") + errorText(std::current_exception()));
  }
}

}  // namespace

CallTimedOut::CallTimedOut(std::chrono::milliseconds limit)
    : std::runtime_error("no answer within " + std::to_string(limit.count()) + " ms") {}

template <typename T>
QCoro::Task<T> DefaultConnectionService::enqueueReload(std::function<QCoro::Task<T>()> task) {
  // Taken when the task is queued, not when it starts. An expired token becomes a cancelled
  // failure, which callers treat as no error to show.
  const Life life = m_lifetime.token();
  return m_reloadChain.enqueue<T>([life, task = std::move(task)]() -> QCoro::Task<T> {
    // A task queued before the service went away never starts.
    if (life.expired()) throw VantorFailure(FailureCode::cancelled, QString());
    return task();
  });
}

// The template body is visible only in this source file, so each result type used elsewhere needs
// its instantiation here or linking fails.
template QCoro::Task<bool> DefaultConnectionService::enqueueReload<bool>(std::function<QCoro::Task<bool>()>);
template QCoro::Task<void> DefaultConnectionService::enqueueReload<void>(std::function<QCoro::Task<void>()>);

QCoro::Task<void> DefaultConnectionService::switchNodeLimited(QString tag) {
  return limitedCall(m_clock, m_timings.callTimeout, m_platform.switchNode(std::move(tag)));
}

QCoro::Task<void> DefaultConnectionService::reloadLimited(QByteArray configJson) {
  return limitedCall(m_clock, m_timings.callTimeout, m_platform.reload(std::move(configJson)));
}

QCoro::Task<void> DefaultConnectionService::reload(ReloadTrigger trigger) {
  // Marked before queuing, so the mark remains even if performReload returns early.
  if (trigger == ReloadTrigger::rulesChanged) markRestoreDirty();
  return queuedReload(trigger);
}

QCoro::Task<void> DefaultConnectionService::queuedReload(ReloadTrigger trigger) {
  co_await enqueueReload<bool>([this, trigger] { return performReload(trigger); });
}

// Call this only after the platform has accepted the config. These values decide whether a later
// reload is needed, whether a node can be switched to directly, and which mode setMode rolls back
// to.
void DefaultConnectionService::recordRunningConfig(const PreparedConfig& config, const QString& fingerprint) {
  m_runningFingerprint = fingerprint;
  m_runningTags = config.tags;
  m_runningTagSet = config.tags;
  m_runningOutbounds = config.outboundsJson;
  m_runningSignature = config.rulesSignature;
  m_configMode = config.routingMode;
  // Owned by no attempt until a connect claims it: a later failed one must not forget an in-place reload.
  m_runningConfigOwner.reset();
}

// With a connected tunnel and no attempt, it reloads or reconnects; when idle and disconnected, it
// only rewrites the restore config; otherwise it does nothing. True means the config was applied
// or handed on for saving, or the reconnect is connected or pending.
QCoro::Task<bool> DefaultConnectionService::performReload(ReloadTrigger trigger) {
  const Life life = m_lifetime.token();
  if (m_stopping || m_stopRequested) co_return false;
  // Both counters are compared after waits: a changed one means a user stop or a removal came in
  // between, and the work is dropped.
  const quint64 users0 = m_userStops;
  const qint64 removal0 = m_host.removalGeneration();
  const QString triggerName = enumName(trigger);

  if (m_platformState == TunnelState::connected && !m_attempt) {
    const std::optional<OutboundsText> outbounds = m_host.currentOutboundsJson();
    const std::optional<QString> target = m_host.connectionTarget();
    if (!outbounds || !target) co_return false;
    const QString fp = co_await computeOutboundsFingerprint(*outbounds);
    if (life.expired()) co_return false;
    const QSet<QString> tagsNow = m_host.connectableTags();
    bool changed = false;
    // Values that were never recorded do not count as a change. With no fingerprint and no tags
    // known, only a rules trigger can get past the next test.
    if (m_runningFingerprint && *m_runningFingerprint != fp) {
      changed = true;
    } else if (m_runningTags && m_runningTagSet != tagsNow) {
      changed = true;
    }
    if (trigger != ReloadTrigger::rulesChanged) {
      if (!changed) co_return false;
      // Example: node A runs, the target is B and the new list holds only B. A reload would take A
      // away from under the tunnel, so it is skipped.
      if (m_runningTag && *m_runningTag != *target && !tagsNow.contains(*m_runningTag)) {
        info(QStringLiteral("reload: skipped, running node is gone from the new list (") + triggerName + u')');
        co_return false;
      }
    } else if (m_runningSignature && *m_runningSignature == m_host.currentRulesSignature() && !changed) {
      // An unknown running signature does not end up here, so the reload then goes ahead.
      co_return false;
    }

    PreparedConfig config;
    try {
      config = co_await m_host.prepare(*target);
    } catch (...) {
      // The tunnel keeps running on its old config, so this is a logged notice and not a failure
      // in the snapshot.
      if (!life.expired()) warn(QStringLiteral("notice: ") + reloadNotice(trigger, shortReason(std::current_exception())));
      co_return false;
    }
    if (life.expired() || m_host.removalGeneration() != removal0) co_return false;

    if (m_platform.capabilities().hotReload) {
      try {
        co_await reloadLimited(config.configJson);
      } catch (...) {
        if (!life.expired()) warn(QStringLiteral("notice: ") + reloadNotice(trigger, shortReason(std::current_exception())));
        co_return false;
      }
      if (life.expired() || m_host.removalGeneration() != removal0) co_return false;
      // Computed again from the prepared config, because the list may have changed since fp was
      // taken.
      const QString running = co_await computeOutboundsFingerprint(config.outboundsJson);
      if (life.expired() || m_host.removalGeneration() != removal0) co_return false;
      recordRunningConfig(config, running);
      info(QStringLiteral("reload: applied (") + triggerName + u')');
      co_await saveRestoreConfig(config);
      co_return true;
    }

    // Without hot reload the prepared config itself is not used; it showed that one can be built
    // before the tunnel is dropped. The state is tested again because building took time.
    if (m_stopping || m_stopRequested || m_platformState != TunnelState::connected || m_userStops != users0) {
      co_return false;
    }
    info(QStringLiteral("reload: hot reload unsupported, reconnecting (") + triggerName + u')');
    const bool ok = co_await disconnect(StopReason::reconnecting);
    if (life.expired()) co_return false;
    // An unconfirmed stop, a removal or a user stop must not lead to a new connect.
    if (!ok || m_host.removalGeneration() != removal0 || m_userStops != users0) co_return false;
    const Outcome outcome = co_await connectWithOutcome(StartReason::user);
    co_return outcome == Outcome::connected || outcome == Outcome::pending;
  }

  if (m_platformState == TunnelState::disconnected && !m_attempt && !m_starting &&
      trigger != ReloadTrigger::tunnelCameUp && m_platform.capabilities().restoreConfig) {
    const std::optional<QString> target = m_host.connectionTarget();
    if (!target) co_return false;
    PreparedConfig config;
    try {
      config = co_await m_host.prepare(*target);
    } catch (...) {
      if (!life.expired()) info(QStringLiteral("restore config not updated: ") + shortReason(std::current_exception()));
      co_return false;
    }
    if (life.expired() || m_host.removalGeneration() != removal0) co_return false;
    // A connect may have begun while the config was being built; saving is then left out.
    if (m_starting || m_stopping || m_attempt || m_platformState != TunnelState::disconnected) co_return false;
    co_await saveRestoreConfig(config);
    co_return true;
  }
  co_return false;
}

bool DefaultConnectionService::transitionInFlight() const {
  if (m_starting || m_stopping || m_attempt) return true;
  // An aborted start turns the meaning round: connecting and disconnecting no longer count as a
  // transition, but connected does.
  if ((m_platformState == TunnelState::connecting || m_platformState == TunnelState::disconnecting) && !m_abortedStart) {
    return true;
  }
  return m_platformState == TunnelState::connected && m_abortedStart;
}

bool DefaultConnectionService::kernelKnows(const QString& tag) const {
  // With no running tags recorded, the tag is assumed known, so selectNode tries a plain switch
  // before anything costlier.
  if (!m_runningTags) return true;
  return m_runningTags->contains(tag);
}

// Returns true if the choice was accepted. While connected without a reconnect, the new tag is
// shown before the platform answers and is taken back if the switch fails.
QCoro::Task<bool> DefaultConnectionService::selectNode(QString rawTag, bool userInitiated) {
  const Life life = m_lifetime.token();
  const QString tag = AppleText::trimWhitespacesAndNewlines(rawTag);
  if (tag.isEmpty()) co_return false;
  const QSet<QString> known = m_host.connectableTags();
  // An empty set turns the membership test off instead of refusing every tag.
  if (!known.isEmpty() && !known.contains(tag)) {
    m_failure = std::make_shared<VantorFailure>(FailureCode::nodeNotInSubscription,
                                                RuntimeTexts::nodeNotInSubscription(tag));
    emitSnapshot();
    co_return false;
  }
  if (transitionInFlight()) co_return false;
  // Raised only after the refusals above, so a rejected choice does not overtake a switch that is
  // still running.
  const quint64 generation = ++m_selectGen;
  if (m_platformState != TunnelState::connected) {
    m_failure.reset();
    emitSnapshot();
    co_return true;
  }
  // Only a user's choice may cause a reload or reconnect; another caller gets a plain switch even
  // for an unknown tag.
  const bool needsReload = userInitiated && !kernelKnows(tag);
  if (needsReload && !m_platform.capabilities().hotReload) {
    // Counted now, not when the queued task starts, so a stop made while it waits still prevents
    // the reconnect.
    const quint64 users0 = m_userStops;
    // Named first: g++ 12 destroys a capturing lambda built inside co_await twice.
    std::function<QCoro::Task<bool>()> reconnect = [this, tag, users0] { return reconnectOnto(tag, users0); };
    co_return co_await enqueueReload<bool>(std::move(reconnect));
  }

  const std::optional<QString> saved = m_runningTag;
  m_runningTag = tag;
  ++m_switchesInFlight;
  emitSnapshot();
  std::exception_ptr error;
  try {
    if (needsReload) {
      std::function<QCoro::Task<void>()> reload = [this, tag] { return reloadOnto(tag); };
      co_await enqueueReload<void>(std::move(reload));
    } else {
      co_await switchNodeLimited(tag);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (life.expired()) co_return false;
  // Lowered before each snapshot below, so none of them shows this switch as still running.
  --m_switchesInFlight;
  if (!error) {
    m_failure.reset();
    emitSnapshot();
    co_return true;
  }
  const FailurePtr failure = asFailure(error);
  if (failure && failure->code() == FailureCode::cancelled) {
    emitSnapshot();
    co_return false;
  }
  warn(failureLogLine(QStringLiteral("switchNode"), error));
  // A newer choice owns m_runningTag now. Example: A runs, B is chosen, then C. If B fails late,
  // restoring A would wipe out C.
  if (m_selectGen != generation) {
    emitSnapshot();
    co_return false;
  }
  m_runningTag = saved;
  const QString fallback = QStringLiteral("切换线路失败：扩展响应异常。");
  if (!failure) {
    const std::optional<QString> detail = isCallTimeout(error) ? std::nullopt : std::optional(errorText(error));
    m_failure = std::make_shared<VantorFailure>(FailureCode::switchNodeFailed, fallback, detail);
  } else if (failure->code() == FailureCode::switchNodeFailed) {
    // Only this code gets the switch wording wrapped round its message; failures with other codes
    // are stored unchanged.
    m_failure = std::make_shared<VantorFailure>(
        FailureCode::switchNodeFailed,
        failure->message().isEmpty() ? fallback : RuntimeTexts::switchNodeFailed(failure->message()), failure->detail());
  } else {
    m_failure = failure;
  }
  emitSnapshot();
  co_return false;
}

QCoro::Task<void> DefaultConnectionService::reloadOnto(QString tag) {
  const Life life = m_lifetime.token();
  // A reload queued earlier may have brought the node in, and then a plain switch is enough.
  if (kernelKnows(tag)) {
    co_await switchNodeLimited(tag);
    co_return;
  }
  const qint64 removal0 = m_host.removalGeneration();
  PreparedConfig config;
  try {
    config = co_await m_host.prepare(tag);
    // Thrown inside the try on purpose of type: the handler below passes cancelled on unchanged.
    if (life.expired() || m_host.removalGeneration() != removal0) throw VantorFailure(FailureCode::cancelled, QString());
    co_await reloadLimited(config.configJson);
  } catch (const VantorFailure& e) {
    // Failures of building or reloading are renamed to switchNodeFailed, so selectNode words them
    // as a failed switch. CallTimedOut is not a VantorFailure and passes by this handler.
    if (e.code() == FailureCode::cancelled || e.code() == FailureCode::switchNodeFailed) throw;
    throw VantorFailure(FailureCode::switchNodeFailed, e.message(), e.detail());
  }
  if (life.expired()) throw VantorFailure(FailureCode::cancelled, QString());
  const QString fp = co_await computeOutboundsFingerprint(config.outboundsJson);
  if (life.expired()) throw VantorFailure(FailureCode::cancelled, QString());
  // Recorded before the switch, because the new config is running even if the switch then fails.
  recordRunningConfig(config, fp);
  info(QStringLiteral("reload: applied (user switch onto a node only in the new list)"));
  co_await saveRestoreConfig(config);
  if (life.expired()) throw VantorFailure(FailureCode::cancelled, QString());
  // Has to come last: the kernel knows the tag only after the reload.
  co_await switchNodeLimited(tag);
}

QCoro::Task<bool> DefaultConnectionService::reconnectOnto(QString tag, quint64 users0) {
  const Life life = m_lifetime.token();
  if (m_stopping || m_stopRequested || m_platformState != TunnelState::connected || m_userStops != users0) {
    co_return false;
  }
  info(QStringLiteral("select: node not in running config, reconnecting onto the new list"));
  const bool ok = co_await disconnect(StopReason::reconnecting);
  if (life.expired() || !ok || m_userStops != users0) co_return false;
  const Outcome outcome = co_await connectWithOutcome(StartReason::user, tag);
  co_return outcome == Outcome::connected || outcome == Outcome::pending;
}

void DefaultConnectionService::markRestoreDirty() {
  if (m_platform.capabilities().restoreConfig) m_restoreDirty = true;
}

bool DefaultConnectionService::restoreStale() const {
  // A known signature decides alone; the dirty flag counts only while none is recorded. So a rules
  // change that is undone leaves a saved config current.
  if (!m_restoreSignature) return m_restoreDirty;
  return *m_restoreSignature != m_host.currentRulesSignature();
}

// Failures of the platform call are logged and not passed on, so a reload that was applied still
// counts as a success.
QCoro::Task<void> DefaultConnectionService::saveRestoreConfig(PreparedConfig config) {
  if (!m_platform.capabilities().restoreConfig) co_return;
  const Life life = m_lifetime.token();
  try {
    co_await m_platform.saveRestoreConfig(config.configJson);
    if (life.expired()) co_return;
    m_restoreSignature = config.rulesSignature;
    m_restoreDirty = false;
  } catch (...) {
    if (life.expired()) co_return;
    // After a failed save it is unknown what is stored. Without a signature and with the flag set,
    // restoreStale stays true until a save succeeds.
    m_restoreSignature.reset();
    m_restoreDirty = true;
    warn(QStringLiteral("saveRestoreConfig failed: ") + errorText(std::current_exception()));
  }
}

void DefaultConnectionService::saveRestoreMode(RoutingMode mode) {
  if (!m_platform.capabilities().restoreConfig) return;
  try {
    // Not awaited. This catch covers an exception thrown while the call is being made,
    // logSaveModeFailure one that arrives later. With hot reload the saved mode is rule.
    logSaveModeFailure(m_platform.saveRestoreMode(kernelModeFor(mode)), &m_log, m_lifetime.token());
  } catch (...) {
    warn(QStringLiteral("saveRestoreMode failed: ") + errorText(std::current_exception()));
  }
}

void DefaultConnectionService::resaveRestoreIfStale(const QString& why, qint64 removalGeneration) {
  const TunnelCapabilities caps = m_platform.capabilities();
  if (!caps.restoreConfig || !caps.hotReload || !restoreStale()) return;
  resaveIfStillStale(why, removalGeneration);
}

QCoro::Task<void> DefaultConnectionService::resaveIfStillStale(QString why, qint64 removalGeneration) {
  DiagnosticLog* log = &m_log;
  const Life life = m_lifetime.token();
  // Named first: g++ 12 destroys a capturing lambda built inside co_await twice.
  std::function<QCoro::Task<bool>()> resave = [this, why, removalGeneration]() -> QCoro::Task<bool> {
    // Tested again when the task's turn comes, since an earlier one may have saved already. The
    // lambda is no coroutine: it returns a finished false task or the one from performReload, so
    // its captures need not outlive the call.
    if (m_host.removalGeneration() != removalGeneration || !restoreStale()) {
      return []() -> QCoro::Task<bool> { co_return false; }();
    }
    info(QStringLiteral("restore config: settings moved during ") + why + QStringLiteral("; re-saving"));
    return performReload(ReloadTrigger::rulesChanged);
  };
  try {
    co_await enqueueReload<bool>(std::move(resave));
  } catch (...) {
    if (!life.expired()) log->warn(kTag, QStringLiteral("restore config re-save failed: ") + errorText(std::current_exception()));
  }
}

// The mode is saved at once, while the config waits its turn in the queue. The result is that of
// performReload.
QCoro::Task<bool> DefaultConnectionService::refreshRestoreConfig() {
  saveRestoreMode(m_desiredMode);
  markRestoreDirty();
  return enqueueReload<bool>([this] { return performReload(ReloadTrigger::rulesChanged); });
}

}  // namespace vantor
