// Test driver for the system-proxy safety nets, over the file-backed
// registry found through XDG_CONFIG_HOME and the backup under LOCALAPPDATA.
//   sysproxy_driver --restore-sysproxy   the logon repair run
//   sysproxy_driver hold <port>          applies, prints "applied", waits on stdin
//   sysproxy_driver crash <port>         applies, then dies of SIGSEGV whose
//                                        handler runs the exit restore
// VANTOR_DRIVER_FAIL_WRITES=1 makes every registry write fail with 5.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/os/fake/faulty_registry.h"
#include "host/os/linux/linux_host_services.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/system_proxy_manager.h"

using namespace vantor;

namespace {

void onCrash(int sig) {
  sysproxy::ExitProxyRestore::Run();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

os::HostServices services() {
  os::HostServices s = os::MakeLinuxHostServices();
  const char* fail = std::getenv("VANTOR_DRIVER_FAIL_WRITES");
  if (fail && std::string(fail) == "1") {
    auto faulty = std::make_shared<os::FaultyRegistry>(s.registry);
    faulty->plan().failAlways("set", 5);
    faulty->plan().failAlways("delete", 5);
    s.registry = faulty;
    s.internetOptions = std::make_shared<os::RegistryInternetOptions>(faulty);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (sysproxy::HasRestoreSysproxySwitch(args)) return sysproxy::RunProxyRepair(services());
  if (args.size() != 2) return 64;
  const long port = std::strtol(args[1].c_str(), nullptr, 10);
  sysproxy::SystemProxyManager manager(services());
  const sysproxy::ProxyResult applied = manager.ApplyForQuickMode(port, {});
  std::printf("%s %s\n", applied.code.c_str(), applied.detail.c_str());
  std::fflush(stdout);
  if (!applied.ok) return 3;
  if (args[0] == "hold") {
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
  }
  if (args[0] == "crash") {
    struct sigaction action {};
    action.sa_handler = onCrash;
    ::sigaction(SIGSEGV, &action, nullptr);
    ::raise(SIGSEGV);
  }
  return 65;
}
