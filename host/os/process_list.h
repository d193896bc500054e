#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::os {

// One running process as a snapshot lists it: the executable's file name,
// never empty.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parentPid = 0;
  std::string name;

  bool operator==(const ProcessEntry&) const = default;
};

// The machine's running processes. Thread-safe; every call reads afresh.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // Every process in one pass: 0 or a Windows error (no list).
  virtual std::uint32_t Snapshot(std::vector<ProcessEntry>* out) = 0;
  // The full path of a process's executable: 0, or a Windows error (another
  // user's process, one that has ended) with `out` emptied.
  virtual std::uint32_t ImagePath(std::uint32_t pid, std::string* out) = 0;
};

}  // namespace vantor::os
