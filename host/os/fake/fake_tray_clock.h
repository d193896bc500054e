/*
 * Simulates a clock with timers and a queue of posted work, both driven by hand. Time moves only
 * in Advance, which runs due timers on the calling thread; posted work runs only in RunPosted. The
 * thread that constructs the clock counts as its owner.
 */
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "host/os/tray_clock.h"

namespace vantor::os {

// Virtual time for the tray: Advance moves the clock and fires the timers
// that fall due, in order; posted work waits for RunPosted.
class FakeTrayClock final : public TrayClock {
 public:
  explicit FakeTrayClock(std::uint64_t startMs = 1000) : m_now(startMs), m_owner(std::this_thread::get_id()) {}

  std::uint64_t NowMs() override { return m_now; }
  void SetTimer(int id, std::int64_t ms, std::function<void()> fire) override {
    // Setting an id that is already pending replaces its due time and callback.
    m_timers[id] = {m_now + static_cast<std::uint64_t>(ms), std::move(fire)};
  }
  void KillTimer(int id) override { m_timers.erase(id); }
  void Post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(work));
  }
  bool OnOwnerThread() override { return std::this_thread::get_id() == m_owner; }

  void Advance(std::uint64_t ms) {
    const std::uint64_t end = m_now + ms;
    // The search starts over after each callback, so timers set or killed by one are seen. From
    // 1000, Advance(100) with a 30 ms timer that sets itself again fires at 1030, 1060 and 1090,
    // then ends at 1100.
    while (true) {
      auto next = m_timers.end();
      for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        // The strict comparison lets the lowest id go first when due times are equal.
        if (it->second.due <= end && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == m_timers.end()) break;
      m_now = next->second.due;
      std::function<void()> fire = std::move(next->second.fire);
      // Erased before the call, so the callback can set the same id again without losing the new
      // timer.
      m_timers.erase(next);
      fire();
    }
    m_now = end;
  }
  // When the timer `id` fires, in milliseconds from now.
  std::optional<std::uint64_t> DueIn(int id) const {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return std::nullopt;
    return it->second.due - m_now;
  }
  std::size_t RunPosted() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(m_mutex);
      // Taking the queue out under the lock lets the work call Post without deadlock; what it
      // posts waits for the next RunPosted.
      work.swap(m_posted);
    }
    for (auto& w : work) w();
    return work.size();
  }

 private:
  struct Pending {
    std::uint64_t due = 0;
    std::function<void()> fire;
  };

  std::uint64_t m_now;
  std::thread::id m_owner;
  std::map<int, Pending> m_timers;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_posted;
};

}  // namespace vantor::os
