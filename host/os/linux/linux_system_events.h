#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

#include "host/os/system_events.h"

class QSocketNotifier;
class QTimer;

namespace vantor::os {

// Clock and power events of a Linux desktop: a realtime timerfd armed with
// TFD_TIMER_CANCEL_ON_SET reports every setting of the wall clock; logind's
// PrepareForSleep on the system bus reports sleep and wake. Where logind does
// not answer, a slow timer notices a sleep as CLOCK_BOOTTIME running ahead of
// CLOCK_MONOTONIC (the latter stops while the machine sleeps).
class LinuxSystemEvents final : public QObject, public SystemEvents {
  Q_OBJECT

 public:
  LinuxSystemEvents();
  ~LinuxSystemEvents() override;

  void Start(std::function<void(SystemEvent)> onEvent) override;

  // True when the gap between the boot-time and the monotonic clock grew by
  // at least the sleep threshold since the last check.
  static bool SleptBetween(std::int64_t lastGapMs, std::int64_t gapMs);
  static constexpr std::int64_t kSleepThresholdMs = 2000;

 private slots:
  void onPrepareForSleep(bool start);

 private:
  void armClockWatch();
  void onClockFd();
  void checkSleepGap();
  void deliver(SystemEvent event);

  std::function<void(SystemEvent)> m_onEvent;
  int m_clockFd = -1;
  QSocketNotifier* m_clockNotifier = nullptr;
  QTimer* m_gapTimer = nullptr;
  std::int64_t m_lastGapMs = 0;
  bool m_started = false;
};

}  // namespace vantor::os
