#pragma once

#include "host/os/detached_launcher.h"

namespace vantor::os {

// Programs found on PATH and started with QProcess::startDetached.
class QtDetachedLauncher final : public DetachedLauncher {
 public:
  bool Has(const std::string& program) override;
  bool Start(const std::vector<std::string>& command) override;
};

}  // namespace vantor::os
