#pragma once

namespace vantor::host {

// On SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGQUIT puts the system
// proxy back and removes the quick-mode kernel's configuration without
// allocating, then lets the signal end the process as a crash. A lost X
// display, or an exit() from inside a library, does the same and then ends
// the process at once, with the exit code asked for (1 for the display),
// without the teardown that would race the program's running threads.
void InstallCrashProxyFilter();

}  // namespace vantor::host
