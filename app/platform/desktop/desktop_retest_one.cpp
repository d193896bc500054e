/*
 * Runs a kernel URL test for one node and lets later calls overtake it. The public methods pass
 * the shared state to free coroutines, so a run that resumes after the object is gone still finds
 * its state. Each run, cancel and destruction raises the generation, and a run that finds its own
 * number outdated answers "CANCELLED".
 */
#include "platform/desktop/desktop_retest_one.h"

#include "base/async/timeout.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/core_url_test_run.h"

namespace vantor {

struct DesktopRetestOne::State {
  CoreCli* cli;
  Clock* clock;
  std::chrono::milliseconds waitLimit;
  std::shared_ptr<CoreUrlTestRun> current;
  // A run that took number 1 and resumes after a cancel made it 2 knows that it was overtaken.
  qint64 generation = 0;
};

namespace {

QCoro::Task<void> awaitFinished(SharedResult<void> finished) { co_await finished; }

RetestOneReply reply(int ms, QString code) { return RetestOneReply{ms, std::move(code)}; }

QCoro::Task<RetestOneReply> runIn(std::shared_ptr<DesktopRetestOne::State> s, RetestOneRequest request) {
  const qint64 g = ++s->generation;
  // Checked after the generation was raised, so a request without a configuration still supersedes
  // an older run.
  if (!request.configJson || request.configJson->isEmpty()) co_return reply(-1, QStringLiteral("NO_CONFIG"));

  std::shared_ptr<CoreUrlTestRun> run;
  try {
    run = co_await s->cli->startUrlTest(*request.configJson, request.clockOffsetMs, request.tag);
  } catch (const CoreCliException& e) {
    if (e.missingCore()) co_return reply(-1, QStringLiteral("NO_CORE"));
    co_return reply(-1, QStringLiteral("START_FAILED"));
  } catch (...) {
    co_return reply(-1, QStringLiteral("START_FAILED"));
  }
  // While the start was suspended this run was not yet in current, so a cancel could not reach it;
  // it has to be cancelled here.
  if (s->generation != g) {
    co_await run->cancel();
    co_return reply(-1, QStringLiteral("CANCELLED"));
  }

  s->current = run;
  const bool finishedInTime = co_await withTimeout(*s->clock, s->waitLimit, awaitFinished(run->whenFinished()));
  if (!finishedInTime) co_await run->cancel();
  // A newer run may have put itself in current during the wait, and that one must stay.
  if (s->current == run) s->current.reset();
  if (s->generation != g) co_return reply(-1, QStringLiteral("CANCELLED"));

  // Read even after a time-out: a latency already recorded for the tag is preferred to
  // "APP_TIMEOUT".
  const std::optional<int> ms = run->results().value(request.tag);
  if (!ms) co_return reply(-1, finishedInTime ? QStringLiteral("NO_OUTPUT") : QStringLiteral("APP_TIMEOUT"));
  if (*ms >= 0) co_return reply(*ms, QString());
  const QString reason = run->reasons().value(request.tag).value_or(QString());
  co_return reply(-1, reason.isEmpty() ? QStringLiteral("FAILED") : reason);
}

QCoro::Task<void> cancelIn(std::shared_ptr<DesktopRetestOne::State> s) {
  ++s->generation;
  // Current is emptied before the await, so a second cancel during the suspension does not take
  // the same run again.
  if (auto run = std::exchange(s->current, nullptr)) co_await run->cancel();
}

}  // namespace

DesktopRetestOne::DesktopRetestOne(CoreCli& cli, Clock& clock, std::chrono::milliseconds waitLimit)
    : m_state(std::make_shared<State>(State{&cli, &clock, waitLimit, nullptr, 0})) {}

DesktopRetestOne::~DesktopRetestOne() {
  // A run still waiting answers "CANCELLED"; its kernel is killed now.
  ++m_state->generation;
  // A destructor cannot await, but a QCoro task starts when it is called.
  if (auto run = std::exchange(m_state->current, nullptr)) run->cancel();
}

QCoro::Task<RetestOneReply> DesktopRetestOne::run(RetestOneRequest request) {
  return runIn(m_state, std::move(request));
}

QCoro::Task<void> DesktopRetestOne::cancel() { return cancelIn(m_state); }

}  // namespace vantor
