/*
 * Gives fixed answers and ignores the values passed in, so autoStartSet(true) also reports false.
 */
#include "platform/unsupported/no_desktop_shell.h"

namespace vantor {

QCoro::Task<bool> NoDesktopShell::autoStartGet() { co_return false; }

QCoro::Task<bool> NoDesktopShell::autoStartSet(bool) { co_return false; }

QCoro::Task<void> NoDesktopShell::setCloseBehavior(bool) { co_return; }

QCoro::Task<bool> NoDesktopShell::launchedHidden() { co_return false; }

}  // namespace vantor
