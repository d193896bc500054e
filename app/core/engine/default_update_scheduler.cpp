/*
 * Refreshes due subscriptions in passes asked for at launch, by a timer and on return to the
 * foreground. requestPass() lets one pass run at a time and makes later callers wait for it;
 * runPass() ends the pass and releases them; pass() picks the sources and refreshes them one after
 * another. After a co_await a lifetime token is checked before members are touched.
 */
#include "core/engine/default_update_scheduler.h"

#include <QStringList>

#include <algorithm>

#include "core/diag/failure_kind.h"
#include "core/subscription/subscription_source_rules.h"

namespace vantor {

namespace {

const QString kTag = QStringLiteral("update");

QCoro::Task<void> joined(SharedResult<void> done) { co_await done; }

bool exists(const QList<SubscriptionSource>& sources, const QString& id) {
  return std::any_of(sources.cbegin(), sources.cend(), [&](const SubscriptionSource& s) { return s.id == id; });
}

}  // namespace

std::optional<std::chrono::seconds> DefaultUpdateScheduler::intervalFor(PlatformKind kind) {
  // 900 seconds are 15 minutes; the other platforms get no timer, which leaves launch and
  // foreground.
  if (kind == PlatformKind::windows || kind == PlatformKind::macos) return std::chrono::seconds(900);
  return std::nullopt;
}

DefaultUpdateScheduler::DefaultUpdateScheduler(Clock& clock, DiagnosticLog& log,
                                               std::optional<std::chrono::seconds> interval,
                                               UpdateSchedulerPorts ports)
    : m_clock(clock), m_log(log), m_interval(interval), m_ports(std::move(ports)) {}

DefaultUpdateScheduler::~DefaultUpdateScheduler() = default;

void DefaultUpdateScheduler::start() {
  if (m_started) return;
  m_started = true;
  if (m_interval) {
    m_timer = m_clock.periodic(*m_interval, [this] { requestPass(QStringLiteral("periodic")); });
  }
  requestPass(QStringLiteral("launch"));
}

void DefaultUpdateScheduler::onForeground() { requestPass(QStringLiteral("foreground")); }

QCoro::Task<void> DefaultUpdateScheduler::requestPass(QString reason) {
  if (m_inFlight) return joined(m_inFlight->done);
  Completer<void> done;
  const quint64 id = ++m_passes;
  // Set before runPass(), which may finish before it returns and clears this entry; set
  // afterwards, a finished pass would stay recorded and later requests would start nothing.
  m_inFlight = Pass{id, done.result()};
  runPass(id, std::move(reason), done);
  return joined(done.result());
}

QCoro::Task<void> DefaultUpdateScheduler::runPass(quint64 id, QString reason, Completer<void> done) {
  const LifetimeToken alive = m_lifetime.token();
  try {
    co_await pass(std::move(reason));
  } catch (...) {
    // A pass logs its own failures; nothing else can escape it.
  }
  // Cleared before done completes, so a waiter asking for a new pass gets one. done is completed
  // even when the scheduler is gone, since callers may still wait.
  if (!alive.expired() && m_inFlight && m_inFlight->id == id) m_inFlight.reset();
  done.complete();
}

QCoro::Task<void> DefaultUpdateScheduler::pass(QString reason) {
  const LifetimeToken alive = m_lifetime.token();
  const TimePoint now = timeFromEpochMs(m_clock.wallMs());
  const QSet<QString> refreshingAtStart = m_ports.refreshingIds();
  // Ids, not sources, since the list can change while refreshes run; each id is checked again
  // before its turn.
  QStringList candidates;
  for (const SubscriptionSource& source : m_ports.sources()) {
    if (refreshingAtStart.contains(source.id)) continue;
    if (SubscriptionSourceRules::isDueForAutoUpdate(source, now) || m_ports.needsBackfill(source)) {
      candidates << source.id;
    }
  }
  if (candidates.isEmpty()) co_return;
  m_log.info(kTag, reason + QStringLiteral(": %1 subscription(s) due").arg(candidates.size()));

  for (const QString& id : candidates) {
    if (!exists(m_ports.sources(), id) || m_ports.refreshingIds().contains(id)) continue;
    try {
      co_await m_ports.refresh(id);
    } catch (...) {
      // A failed refresh does not end the pass unless the scheduler went away meanwhile; m_log
      // must not be reached through it then.
      if (alive.expired()) co_return;
      m_log.warn(kTag, QStringLiteral("refresh failed: ") + failureText(std::current_exception()));
    }
    if (alive.expired()) co_return;
  }
}

}  // namespace vantor
