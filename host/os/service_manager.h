#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::os {

// What the service manager tells about one service.
struct ServiceRecord {
  bool managerOpened = false;
  bool serviceOpened = false;
  // The error of the failed open: 1060 when there is no such service.
  std::uint32_t openError = 0;
  bool statusKnown = false;
  // 1 stopped … 7 paused.
  std::int32_t state = 0;
  // 0 unless running.
  std::uint32_t processId = 0;
  bool configKnown = false;
  std::string startAccount;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual ServiceRecord Query(std::u16string_view serviceName) = 0;
  // The user a system-account service runs as on this machine.
  virtual std::uint32_t SystemAccountUid() = 0;
};

}  // namespace vantor::os
