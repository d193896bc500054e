#pragma once

#include <string>
#include <vector>

namespace vantor::process {

// Puts `name`=`value` into this process's environment for this process alone:
// the environment every program started from here gets (childEnvironment)
// leaves it out. A value already there stays: another value is the user's and
// is passed on; this very value was set so by the process that started this
// one, and is left out as well. Only in main, before any thread exists: the
// environment other threads read is never written after that.
void setForThisProcessOnly(const char* name, const char* value);

// This process's environment as the programs it starts get it: its "NAME=value"
// entries in order, less those set for this process alone. Any thread.
std::vector<std::string> childEnvironment();

// The names of the entries childEnvironment leaves out. Any thread.
std::vector<std::string> namesForThisProcessOnly();

}  // namespace vantor::process
