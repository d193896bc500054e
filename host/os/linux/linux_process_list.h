#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/os/process_list.h"

namespace vantor::os {

// The processes under /proc; `root` moves "/proc" under another folder
// (tests). A process's name is the base name of its executable when the link
// can be read, else of its first argument, else the kernel's short "comm"
// name (cut at 15 characters); names carry no ".exe".
class LinuxProcessList final : public ProcessList {
 public:
  explicit LinuxProcessList(std::string root = "") : m_root(std::move(root)) {}
  std::uint32_t Snapshot(std::vector<ProcessEntry>* out) override;
  std::uint32_t ImagePath(std::uint32_t pid, std::string* out) override;

  struct StatFields {
    std::string comm;
    std::uint32_t parentPid = 0;
  };
  // The name and parent from a /proc/<pid>/stat line; none when malformed.
  static std::optional<StatFields> ParseStat(std::string_view text);
  // The first NUL-ended argument of a /proc/<pid>/cmdline, its base name.
  static std::string FirstArgumentName(std::string_view cmdline);

 private:
  std::string procDir() const { return m_root + "/proc"; }
  std::string m_root;
};

}  // namespace vantor::os
