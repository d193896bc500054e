#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vantor::os {
class PlatformLoop;
}

namespace vantor::host {

// Brings work from any thread back to the platform thread, in the order it
// was posted. A refused wake is retried on a short timer until the queue is
// delivered; once the wake target is gone, posted work is dropped (never run,
// and never destroyed off the platform thread).
class PlatformThreadHopper final {
 public:
  static constexpr std::int64_t kRetryMs = 50;

  explicit PlatformThreadHopper(std::shared_ptr<os::PlatformLoop> loop);
  ~PlatformThreadHopper();
  PlatformThreadHopper(const PlatformThreadHopper&) = delete;
  PlatformThreadHopper& operator=(const PlatformThreadHopper&) = delete;

  // Platform thread: creates the wake target. 0 or a Windows error.
  std::uint32_t Open();
  // Any thread.
  void Post(std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vantor::host
