/*
 * Keeps the unspent time in m_left, valid as of m_runningSince, and runs one timer for it. Pausing
 * books the time used and drops the timer; resuming arms a new one.
 */
#include "base/async/deadline.h"

#include <algorithm>
#include <utility>

namespace vantor {

Deadline::Deadline(Clock& clock, std::chrono::milliseconds limit, std::function<void()> onExpired)
    : m_clock(clock), m_onExpired(std::move(onExpired)), m_left(limit) {
  arm();
}

void Deadline::arm() {
  m_runningSince = m_clock.elapsed();
  // Whole milliseconds, rounded up: the timer never fires before the limit.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(m_left);
  // With 69.6 ms left the timer gets 70 ms.
  m_timer = m_clock.singleShot(delay, [this] {
    m_expired = true;
    m_left = std::chrono::microseconds(0);
    // Moved to a local first: resetting the timer may destroy this lambda, and the callback may
    // destroy the deadline, so nothing after it touches a member.
    auto fire = std::move(m_onExpired);
    m_timer.reset();
    if (fire) fire();
  });
}

void Deadline::pause() {
  if (m_paused || m_expired || m_cancelled) return;
  m_paused = true;
  m_left = std::max(std::chrono::microseconds(0), m_left - (m_clock.elapsed() - m_runningSince));
  m_timer.reset();
}

void Deadline::resume() {
  if (!m_paused || m_expired || m_cancelled) return;
  m_paused = false;
  arm();
}

void Deadline::cancel() {
  if (m_cancelled || m_expired) return;
  // Read before m_cancelled is set, since remaining() then returns m_left unadjusted.
  m_left = remaining();
  m_cancelled = true;
  m_timer.reset();
}

std::chrono::microseconds Deadline::remaining() const {
  if (m_expired) return std::chrono::microseconds(0);
  if (m_paused || m_cancelled) return m_left;
  return std::max(std::chrono::microseconds(0), m_left - (m_clock.elapsed() - m_runningSince));
}

}  // namespace vantor
