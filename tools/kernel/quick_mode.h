#pragma once

#include <string>

namespace vantor::kernel {

// "-c <file>": the quick-mode kernel. Serves SOCKS5 and HTTP proxy requests
// on the document's "listen" address through the node selected in the
// "proxy" group, and the controller on "external_controller" behind its
// bearer "secret", until SIGTERM (exit 0). A document it cannot use gives a
// Chinese line in `error` and exit 1.
int runQuickMode(const std::string& configPath, std::string& error);

}  // namespace vantor::kernel
