#pragma once

#include <cstdint>

namespace vantor::os {

// Monotonic milliseconds.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::int64_t NowMs() = 0;
};

// Blocks the calling thread.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepMs(std::int64_t ms) = 0;
};

// Every long wait of the host in one record; the defaults are the product's
// values, tests hand in short ones.
struct TimingPolicy {
  // Helper pipe calls: opening, the first write, and the whole round trip.
  std::int64_t pipeConnectMs = 3000;
  std::int64_t pipeFirstWriteMs = 5000;
  std::int64_t pipeCallMs = 8000;
  std::int64_t pipeStartCallMs = 160000;
  // A fired deadline cancels the pipe I/O again this often.
  std::int64_t recancelMs = 250;
  // A helper probe younger than this is reused.
  std::int64_t probeMaxAgeMs = 3000;
  std::int64_t inspectBudgetMs = 4500;
  // Quick mode: readiness polling and its limit.
  std::int64_t quickProbeStepMs = 200;
  std::int64_t quickReadinessLimitMs = 8000;
  // Quick-mode kernel stop: with a stop event, without, and after a forced end.
  std::int64_t stopWithEventMs = 5000;
  std::int64_t stopWithoutEventMs = 800;
  std::int64_t stopAfterTerminateMs = 3000;
  // Loopback readiness probes: connect, send and receive.
  std::int64_t probeConnectMs = 1000;
  std::int64_t probeIoMs = 1000;
};

}  // namespace vantor::os
