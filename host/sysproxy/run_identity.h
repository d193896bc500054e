#pragma once

#include <string>
#include <vector>

namespace vantor::os {
class SelfInfo;
}  // namespace vantor::os

// What every start reads before it takes a road; a second start reads it
// without the rest of the program.
namespace vantor::sysproxy {

// "--restore-sysproxy", matched exactly: the logon repair run.
bool HasRestoreSysproxySwitch(const std::vector<std::string>& arguments);
// The user's name; empty when unknown or 256 UTF-16 units or longer.
std::string CurrentUserName(os::SelfInfo& self);
bool IsProcessElevated(os::SelfInfo& self);

}  // namespace vantor::sysproxy
