#pragma once

#include "host/os/named_event.h"

namespace vantor::os {

// POSIX named semaphores (0600) standing in for named events.
class LinuxNamedEvents final : public NamedEvents {
 public:
  std::uint32_t Create(const std::string& name, std::unique_ptr<NamedEvent>* out) override;
};

}  // namespace vantor::os
