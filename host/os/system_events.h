#pragma once

#include <functional>

namespace vantor::os {

// What the desktop tells the host about time and power.
enum class SystemEvent {
  ClockChanged,  // the wall clock was set
  Suspending,    // the machine is about to sleep
  Resumed,       // the machine woke from sleep
};

// Where clock and power events come from. Platform thread only; events are
// delivered there, in the order they happened.
class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
  // Starts delivering to `onEvent`; a second call replaces the receiver.
  virtual void Start(std::function<void(SystemEvent)> onEvent) = 0;
};

}  // namespace vantor::os
