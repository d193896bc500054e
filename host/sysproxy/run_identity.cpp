/*
 * Start-up queries: one scans the arguments for an exact switch, the others ask the given
 * SelfInfo.
 */
#include "host/sysproxy/run_identity.h"

#include <optional>

#include "host/common/text_convert.h"
#include "host/os/system_info.h"

namespace vantor::sysproxy {

bool HasRestoreSysproxySwitch(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    if (a == "--restore-sysproxy") return true;
  }
  return false;
}

std::string CurrentUserName(os::SelfInfo& self) {
  const std::optional<std::string> name = self.UserName();
  // The limit counts UTF-16 units, not bytes: 255 pass, 256 give an empty name.
  if (!name || host::ToUtf16(*name).size() >= 256) return {};
  return *name;
}

bool IsProcessElevated(os::SelfInfo& self) { return self.IsElevated(); }

}  // namespace vantor::sysproxy
