// The client as `vantor` builds it, with the test's input driver beside it.
#include <unistd.h>

#include <cstdio>

#include "host/program/vantor_program.h"
#include "journeys/driver/ui_driver.h"

int main(int argc, char** argv) {
  vantor::test::InstallUiDriverFromEnvironment();
  const int code = vantor::host::RunVantorProgram(argc, argv);
  std::fflush(nullptr);
  ::_exit(code);
}
