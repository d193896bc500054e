// A host for the quick-mode tests, over the Linux services (registry under
// XDG_CONFIG_HOME, files under LOCALAPPDATA):
//   fastmode_driver hold <port> <stop word>   enables quick mode on <port>, prints
//                                             "<code> <port> <kernel pid>", waits on stdin
//   fastmode_driver --restore-sysproxy        the logon repair run
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/common/quit_gate.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/os/linux/linux_host_services.h"
#include "host/sysproxy/exit_restore.h"

using namespace vantor;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (sysproxy::HasRestoreSysproxySwitch(args)) return sysproxy::RunProxyRepair(os::MakeLinuxHostServices());
  if (args.size() != 3 || args[0] != "hold") return 64;
  // Held open, without close-on-exec, while the kernel starts.
  const char* lad = std::getenv("LOCALAPPDATA");
  const int held = ::open((std::string(lad ? lad : ".") + "/held-by-host.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  os::HostServices services = os::MakeLinuxHostServices();
  services.timing.quickProbeStepMs = 10;
  fastmode::FastModeController controller(services, host::QuitGate::Instance(), args[2]);
  const fastmode::FastModeResult r = controller.Enable(
      R"({"mode":"rule","outbounds":[{"type":"direct","name":"direct"}],)"
      R"("groups":[{"name":"proxy","type":"selector","outbounds":["direct"]}]})",
      std::atoi(args[1].c_str()));
  std::printf("%s %d %d\n", r.code.c_str(), r.port, controller.CorePid());
  std::fflush(stdout);
  if (!r.ok) return 3;
  char buffer[64];
  (void)held;
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
