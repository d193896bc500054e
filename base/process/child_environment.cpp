/*
 * Keeps a list of whole "NAME=value" strings beside the process environment and builds a child's
 * environment by filtering one against the other, with no lock on the list.
 */
#include "base/process/child_environment.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vantor::process {
namespace {

// Written in main before any thread, read-only after.
std::vector<std::string>& ownEntries() {
  static std::vector<std::string> entries;
  return entries;
}

}  // namespace

void setForThisProcessOnly(const char* name, const char* value) {
  const char* present = std::getenv(name);
  // With A=2 present, a call for A=1 records nothing, so A=2 still reaches children.
  if (present != nullptr && std::string_view(present) != value) return;
  if (present == nullptr) ::setenv(name, value, 0);
  ownEntries().push_back(std::string(name) + '=' + value);
}

std::vector<std::string> childEnvironment() {
  const std::vector<std::string>& own = ownEntries();
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    bool kept = false;
    // Whole entries are compared: a value changed after recording no longer matches and is passed
    // on.
    for (const std::string& mine : own) kept = kept || mine == *entry;
    if (!kept) entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<std::string> namesForThisProcessOnly() {
  std::vector<std::string> names;
  for (const std::string& mine : ownEntries()) names.push_back(mine.substr(0, mine.find('=')));
  return names;
}

}  // namespace vantor::process
