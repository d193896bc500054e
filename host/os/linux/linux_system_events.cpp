/*
 * Turns clock changes, sleep and wake into calls of one callback. Start sets up two independent
 * sources: a timerfd watched by a QSocketNotifier, and either logind's signal or, without it, a
 * polling timer. Both end in deliver, and both depend on a running Qt event loop.
 */
#include "host/os/linux/linux_system_events.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdint>

namespace vantor::os {

namespace {

constexpr int kGapCheckMs = 5000;

std::int64_t clockMs(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Steady while the machine runs, larger after a sleep by the time slept. The clocks are read one
// after the other, so tiny differences are noise that the threshold absorbs.
std::int64_t bootMinusMonotonicMs() { return clockMs(CLOCK_BOOTTIME) - clockMs(CLOCK_MONOTONIC); }

}  // namespace

LinuxSystemEvents::LinuxSystemEvents() = default;

LinuxSystemEvents::~LinuxSystemEvents() {
  // The notifier must go before its descriptor is closed. It has no parent, while m_gapTimer is
  // deleted as a child of this object.
  delete m_clockNotifier;
  if (m_clockFd >= 0) ::close(m_clockFd);
}

bool LinuxSystemEvents::SleptBetween(std::int64_t lastGapMs, std::int64_t gapMs) {
  // A gap growing from 10000 to 12000 ms counts as a sleep; growing to 11999 does not.
  return gapMs - lastGapMs >= kSleepThresholdMs;
}

void LinuxSystemEvents::Start(std::function<void(SystemEvent)> onEvent) {
  m_onEvent = std::move(onEvent);
  // A second call only replaces the callback; the sources are set up once.
  if (m_started) return;
  m_started = true;

  m_clockFd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_clockFd >= 0) {
    armClockWatch();
    m_clockNotifier = new QSocketNotifier(m_clockFd, QSocketNotifier::Read);
    QObject::connect(m_clockNotifier, &QSocketNotifier::activated, this, [this] { onClockFd(); });
  }

  QDBusConnection bus = QDBusConnection::systemBus();
  const QString login = QStringLiteral("org.freedesktop.login1");
  const bool logind = bus.isConnected() && bus.interface() != nullptr &&
                      bus.interface()->isServiceRegistered(login).value() &&
                      bus.connect(login, QStringLiteral("/org/freedesktop/login1"),
                                  QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                  this, SLOT(onPrepareForSleep(bool)));
  // Polling sees a sleep only once it is over, so this path reports Resumed but not Suspending.
  if (!logind) {
    // Without this baseline, sleeps since boot but before Start would count as a new one at the
    // first check.
    m_lastGapMs = bootMinusMonotonicMs();
    m_gapTimer = new QTimer(this);
    m_gapTimer->setInterval(kGapCheckMs);
    QObject::connect(m_gapTimer, &QTimer::timeout, this, [this] { checkSleepGap(); });
    m_gapTimer->start();
  }
}

void LinuxSystemEvents::armClockWatch() {
  // An absolute expiry far ahead: the timer only exists to be cancelled when
  // the clock is set.
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(INT32_MAX);
  ::timerfd_settime(m_clockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

void LinuxSystemEvents::onClockFd() {
  std::uint64_t expirations = 0;
  const ssize_t got = ::read(m_clockFd, &expirations, sizeof expirations);
  // Reading a cancelled timer fails with ECANCELED, which is the sign that the clock was set. The
  // watch is armed again before the callback runs.
  if (got < 0 && errno == ECANCELED) {
    armClockWatch();
    deliver(SystemEvent::ClockChanged);
    return;
  }
  if (got < 0 && errno == EAGAIN) return;
  armClockWatch();
}

void LinuxSystemEvents::checkSleepGap() {
  const std::int64_t gap = bootMinusMonotonicMs();
  const bool slept = SleptBetween(m_lastGapMs, gap);
  // Stored before delivery, so that one sleep is reported once.
  m_lastGapMs = gap;
  if (slept) deliver(SystemEvent::Resumed);
}

void LinuxSystemEvents::onPrepareForSleep(bool start) {
  if (!start) m_lastGapMs = bootMinusMonotonicMs();
  deliver(start ? SystemEvent::Suspending : SystemEvent::Resumed);
}

void LinuxSystemEvents::deliver(SystemEvent event) {
  if (m_onEvent) m_onEvent(event);
}

}  // namespace vantor::os
