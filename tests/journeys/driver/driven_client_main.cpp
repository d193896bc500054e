// The client as `vantor` builds it, with the test's input driver beside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "host/program/vantor_program.h"
#include "journeys/driver/ui_driver.h"
#include "uiengine/module_launch.h"

// A release folder made by a journey names its build in a file beside the
// program; the swap replaces it with the package's.
void takeBuildFromProgramFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  std::ifstream file(folder / "vantor-test-build");
  std::string build;
  if (!error && file >> build) ::setenv("VANTOR_TEST_BUILD_NUMBER", build.c_str(), 1);
}

int main(int argc, char** argv) {
  vantor::settleVantorModuleFolder();
  takeBuildFromProgramFolder();
  vantor::test::InstallUiDriverFromEnvironment();
  const int code = vantor::host::RunVantorProgram(argc, argv);
  std::fflush(nullptr);
  ::_exit(code);
}
