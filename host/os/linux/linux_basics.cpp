/*
 * Implements the clock, sleep and log interfaces on the standard library and the write call.
 */
#include "host/os/linux/linux_basics.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace vantor::os {

// The clock's starting point is unspecified, so only differences between readings mean anything.
std::int64_t SteadyClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ThreadSleeper::SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void StderrLogSink::WriteLine(std::string_view line) {
  // Held across the whole loop so that a line needing several writes isn't mixed with another
  // thread's.
  std::lock_guard lock(m_mutex);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Gives up on the rest of the line; there is nowhere to report a failed log write.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace vantor::os
