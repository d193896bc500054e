#pragma once

#include <cstddef>
#include <cstdint>

// Registry changes prepared ahead so that a crash handler can carry them out
// with open, read, write, rename, unlink and close alone: fixed-size records,
// no allocation, no text conversion at run time.
namespace vantor::os {

inline constexpr std::size_t kReplayPathBytes = 1024;
// A value file's header and a string of 2047 UTF-16 units with its terminator.
inline constexpr std::size_t kReplayValueBytes = 8 + 4096;

struct ReplayStep {
  bool remove = false;
  char finalPath[kReplayPathBytes] = {};
  char tempPath[kReplayPathBytes] = {};
  unsigned char bytes[kReplayValueBytes] = {};
  std::size_t length = 0;
};

// Where a value and its key live, for a crash-time read.
struct ReplayValueRef {
  char keyDir[kReplayPathBytes] = {};
  char valueFile[kReplayPathBytes] = {};
};

// Writes or deletes the value; results are not reported. Async-signal-safe.
void RunReplayStep(const ReplayStep& step);
// Whether the key's folder opens. Async-signal-safe.
bool ReplayKeyExists(const ReplayValueRef& ref);

enum class ReplayRead { Text, Missing, Other };
// Reads a REG_SZ or REG_EXPAND_SZ value of at most `capacity` - 1 units into
// `units` (terminated); a missing value, another type, a damaged file or a
// longer text give Missing or Other. Async-signal-safe.
ReplayRead ReadReplayText(const ReplayValueRef& ref, char16_t* units, std::size_t capacity);

}  // namespace vantor::os
