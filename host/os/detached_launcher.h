#pragma once

#include <string>
#include <vector>

namespace vantor::os {

// Starts desktop programs that live on without the host. Never through a
// shell. Platform thread.
class DetachedLauncher {
 public:
  virtual ~DetachedLauncher() = default;
  // Whether `program` is an executable on the search path.
  virtual bool Has(const std::string& program) = 0;
  // Starts `command` (the program, then its arguments) detached; true when
  // it started.
  virtual bool Start(const std::vector<std::string>& command) = 0;
};

}  // namespace vantor::os
