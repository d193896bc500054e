#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process/child_environment.h"
#include "platform/desktop/child_process_environment.h"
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

// Every entry a program is handed comes back as the bytes this process holds.
TEST(ChildProcessEnvironment, BytesThatAreNotUtf8ComeBackAsTheyWere) {
  const std::string userBytes = "\xff" "a\xc3(\xe2\x82\xac\xed\xa0\x80" "b\x80";
  ::setenv("VANTOR_USER_BYTES", userBytes.c_str(), 1);
  const QProcessEnvironment environment = childProcessEnvironment();
  ::unsetenv("VANTOR_USER_BYTES");
  const std::vector<std::string> block = environmentBlock(environment);
  EXPECT_NE(std::find(block.begin(), block.end(), "VANTOR_USER_BYTES=" + userBytes), block.end());
  // Text set afterwards is written as UTF-8.
  QProcessEnvironment changed = environment;
  changed.insert(QStringLiteral("VANTOR_LABEL"), QStringLiteral("岫珀 1.0"));
  const std::vector<std::string> after = environmentBlock(changed);
  EXPECT_NE(std::find(after.begin(), after.end(), "VANTOR_LABEL=\xe5\xb2\xab\xe7\x8f\x80 1.0"), after.end());
}

}  // namespace
}  // namespace vantor
