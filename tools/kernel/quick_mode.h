#pragma once

#include <string>

namespace vantor::kernel {

// "-c <file>": the quick-mode kernel. Serves SOCKS5 and HTTP proxy requests
// on the document's "listen" address through the node selected in the
// "proxy" group, and the controller on "external_controller" behind its
// bearer "secret", until SIGTERM or the named stop event `stopEvent` (a
// POSIX semaphore, "Global\" dropped) is signalled (exit 0). A document it
// cannot use, a port it cannot listen on or a stop event it cannot open
// gives a Chinese line in `error` and exit 1.
int runQuickMode(const std::string& configPath, const std::string& stopEvent, std::string& error);

}  // namespace vantor::kernel
