// Applies the quick-mode proxy as the host would, installs the host's crash
// filter and dies of SIGSEGV, or with "exit" calls exit(1) as a library does
// when the X connection is lost:   shell_crash_driver <port> [exit]
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "host/os/linux/linux_host_services.h"
#include "host/program/crash_filter.h"
#include "host/sysproxy/system_proxy_manager.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 64;
  vantor::host::InstallCrashProxyFilter();
  vantor::sysproxy::SystemProxyManager manager(vantor::os::MakeLinuxHostServices());
  const vantor::sysproxy::ProxyResult applied = manager.ApplyForQuickMode(std::strtol(argv[1], nullptr, 10), {});
  std::printf("%s %s\n", applied.code.c_str(), applied.detail.c_str());
  std::fflush(stdout);
  if (!applied.ok) return 3;
  if (argc == 3) std::exit(1);
  ::raise(SIGSEGV);
  return 65;
}
