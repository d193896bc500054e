#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/process/child_environment.h"

namespace vantor::process {
namespace {

bool holds(const std::vector<std::string>& entries, const std::string& entry) {
  for (const std::string& e : entries) {
    if (e == entry) return true;
  }
  return false;
}

// Run in a process of its own, as main would: what the environment holds
// before, and what this process and its children see after. Ends with 0
// when both are as `ownValue` and `childValue` say ("" for none).
[[noreturn]] void setForThisProcessOnlyWith(const char* before, const char* ownValue, const char* childValue) {
  ::unsetenv("VANTOR_TEST_SWITCH");
  if (before != nullptr) ::setenv("VANTOR_TEST_SWITCH", before, 1);
  setForThisProcessOnly("VANTOR_TEST_SWITCH", "2000000000");
  const char* own = std::getenv("VANTOR_TEST_SWITCH");
  if (std::string(own != nullptr ? own : "") != ownValue) std::_Exit(1);
  const std::vector<std::string> children = childEnvironment();
  const bool childSees = *childValue != '\0';
  if (holds(children, std::string("VANTOR_TEST_SWITCH=") + childValue) != childSees) std::_Exit(2);
  for (const std::string& entry : children) {
    if (!childSees && entry.starts_with("VANTOR_TEST_SWITCH=")) std::_Exit(3);
  }
  if (!holds(children, std::string("PATH=") + std::getenv("PATH"))) std::_Exit(4);
  std::_Exit(0);
}

TEST(ChildEnvironment, WhatMainSetsForItselfReachesNoChildWhileTheUsersOwnValuePassesOn) {
  struct Case {
    const char* why;
    const char* before;
    const char* own;
    const char* child;
  };
  const Case cases[] = {
      {"unset: set for this process alone", nullptr, "2000000000", ""},
      {"the user's own value stays and passes on", "3", "3", "3"},
      {"set so by the parent, which kept it for itself", "2000000000", "2000000000", ""},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    EXPECT_EXIT(setForThisProcessOnlyWith(c.before, c.own, c.child), testing::ExitedWithCode(0), "") << c.why;
  }
}

}  // namespace
}  // namespace vantor::process
