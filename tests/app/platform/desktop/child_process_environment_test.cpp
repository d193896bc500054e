#include <gtest/gtest.h>

#include <cstdlib>

#include "base/process/child_environment.h"
#include "platform/desktop/linux_update_installer.h"
#include "platform/windows/windows_update_installer.h"

namespace vantor {
namespace {

// In a process of its own, as main would: the switch a main keeps for itself
// reaches neither the swap nor the installer the running copy hands over to.
[[noreturn]] void handOverAfterMainKeptASwitch() {
  ::unsetenv("VANTOR_OWN_SWITCH");
  process::setForThisProcessOnly("VANTOR_OWN_SWITCH", "2000000000");
  if (std::getenv("VANTOR_OWN_SWITCH") == nullptr) std::_Exit(1);
  const QProcessEnvironment linuxCopy = LinuxUpdateInstaller::RunningCopy::current().environment;
  const QProcessEnvironment windowsCopy = WindowsUpdateInstaller::RunningCopy::current().environment;
  if (linuxCopy.contains(QStringLiteral("VANTOR_OWN_SWITCH"))) std::_Exit(2);
  if (windowsCopy.contains(QStringLiteral("VANTOR_OWN_SWITCH"))) std::_Exit(3);
  const QString path = QString::fromLocal8Bit(std::getenv("PATH"));
  if (linuxCopy.value(QStringLiteral("PATH")) != path || windowsCopy.value(QStringLiteral("PATH")) != path) std::_Exit(4);
  std::_Exit(0);
}

TEST(ChildProcessEnvironment, AnUpdateHandsOnTheEnvironmentLessWhatMainKeptForItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(handOverAfterMainKeptASwitch(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor
