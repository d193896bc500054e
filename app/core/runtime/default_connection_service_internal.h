#pragma once

// Shared by the files of DefaultConnectionService only.

#include "core/runtime/default_connection_service.h"

namespace vantor {

// One started attempt, from just before the platform's start call until it
// is decided.
struct DefaultConnectionService::Attempt {
  quint64 generation = 0;
  StartReason reason = StartReason::user;
  QString targetTag;
  TunnelMethod method = TunnelMethod::tun;
  std::chrono::microseconds startedAt{};
  Completer<Outcome> outcome;
  bool accepted = false;
  quint64 acceptSeq = 0;
  std::chrono::microseconds acceptedAt{};
  bool sawConnecting = false;
  std::optional<TunnelState> lastState;
  int unanswered = 0;
  std::optional<QString> phase;
  FailurePtr otherVpnFailure;

  void complete(Outcome o) { outcome.complete(o); }
  bool done() const { return outcome.isCompleted(); }
  void accept(quint64 seq, std::chrono::microseconds at) {
    accepted = true;
    acceptSeq = seq;
    acceptedAt = at;
  }
  void noteReport(const TunnelStatusReport& report) {
    lastState = report.state;
    unanswered = 0;
    if (report.phase && !report.phase->isEmpty()) phase = report.phase;
    otherVpnFailure = report.otherVpnFailure;
  }
  void noteUnanswered() { ++unanswered; }
};

// The overall deadline of one attempt; it can be paused (the time in the
// system's consent dialog does not count). Runs on the monotonic clock.
class DefaultConnectionService::Deadline {
 public:
  Deadline(Clock& clock, std::chrono::microseconds remaining, std::function<void()> onExpire)
      : m_clock(clock), m_remaining(remaining), m_onExpire(std::move(onExpire)) {}

  void arm() {
    m_armedAt = m_clock.elapsed();
    m_timer = m_clock.singleShot(std::chrono::ceil<std::chrono::milliseconds>(m_remaining), [this] {
      auto keep = std::move(m_timer);
      if (!m_cancelled) m_onExpire();
    });
  }
  void pause() {
    if (!m_timer || m_cancelled) return;
    m_timer.reset();
    m_remaining = std::max(m_remaining - (m_clock.elapsed() - m_armedAt), std::chrono::microseconds(0));
  }
  void resume() {
    if (!m_cancelled && !m_timer) arm();
  }
  void cancel() {
    m_cancelled = true;
    m_timer.reset();
  }

 private:
  Clock& m_clock;
  std::chrono::microseconds m_remaining;
  std::function<void()> m_onExpire;
  TimerHandle m_timer;
  std::chrono::microseconds m_armedAt{};
  bool m_cancelled = false;
};

namespace connection_detail {

inline const QString kTag = QStringLiteral("connection");

// The text form of a caught failure for log lines.
QString errorText(const std::exception_ptr& error);
// The VantorFailure in a caught failure, or null.
FailurePtr asFailure(const std::exception_ptr& error);

}  // namespace connection_detail

}  // namespace vantor
