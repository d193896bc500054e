#pragma once

#include <cstdint>
#include <vector>

namespace vantor::os {

// Turns bytes into bytes only the current user can turn back (DPAPI on
// Windows). Calls return 0 or a Windows error: 13 (ERROR_INVALID_DATA) for
// bytes that do not authenticate, and only for them: any other number means
// the work could not be done (its key could not be read). Any thread; no
// state between calls.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual std::uint32_t Protect(const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>* out) = 0;
  virtual std::uint32_t Unprotect(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>* out) = 0;
};

}  // namespace vantor::os
