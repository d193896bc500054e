// Applies the quick-mode proxy as the host would, installs the host's crash
// filter and dies of SIGSEGV:   shell_crash_driver <port>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "host/os/linux/linux_host_services.h"
#include "host/program/crash_filter.h"
#include "host/sysproxy/system_proxy_manager.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  vantor::host::InstallCrashProxyFilter();
  vantor::sysproxy::SystemProxyManager manager(vantor::os::MakeLinuxHostServices());
  const vantor::sysproxy::ProxyResult applied = manager.ApplyForQuickMode(std::strtol(argv[1], nullptr, 10), {});
  std::printf("%s %s\n", applied.code.c_str(), applied.detail.c_str());
  std::fflush(stdout);
  if (!applied.ok) return 3;
  ::raise(SIGSEGV);
  return 65;
}
