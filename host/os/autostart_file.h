#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::os {

// The user's start-at-logon entry for this program (the Run value on
// Windows, the XDG autostart file on Linux). Platform thread.
class AutostartFile {
 public:
  virtual ~AutostartFile() = default;

  // The stored start command, `"<program>" <arguments>` for one we wrote;
  // false when there is none or it cannot be read as a command.
  virtual bool Read(std::string* command) = 0;
  // Stores the command that starts `program` (quoted) with `arguments`;
  // 0 or a Windows error.
  virtual std::uint32_t Write(std::string_view program, std::string_view arguments) = 0;
  // 0 when removed, 2 when there was nothing to remove.
  virtual std::uint32_t Remove() = 0;
};

}  // namespace vantor::os
