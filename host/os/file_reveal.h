#pragma once

#include <string>

namespace vantor::os {

// Shows a file to the user in the desktop's file manager. Best effort;
// platform thread.
class FileReveal {
 public:
  virtual ~FileReveal() = default;
  // True when the file manager was asked to show `path` selected.
  virtual bool Reveal(const std::string& path) = 0;
};

}  // namespace vantor::os
