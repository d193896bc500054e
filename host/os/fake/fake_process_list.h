#pragma once

#include <map>
#include <mutex>

#include "host/os/fake/failure_plan.h"
#include "host/os/process_list.h"
#include "host/os/win_error.h"

namespace vantor::os {

// A table of processes and the image paths that can be read; a pid without
// a path answers "access denied". Failures "snapshot" and "imagePath" can be
// injected; every image-path query is recorded.
class FakeProcessList final : public ProcessList {
 public:
  std::uint32_t Snapshot(std::vector<ProcessEntry>* out) override {
    out->clear();
    if (const std::uint32_t e = m_plan.take("snapshot"); e != 0) return e;
    std::lock_guard lock(m_mutex);
    *out = m_processes;
    return 0;
  }
  std::uint32_t ImagePath(std::uint32_t pid, std::string* out) override {
    out->clear();
    std::lock_guard lock(m_mutex);
    m_pathQueries.push_back(pid);
    if (const std::uint32_t e = m_plan.take("imagePath"); e != 0) return e;
    const auto it = m_paths.find(pid);
    if (it == m_paths.end()) return kErrorAccessDenied;
    *out = it->second;
    return 0;
  }

  // Adds a process; an empty `imagePath` cannot be read.
  void add(std::uint32_t pid, std::uint32_t parentPid, std::string name, std::string imagePath = {}) {
    std::lock_guard lock(m_mutex);
    m_processes.push_back({pid, parentPid, std::move(name)});
    if (!imagePath.empty()) m_paths[pid] = std::move(imagePath);
  }
  std::vector<std::uint32_t> pathQueries() const {
    std::lock_guard lock(m_mutex);
    return m_pathQueries;
  }
  FailurePlan& plan() { return m_plan; }

 private:
  mutable std::mutex m_mutex;
  std::vector<ProcessEntry> m_processes;
  std::map<std::uint32_t, std::string> m_paths;
  std::vector<std::uint32_t> m_pathQueries;
  FailurePlan m_plan;
};

}  // namespace vantor::os
