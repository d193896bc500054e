#pragma once

#include "host/os/process_launcher.h"

namespace vantor::os {

// A child sharing this process's memory until its execve, in the job's
// process group; see ProcessLauncher.
class LinuxProcessLauncher final : public ProcessLauncher {
 public:
  std::uint32_t CreateJob(std::unique_ptr<Job>* out) override;
  std::uint32_t Start(const LaunchRequest& request, Job& job, std::unique_ptr<ChildProcess>* out) override;
  std::vector<std::string> HostEnvironment() override;
};

}  // namespace vantor::os
