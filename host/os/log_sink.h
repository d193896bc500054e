#pragma once

#include <string_view>

namespace vantor::os {

// Where the host's log lines go (standard error on Linux). Thread-safe;
// each call writes one whole line, which ends with its line feed.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void WriteLine(std::string_view line) = 0;
};

}  // namespace vantor::os
