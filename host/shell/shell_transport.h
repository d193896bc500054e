#pragma once

namespace vantor::host {

// What the entry and the exit sequence need of the helper transport.
// Platform thread.
class ShellTransport {
 public:
  virtual ~ShellTransport() = default;
  virtual void LogStartupProbe() = 0;
  // A synchronous "stop" when the helper service runs; one log line.
  virtual void StopForExit() = 0;
  // Aborts every live helper call, then shuts both pipe lanes; a second call
  // does nothing more.
  virtual void Shutdown() = 0;
};

}  // namespace vantor::host
