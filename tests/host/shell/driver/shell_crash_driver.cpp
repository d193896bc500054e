// Applies the quick-mode proxy and writes the kernel's configuration as the
// host would, installs the host's crash filter, then ends one way:
//   shell_crash_driver <port> [segv|quit|exit|display]
// segv (the default) and quit die of that signal; exit calls exit(1) as a
// library does; display opens the X display of DISPLAY, keeps a worker that
// is never joined, prints "shown" and runs the loop until the display goes.
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "host/fastmode/fast_mode_files.h"
#include "host/os/file_system.h"
#include "host/os/linux/linux_host_services.h"
#include "host/os/system_info.h"
#include "host/program/crash_filter.h"
#include "host/sysproxy/system_proxy_manager.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 64;
  const std::string how = argc == 3 ? argv[2] : "segv";
  vantor::host::InstallCrashProxyFilter();
  const vantor::os::HostServices services = vantor::os::MakeLinuxHostServices();
  const std::string config = vantor::fastmode::FastModePaths::ConfigFile(*services.environment);
  if (services.fileSystem->CreateDirectories(config.substr(0, config.rfind('/'))) != 0) return 4;
  std::ofstream(config) << R"({"outbounds":[{"password":"node secret"}]})";
  vantor::fastmode::ConfigRemovalAtExit::Arm(config);
  vantor::sysproxy::SystemProxyManager manager(services);
  const vantor::sysproxy::ProxyResult applied = manager.ApplyForQuickMode(std::strtol(argv[1], nullptr, 10), {});
  std::printf("%s %s\n", applied.code.c_str(), applied.detail.c_str());
  std::fflush(stdout);
  if (!applied.ok) return 3;
  if (how == "exit") std::exit(1);
  if (how == "quit") ::raise(SIGQUIT);
  if (how == "display") {
    QGuiApplication app(argc, argv);
    // Work the program never joins, as its lanes and pools are: a teardown
    // that reaches this object ends the process in std::terminate.
    static std::thread worker([] {
      for (;;) ::pause();
    });
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
  }
  ::raise(SIGSEGV);
  return 65;
}
