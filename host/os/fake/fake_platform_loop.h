#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/os/platform_loop.h"

namespace vantor::os {

// A platform loop over a real one that can refuse wakes and lose its wake
// target; timers never fire on their own: the test runs them.
class FakePlatformLoop final : public PlatformLoop {
 public:
  explicit FakePlatformLoop(std::shared_ptr<PlatformLoop> real) : m_real(std::move(real)) {}

  std::uint32_t Open(std::function<void()> onWake) override {
    if (openError != 0) return openError;
    return m_real->Open(std::move(onWake));
  }
  std::uint32_t Wake() override {
    std::lock_guard lock(m_mutex);
    ++m_wakes;
    if (m_gone) return 1400;
    if (m_refuseWakes > 0) {
      --m_refuseWakes;
      return m_refuseError;
    }
    return m_real->Wake();
  }
  bool Exists() override {
    std::lock_guard lock(m_mutex);
    return !m_gone && m_real->Exists();
  }
  void After(std::int64_t ms, std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    m_timers.push_back({ms, std::move(work)});
  }

  // Runs the timers set so far (not those they set in turn); their count.
  std::size_t RunTimers() {
    std::vector<Timer> due;
    {
      std::lock_guard lock(m_mutex);
      due.swap(m_timers);
    }
    for (Timer& timer : due) timer.work();
    return due.size();
  }
  std::size_t PendingTimers() {
    std::lock_guard lock(m_mutex);
    return m_timers.size();
  }
  void Refuse(int count, std::uint32_t error = 1816) {
    std::lock_guard lock(m_mutex);
    m_refuseWakes = count;
    m_refuseError = error;
  }
  void SetGone(bool value) {
    std::lock_guard lock(m_mutex);
    m_gone = value;
  }
  int Wakes() {
    std::lock_guard lock(m_mutex);
    return m_wakes;
  }

  struct Timer {
    std::int64_t ms = 0;
    std::function<void()> work;
  };
  std::uint32_t openError = 0;

 private:
  std::shared_ptr<PlatformLoop> m_real;
  std::mutex m_mutex;
  std::vector<Timer> m_timers;
  int m_refuseWakes = 0;
  std::uint32_t m_refuseError = 1816;
  bool m_gone = false;
  int m_wakes = 0;
};

}  // namespace vantor::os
