#pragma once

namespace vantor::host {

// On SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT puts the system proxy back
// without allocating, then lets the signal end the process as a crash. An
// exit() from inside a library (the X connection lost) puts it back too.
void InstallCrashProxyFilter();

}  // namespace vantor::host
