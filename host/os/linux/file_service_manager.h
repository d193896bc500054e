#pragma once

#include <string>

#include "host/os/service_manager.h"

namespace vantor::os {

// Services as records "<name>.service" in a service folder: lines
// "state=<1-7>", "pid=<n>" and "account=<start account>". A record is
// trusted only when the system-account user owns it and nobody else may
// write it or its folder; an untrusted record is a failed query. A record
// whose process is gone reads as stopped.
class FileServiceManager final : public ServiceManager {
 public:
  FileServiceManager(std::string serviceDir, std::uint32_t systemUid);

  ServiceRecord Query(std::u16string_view serviceName) override;
  std::uint32_t SystemAccountUid() override { return m_systemUid; }

  std::string RecordPath(std::u16string_view serviceName) const;

 private:
  std::string m_dir;
  std::uint32_t m_systemUid;
};

}  // namespace vantor::os
