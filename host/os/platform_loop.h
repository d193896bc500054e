#pragma once

#include <cstdint>
#include <functional>

namespace vantor::os {

// The platform thread's message loop as the host's channel module sees it: a
// wake target that runs one callback on the platform thread, and a timer for
// retrying a failed wake.
class PlatformLoop {
 public:
  virtual ~PlatformLoop() = default;
  // Platform thread, once: creates the wake target; each successful Wake
  // later runs `onWake` there. 0 or a Windows error.
  virtual std::uint32_t Open(std::function<void()> onWake) = 0;
  // Any thread: asks the platform thread to run `onWake` soon. 0 or a
  // Windows error (nothing will run).
  virtual std::uint32_t Wake() = 0;
  // Any thread: whether the wake target still exists.
  virtual bool Exists() = 0;
  // Any thread: runs `work` on some thread after `ms` milliseconds.
  virtual void After(std::int64_t ms, std::function<void()> work) = 0;
};

}  // namespace vantor::os
