#pragma once

namespace vantor::host {

// On SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT puts the system proxy back
// without allocating, then lets the signal end the process as a crash.
void InstallCrashProxyFilter();

}  // namespace vantor::host
