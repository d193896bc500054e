#pragma once

#include <atomic>

#include "host/os/fake/failure_plan.h"
#include "host/os/linux/linux_file_system.h"

namespace vantor::os {

// Real files (in the test's temporary folders) with injected faults:
// operations "mkdir", "open" (every open and create), "write", "flush",
// "rename", "delete", "attributes"; and short writes that store only half
// of what is asked.
class FakeFileSystem final : public FileSystem {
 public:
  std::uint32_t CreateDirectories(const std::string& path) override;
  std::uint32_t OpenSharedRead(const std::string& path, std::unique_ptr<File>* out) override;
  std::uint32_t Create(const std::string& path, bool userOnly, std::unique_ptr<File>* out) override;
  std::uint32_t OpenAppend(const std::string& path, std::unique_ptr<File>* out) override;
  std::uint32_t RenameOver(const std::string& from, const std::string& to) override;
  std::uint32_t RenameNoReplace(const std::string& from, const std::string& to) override;
  std::uint32_t Delete(const std::string& path) override;
  std::uint32_t Attributes(const std::string& path, FileAttributes* out) override;

  void setShortWrites(bool on) { m_shortWrites = on; }
  FailurePlan& plan() { return m_plan; }

 private:
  std::uint32_t wrap(std::uint32_t result, std::unique_ptr<File>* out);

  LinuxFileSystem m_real;
  FailurePlan m_plan;
  std::atomic<bool> m_shortWrites{false};
};

}  // namespace vantor::os
