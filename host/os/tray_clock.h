#pragma once

#include <cstdint>
#include <functional>

namespace vantor::os {

// The tray's time and thread: a monotonic clock, numbered one-shot timers and
// a queue to the owner thread. Timers run on the owner thread; destroying the
// clock drops every timer and every posted call not yet run.
class TrayClock {
 public:
  virtual ~TrayClock() = default;
  // Monotonic milliseconds. Owner thread.
  virtual std::uint64_t NowMs() = 0;
  // Fires `fire` once after `ms`; replaces a timer of the same id. Owner thread.
  virtual void SetTimer(int id, std::int64_t ms, std::function<void()> fire) = 0;
  virtual void KillTimer(int id) = 0;
  // Any thread: runs `work` later on the owner thread, in posting order.
  virtual void Post(std::function<void()> work) = 0;
  // Any thread: whether the calling thread is the owner thread.
  virtual bool OnOwnerThread() = 0;
};

}  // namespace vantor::os
