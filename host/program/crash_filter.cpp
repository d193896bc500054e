#include "host/program/crash_filter.h"

#include <signal.h>

#include <QString>
#include <QtGlobal>

#include <cstdio>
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

// The end of a program whose threads still run: the process's teardown (static
// destructors, Qt's globals) would free what they use under them.
[[noreturn]] void endAtOnce(int code) {
  endQuickMode();
  std::fflush(nullptr);
  ::_exit(code);
}

void onCrashSignal(int signal) {
  endQuickMode();
  // SA_RESETHAND put the default action back: this ends the process.
  ::raise(signal);
}

// Only a library's exit() gets here: the program itself ends with _exit after its exit sequence.
// Whatever registered its teardown after this hook has already run; nothing more does.
void onUnexpectedExit(int status, void*) { endAtOnce(status); }

// Qt's X platform warns with this text on the loop's thread, then calls exit(1) with no way back
// to the loop: the end is taken here, before that exit starts any teardown.
QtMessageHandler g_nextMessageHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_nextMessageHandler != nullptr) g_nextMessageHandler(type, context, text);
  if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke"))) endAtOnce(1);
}

// A lost X connection seen by Xlib: Xlib's own handler would call exit().
int onLostDisplay(Display*) { endAtOnce(1); }

// A peer that went away (the X server among them) is an error on the write, not the end of the
// program. A handler rather than SIG_IGN: children get the default action back when they exec.
void onBrokenPipe(int) {}

}  // namespace

void InstallCrashProxyFilter() {
  static bool exitHooked = false;
  if (!std::exchange(exitHooked, true)) {
    ::on_exit(onUnexpectedExit, nullptr);
    XSetIOErrorHandler(onLostDisplay);
    g_nextMessageHandler = qInstallMessageHandler(onQtMessage);
  }
  struct sigaction action{};
  action.sa_handler = onCrashSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) ::sigaction(signal, &action, nullptr);
  struct sigaction brokenPipe{};
  brokenPipe.sa_handler = onBrokenPipe;
  sigemptyset(&brokenPipe.sa_mask);
  brokenPipe.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &brokenPipe, nullptr);
}

}  // namespace vantor::host
