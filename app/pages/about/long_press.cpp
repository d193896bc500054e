#include "pages/about/long_press.h"

namespace vantor {

LongPress::LongPress(Clock& clock, std::function<void()> tap, std::function<void()> longPress)
    : m_clock(clock), m_tap(std::move(tap)), m_longPress(std::move(longPress)) {}

void LongPress::press() {
  m_timer = m_clock.singleShot(kHold, [this] {
    // The handle goes first: the action may press again.
    TimerHandle fired = std::move(m_timer);
    if (m_longPress) m_longPress();
  });
}

void LongPress::release() {
  if (!m_timer) return;  // no press, or the long press already ran
  m_timer.reset();
  if (m_tap) m_tap();
}

void LongPress::cancel() { m_timer.reset(); }

}  // namespace vantor
