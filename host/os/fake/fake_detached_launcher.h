#pragma once

#include <set>
#include <string>
#include <vector>

#include "host/os/detached_launcher.h"

namespace vantor::os {

// Knows the programs a test installs and records what was started.
class FakeDetachedLauncher final : public DetachedLauncher {
 public:
  bool Has(const std::string& program) override { return installed.count(program) > 0; }
  bool Start(const std::vector<std::string>& command) override {
    if (command.empty() || !Has(command.front()) || failStarts) return false;
    started.push_back(command);
    return true;
  }

  std::set<std::string> installed;
  bool failStarts = false;
  std::vector<std::vector<std::string>> started;
};

}  // namespace vantor::os
