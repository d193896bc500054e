/*
 * Runs single-shot timers and posted work on the event loop of the thread that constructs it. Each
 * timer id gets one slot, made on first use and reused afterwards; setting it again replaces the
 * callback and restarts the wait.
 */
#include "host/os/linux/qt_tray_clock.h"

#include <QObject>
#include <QTimer>

namespace vantor::os {

struct QtTrayClock::Slot {
  QTimer timer;
  std::function<void()> fire;
};

QtTrayClock::QtTrayClock()
    : m_owner(std::this_thread::get_id()), m_start(std::chrono::steady_clock::now()), m_context(new QObject) {}

QtTrayClock::~QtTrayClock() = default;

std::uint64_t QtTrayClock::NowMs() {
  // Starts above 0, where a tick count of a running system would be.
  const auto elapsed = std::chrono::steady_clock::now() - m_start;
  return 1 + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void QtTrayClock::SetTimer(int id, std::int64_t ms, std::function<void()> fire) {
  auto& slot = m_timers[id];
  if (!slot) {
    slot = std::make_unique<Slot>();
    slot->timer.setSingleShot(true);
    slot->timer.setTimerType(Qt::CoarseTimer);
    Slot* raw = slot.get();
    QObject::connect(&slot->timer, &QTimer::timeout, m_context.get(), [raw] {
      // The callback may set this same timer again.
      std::function<void()> fire = std::move(raw->fire);
      // A moved-from std::function has unspecified content; clearing it before the call leaves
      // alone a callback set from inside.
      raw->fire = nullptr;
      if (fire) fire();
    });
  }
  slot->fire = std::move(fire);
  slot->timer.start(static_cast<int>(ms));
}

// Keeps the slot, so a callback can kill its own timer without destroying the QTimer that is still
// emitting.
void QtTrayClock::KillTimer(int id) {
  const auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  it->second->timer.stop();
  it->second->fire = nullptr;
}

void QtTrayClock::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

}  // namespace vantor::os
