// The client as `vantor` builds it, with the test's input driver beside it;
// `vantor-driven` loads it as `vantor` loads the client.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/program/vantor_program.h"
#include "journeys/driver/ui_driver.h"
#include "uiengine/module_launch.h"
#include "uiengine/quick_view.h"

// A release folder made by a journey names its build in a last line of the
// program file itself ("\nbuild 15\n" after the executable's bytes): the
// build a process reports is the file it runs from.
void takeBuildFromOwnFile() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  self.seekg(0, std::ios::end);
  const std::streamoff size = self.tellg();
  if (!self || size < 64) return;
  std::string tail(64, '\0');
  self.seekg(size - 64);
  if (!self.read(tail.data(), 64)) return;
  const std::string::size_type at = tail.rfind("\nbuild ");
  if (at == std::string::npos) return;
  std::string build = tail.substr(at + 7);
  while (!build.empty() && build.back() == '\n') build.pop_back();
  ::setenv("VANTOR_TEST_BUILD_NUMBER", build.c_str(), 1);
}

extern "C" [[gnu::visibility("default")]] int vantorProgramMain(int argc, char** argv) {
  vantor::keepScriptsInterpreted();
  takeBuildFromOwnFile();
  if (vantor::host::AnswerVersionQuestion(argc, argv)) return 0;
  vantor::settleVantorModuleFolder();
  vantor::test::InstallUiDriverFromEnvironment();
  const int code = vantor::host::RunVantorProgram(argc, argv);
  std::fflush(nullptr);
  ::_exit(code);
}
