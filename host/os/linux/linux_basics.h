/*
 * Declares small Linux implementations of the timing and log interfaces; only the log sink holds
 * state, a mutex that keeps threads' lines apart.
 */
#pragma once

#include <mutex>

#include "host/os/log_sink.h"
#include "host/os/timing.h"

namespace vantor::os {

class SteadyClock final : public MonotonicClock {
 public:
  std::int64_t NowMs() override;
};

class ThreadSleeper final : public Sleeper {
 public:
  void SleepMs(std::int64_t ms) override;
};

// Standard error, one write per line.
class StderrLogSink final : public LogSink {
 public:
  void WriteLine(std::string_view line) override;

 private:
  std::mutex m_mutex;
};

}  // namespace vantor::os
