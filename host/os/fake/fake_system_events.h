#pragma once

#include <functional>
#include <utility>

#include "host/os/system_events.h"

namespace vantor::os {

// Events the test raises by hand; nothing reaches the receiver before Start.
class FakeSystemEvents final : public SystemEvents {
 public:
  void Start(std::function<void(SystemEvent)> onEvent) override { m_onEvent = std::move(onEvent); }
  bool started() const { return static_cast<bool>(m_onEvent); }
  void Raise(SystemEvent event) {
    if (m_onEvent) m_onEvent(event);
  }

 private:
  std::function<void(SystemEvent)> m_onEvent;
};

}  // namespace vantor::os
