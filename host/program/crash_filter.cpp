#include "host/program/crash_filter.h"

#include <signal.h>

#include "host/sysproxy/exit_restore.h"

namespace vantor::host {

namespace {

void onCrashSignal(int signal) {
  sysproxy::ExitProxyRestore::Run();
  // SA_RESETHAND put the default action back: this ends the process.
  ::raise(signal);
}

}  // namespace

void InstallCrashProxyFilter() {
  struct sigaction action{};
  action.sa_handler = onCrashSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace vantor::host
