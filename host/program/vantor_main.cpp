// The host program: the composition root over the Linux stand-ins, loaded by
// the program file (launcher_main.cpp) when a start is not a hand-over.
#include <unistd.h>

#include <cstdio>

#include "host/fastmode/fast_mode_files.h"
#include "host/program/vantor_program.h"
#include "uiengine/module_launch.h"
#include "uiengine/quick_view.h"

extern "C" [[gnu::visibility("default")]] int vantorProgramMain(int argc, char** argv) {
  if (vantor::host::AnswerVersionQuestion(argc, argv)) return 0;
  vantor::keepScriptsInterpreted();
  vantor::settleVantorModuleFolder();
  const int code = vantor::host::RunVantorProgram(argc, argv);
  // A kernel that a failed Disable left running dies with this process; its
  // configuration goes now.
  vantor::fastmode::ConfigRemovalAtExit::Run();
  // The logs are flushed and the process ends here, with nothing torn down.
  std::fflush(nullptr);
  ::_exit(code);
}
