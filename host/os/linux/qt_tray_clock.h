#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "host/os/tray_clock.h"

class QObject;
class QTimer;

namespace vantor::os {

// The tray's clock over the Qt event loop of the thread that makes it.
class QtTrayClock final : public TrayClock {
 public:
  QtTrayClock();
  ~QtTrayClock() override;

  std::uint64_t NowMs() override;
  void SetTimer(int id, std::int64_t ms, std::function<void()> fire) override;
  void KillTimer(int id) override;
  void Post(std::function<void()> work) override;
  bool OnOwnerThread() override { return std::this_thread::get_id() == m_owner; }

 private:
  struct Slot;

  std::thread::id m_owner;
  std::chrono::steady_clock::time_point m_start;
  std::unique_ptr<QObject> m_context;
  std::map<int, std::unique_ptr<Slot>> m_timers;
};

}  // namespace vantor::os
