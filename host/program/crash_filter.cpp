#include "host/program/crash_filter.h"

#include <signal.h>

#include <cstdlib>
#include <utility>

#include "host/fastmode/fast_mode_files.h"
#include "host/sysproxy/exit_restore.h"

// Last: Xlib's macros (Bool, Status, None…) must not reach the headers above; the file is kept
// out of unity batches for the same reason.
#include <X11/Xlib.h>
#include <unistd.h>

namespace vantor::host {

namespace {

// The proxy put back, and the kernel's configuration (the nodes'
// credentials) gone with the kernel that dies with us.
void endQuickMode() {
  sysproxy::ExitProxyRestore::Run();
  fastmode::ConfigRemovalAtExit::Run();
}

void onCrashSignal(int signal) {
  endQuickMode();
  // SA_RESETHAND put the default action back: this ends the process.
  ::raise(signal);
}

// Only a library's exit() gets here: the program itself ends with _exit after its exit sequence.
// Qt's X platform calls exit() when the X connection is lost, with no way back to the loop.
void onUnexpectedExit() { endQuickMode(); }

// A lost X connection seen by Xlib, often again from a destructor while Qt's exit() runs: Xlib's
// own handler would call exit() inside exit(). Put the proxy back and end at once.
// A peer that went away (the X server among them) is an error on the write, not the end of the
// program. A handler rather than SIG_IGN: children get the default action back when they exec.
void onBrokenPipe(int) {}

int onLostDisplay(Display*) {
  endQuickMode();
  ::_exit(1);
}

}  // namespace

void InstallCrashProxyFilter() {
  static bool exitHooked = false;
  if (!std::exchange(exitHooked, true)) {
    std::atexit(onUnexpectedExit);
    XSetIOErrorHandler(onLostDisplay);
  }
  struct sigaction action{};
  action.sa_handler = onCrashSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
  struct sigaction brokenPipe{};
  brokenPipe.sa_handler = onBrokenPipe;
  sigemptyset(&brokenPipe.sa_mask);
  brokenPipe.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &brokenPipe, nullptr);
}

}  // namespace vantor::host
